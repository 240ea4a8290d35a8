// GNOME Shell 45 and later entry: ES modules and the Extension class. The
// installer appends the export lines to windowdata.js and inputevents.js for
// this form.
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Shell from 'gi://Shell';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {InputObserver} from './inputevents.js';
import {WindowDataService} from './windowdata.js';

export default class OrvexWindowDataExtension extends Extension {
    enable() {
        const input = new InputObserver({Clutter, Gio, GLib, global});
        this._service = new WindowDataService({Clutter, Gio, GLib, Shell, Main, global, input});
        this._service.enable();
    }

    disable() {
        this._service.disable();
        this._service = null;
    }
}
