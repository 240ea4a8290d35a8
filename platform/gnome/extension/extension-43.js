// GNOME Shell 43 and 44 entry: the legacy loader with imports.*.
/* exported init */
const {Clutter, Gio, GLib, Shell} = imports.gi;
const Main = imports.ui.main;
const ExtensionUtils = imports.misc.extensionUtils;
const Me = ExtensionUtils.getCurrentExtension();

class Extension {
    enable() {
        const input = new Me.imports.inputevents.InputObserver({Clutter, Gio, GLib, global});
        this._service = new Me.imports.windowdata.WindowDataService(
            {Clutter, Gio, GLib, Shell, Main, global, input});
        this._service.enable();
    }

    disable() {
        this._service.disable();
        this._service = null;
    }
}

function init() {
    return new Extension();
}
