// The logic of the orvex GNOME Shell extension: a small D-Bus
// service on the session bus that tells the orvex programs what GNOME Shell
// knows and ordinary clients cannot ask for (every window with its process,
// frame and workspace, the monitors with their connectors, the pointer).
//
// It exports data, and one method that changes something: ActivateWindow,
// which brings a window forward before the programs post input to it (the
// shell offers ordinary clients no other way to focus a window on Wayland).
// WaitForStartup answers once the shell's startup has completed: until then
// an invisible pane covers the stage and swallows pointer input, and
// leaving the Overview early can keep it there for good, so nothing acts on
// the shell before (ActivateWindow waits for it too, bounded).
// WatchInput and TakeInputEvents hand a caller the input events the shell
// handles while it watches (see inputevents.js).
//
// Both entry forms (extension-43.js for GNOME 43/44, extension-45.js for
// 45 and later) load this one file and hand it the shell's modules, so it
// imports nothing itself and works under either loader.

var BUS_NAME = 'org.orvex.Shell';
var OBJECT_PATH = '/org/orvex/Shell';

var INTERFACE_XML = `
<node>
  <interface name="org.orvex.Shell">
    <method name="GetWindows">
      <arg type="aa{sv}" direction="out" name="windows"/>
    </method>
    <method name="GetMonitors">
      <arg type="aa{sv}" direction="out" name="monitors"/>
    </method>
    <method name="GetPointer">
      <arg type="i" direction="out" name="x"/>
      <arg type="i" direction="out" name="y"/>
      <arg type="u" direction="out" name="mask"/>
    </method>
    <method name="GetOverviewVisible">
      <arg type="b" direction="out" name="visible"/>
    </method>
    <method name="WaitForStartup">
      <arg type="u" direction="in" name="timeout_ms"/>
      <arg type="b" direction="out" name="complete"/>
    </method>
    <method name="GetInputDevices">
      <arg type="b" direction="out" name="keyboard"/>
      <arg type="b" direction="out" name="pointer"/>
    </method>
    <method name="ActivateWindow">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="activated"/>
    </method>
    <method name="WatchInput">
      <arg type="b" direction="in" name="keys"/>
    </method>
    <method name="UnwatchInput"/>
    <method name="TakeInputEvents">
      <arg type="b" direction="out" name="watching"/>
      <arg type="a(uudduusu)" direction="out" name="events"/>
    </method>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>`;

// Meta.WindowType values by name, lower case, for readers that do not
// know the enumeration's numbering.
var WINDOW_TYPES = ['normal', 'desktop', 'dock', 'dialog', 'modal_dialog', 'toolbar', 'menu',
    'utility', 'splashscreen', 'dropdown_menu', 'popup_menu', 'tooltip', 'notification',
    'combo', 'dnd', 'override_other'];

// How long ActivateWindow waits for the shell's startup before it goes on.
var ACTIVATE_STARTUP_WAIT_MS = 4000;

function rectVariant(GLib, r) {
    return new GLib.Variant('(iiii)', [r.x, r.y, r.width, r.height]);
}

// deps: {Clutter, Gio, GLib, Shell, Main, global, input (an InputObserver)}
var WindowDataService = class {
    constructor(deps) {
        this._deps = deps;
        this._exported = null;
        this._ownerId = 0;
        this._connectors = [];   // [{connector, x, y, primary}] from DisplayConfig
        this._stageInLogicalUnits = false;  // DisplayConfig's layout mode
        this._monitorsChangedId = 0;
        this._displayConfigWatch = 0;
        this._startupWaits = new Set();  // functions that end one wait, with false
    }

    enable() {
        const {Gio, global} = this._deps;
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._ownerId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
        const manager = global.backend.get_monitor_manager();
        this._monitorsChangedId = manager.connect('monitors-changed',
            () => this._refreshConnectors());
        // Mutter's display configuration service may come up after us.
        this._displayConfigWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session,
            'org.gnome.Mutter.DisplayConfig', Gio.BusNameWatcherFlags.NONE,
            () => this._refreshConnectors(), null);
    }

    disable() {
        const {Gio, global} = this._deps;
        if (this._monitorsChangedId) {
            global.backend.get_monitor_manager().disconnect(this._monitorsChangedId);
            this._monitorsChangedId = 0;
        }
        if (this._displayConfigWatch) {
            Gio.bus_unwatch_name(this._displayConfigWatch);
            this._displayConfigWatch = 0;
        }
        if (this._ownerId) {
            Gio.bus_unown_name(this._ownerId);
            this._ownerId = 0;
        }
        for (const end of [...this._startupWaits])
            end(false);
        if (this._exported) {
            this._exported.unexport();
            this._exported = null;
        }
        this._deps.input.destroy();
    }

    get Version() {
        return 3;
    }

    // Windows topmost first. Geometry in logical pixels of the global
    // stage: "frame" is the outer frame without shadows, "buffer" the
    // client's buffer (shadow included), which is what a window stream's
    // crop region covers.
    GetWindows() {
        const {GLib, Shell, global} = this._deps;
        const tracker = Shell.WindowTracker.get_default();
        const activeWorkspace = global.workspace_manager.get_active_workspace();
        const metaWindows = global.get_window_actors()
            .map(actor => actor.get_meta_window())
            .filter(w => w !== null);
        const stacked = global.display.sort_windows_by_stacking(metaWindows).reverse();
        return stacked.map((w, index) => {
            const app = tracker.get_window_app(w);
            const workspace = w.get_workspace();
            const onAll = w.is_on_all_workspaces();
            const type = w.get_window_type();
            return {
                id: new GLib.Variant('t', w.get_id()),
                pid: new GLib.Variant('i', w.get_pid()),
                title: new GLib.Variant('s', w.get_title() ?? ''),
                app: new GLib.Variant('s', app ? app.get_name() ?? '' : ''),
                appId: new GLib.Variant('s', app ? app.get_id() ?? '' : ''),
                gtkAppId: new GLib.Variant('s', w.get_gtk_application_id() ?? ''),
                wmClass: new GLib.Variant('s', w.get_wm_class() ?? ''),
                type: new GLib.Variant('s', WINDOW_TYPES[type] ?? 'other'),
                frame: rectVariant(GLib, w.get_frame_rect()),
                buffer: rectVariant(GLib, w.get_buffer_rect()),
                minimized: new GLib.Variant('b', w.minimized),
                hidden: new GLib.Variant('b', w.is_hidden()),
                workspace: new GLib.Variant('i', onAll || !workspace ? -1 : workspace.index()),
                onActiveWorkspace: new GLib.Variant('b',
                    onAll || (workspace !== null && workspace === activeWorkspace)),
                stacking: new GLib.Variant('u', index),
                layer: new GLib.Variant('i', w.get_layer()),
                focused: new GLib.Variant('b', w.has_focus()),
            };
        });
    }

    GetMonitors() {
        const {GLib, global} = this._deps;
        const display = global.display;
        const primary = display.get_primary_monitor();
        const monitors = [];
        for (let i = 0; i < display.get_n_monitors(); i++) {
            const g = display.get_monitor_geometry(i);
            const known = this._connectors.find(c => c.x === g.x && c.y === g.y);
            monitors.push({
                index: new GLib.Variant('u', i),
                connector: new GLib.Variant('s', known ? known.connector : ''),
                geometry: rectVariant(GLib, g),
                scale: new GLib.Variant('d', display.get_monitor_scale(i)),
                // Pixels per unit of the stage's coordinates on this monitor.
                'pixel-scale': new GLib.Variant('d',
                    this._stageInLogicalUnits ? display.get_monitor_scale(i) : 1),
                primary: new GLib.Variant('b', i === primary),
            });
        }
        return monitors;
    }

    GetPointer() {
        const [x, y, mask] = this._deps.global.get_pointer();
        return [x, y, mask];
    }

    GetOverviewVisible() {
        return this._deps.Main.overview.visible;
    }

    WaitForStartupAsync([timeoutMs], invocation) {
        const {GLib} = this._deps;
        this._afterStartup(timeoutMs, complete =>
            invocation.return_value(new GLib.Variant('(b)', [complete])));
    }

    // Whether the seat has a keyboard and a pointer device of its own (a
    // headless shell has none until a remote-desktop session makes them).
    // A window binds a device only once the shell tells it of a new one.
    GetInputDevices() {
        const {Clutter, global} = this._deps;
        // Newer shells reach Clutter's backend through the stage's context
        // (GNOME 50 has no Clutter.get_default_backend()); 43 only so.
        const backend = typeof global.stage.get_context === 'function'
            ? global.stage.get_context().get_backend() : Clutter.get_default_backend();
        // Input modes went from Clutter's devices after 43 (GNOME 50 has no
        // get_device_mode()); the seat then lists its physical and virtual
        // devices only.
        const devices = backend.get_default_seat().list_devices()
            .filter(d => typeof d.get_device_mode !== 'function' ||
                d.get_device_mode() !== Clutter.InputMode.LOGICAL);
        const has = type => devices.some(d => d.get_device_type() === type);
        return [has(Clutter.InputDeviceType.KEYBOARD_DEVICE),
            has(Clutter.InputDeviceType.POINTER_DEVICE)];
    }

    // Calls done(true) once the shell's startup has completed, at once when
    // it has; done(false) after timeoutMs (or when the extension stops).
    _afterStartup(timeoutMs, done) {
        const {GLib, Main} = this._deps;
        const layout = Main.layoutManager;
        if (!layout._startingUp) {
            done(true);
            return;
        }
        let signalId = 0;
        let timeoutId = 0;
        const end = complete => {
            layout.disconnect(signalId);
            if (timeoutId)
                GLib.source_remove(timeoutId);
            this._startupWaits.delete(end);
            done(complete);
        };
        this._startupWaits.add(end);
        signalId = layout.connect('startup-complete', () => end(true));
        timeoutId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, timeoutMs, () => {
            timeoutId = 0;
            end(false);
            return GLib.SOURCE_REMOVE;
        });
    }

    // Brings the window with Mutter's id forward and gives it the keyboard
    // focus, leaving the Overview and switching to its workspace as needed,
    // once the shell has started up (or after a bounded wait). False when no
    // such window exists.
    ActivateWindowAsync([id], invocation) {
        const {GLib} = this._deps;
        this._afterStartup(ACTIVATE_STARTUP_WAIT_MS, () =>
            invocation.return_value(new GLib.Variant('(b)', [this._activate(id)])));
    }

    _activate(id) {
        const {Main, global} = this._deps;
        const window = global.get_window_actors()
            .map(actor => actor.get_meta_window())
            .find(w => w !== null && w.get_id() === id);
        if (!window)
            return false;
        if (Main.overview.visible)
            Main.overview.hide();
        const time = global.get_current_time();
        const workspace = window.get_workspace();
        if (workspace && !window.is_on_all_workspaces())
            workspace.activate_with_focus(window, time);
        else
            window.activate(time);
        return true;
    }

    WatchInputAsync([keys], invocation) {
        this._deps.input.watch(invocation.get_sender(), keys);
        invocation.return_value(null);
    }

    UnwatchInputAsync(_params, invocation) {
        this._deps.input.unwatch(invocation.get_sender());
        invocation.return_value(null);
    }

    // The caller's events since its last call, oldest first, each
    // (kind, time, x, y, code, keysym, text, state) as inputevents.js
    // records them; watching is false (and no events) when the caller does
    // not watch: it never asked, or the shell restarted since.
    TakeInputEventsAsync(_params, invocation) {
        const {GLib} = this._deps;
        const events = this._deps.input.take(invocation.get_sender());
        invocation.return_value(new GLib.Variant('(ba(uudduusu))',
            [events !== null, events ?? []]));
    }

    // The shell has no introspectable way from a monitor index to its
    // connector; Mutter's own display configuration service says which
    // connector each logical monitor shows. Asked asynchronously: a
    // synchronous call would wait on this very process.
    _refreshConnectors() {
        const {Gio, GLib} = this._deps;
        Gio.DBus.session.call('org.gnome.Mutter.DisplayConfig', '/org/gnome/Mutter/DisplayConfig',
            'org.gnome.Mutter.DisplayConfig', 'GetCurrentState', null, null,
            Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                try {
                    const reply = connection.call_finish(result).deepUnpack();
                    const logicalMonitors = reply[2];
                    this._connectors = logicalMonitors.map(lm => ({
                        x: lm[0], y: lm[1], primary: lm[4],
                        connector: lm[5].length > 0 ? lm[5][0][0] : '',
                    }));
                    // Layout mode 1 lays the stage out in logical units
                    // (a monitor of scale 2 spans half its pixels); 2, the
                    // default without fractional scaling, in pixels.
                    const mode = reply[3]['layout-mode'];
                    this._stageInLogicalUnits =
                        (mode instanceof GLib.Variant ? mode.unpack() : mode) === 1;
                } catch (e) {
                    logError(e, 'orvex: cannot read the display configuration');
                }
            });
    }
};
