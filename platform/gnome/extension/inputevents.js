// The input observer of the orvex GNOME Shell extension: collects the
// button presses and releases, and for callers that ask for them the key
// presses and wheel clicks, that GNOME Shell handles, each with its own
// event time, for the recorder's event log.
//
// Mutter hands the input meant for a Wayland window to that window before
// any event filter or stage signal an extension can attach to sees it. What
// it does first, for every event from a device, is to count it as user
// activity; a user-active watch on the core idle monitor runs right then,
// and Clutter's current event is the event being handled. The watch fires
// once, so it is set again each time.
//
// Events go only to the callers that asked, each into its own queue, and
// only while they watch: a caller that leaves the bus stops watching.
//
// Loaded like windowdata.js: it imports nothing and gets the shell's modules
// from its caller.

// The kinds in an event record.
var INPUT_BUTTON_PRESS = 0;
var INPUT_BUTTON_RELEASE = 1;
var INPUT_KEY_PRESS = 2;
var INPUT_SCROLL = 3;

// A caller that stops taking its events loses the newest ones beyond this.
var INPUT_QUEUE_LIMIT = 10000;

// deps: {Clutter, Gio, GLib, global}
var InputObserver = class {
    constructor(deps) {
        this._deps = deps;
        this._watchers = new Map();  // bus name → {keys, queue, nameWatch}
        this._activeWatch = 0;
    }

    // Starts (or changes) the watch of a caller; keys adds key presses and
    // wheel clicks to its buttons.
    watch(sender, keys) {
        const {Gio} = this._deps;
        let watcher = this._watchers.get(sender);
        if (!watcher) {
            watcher = {keys, queue: [], nameWatch: 0};
            this._watchers.set(sender, watcher);
            watcher.nameWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
                Gio.BusNameWatcherFlags.NONE, null, () => this.unwatch(sender));
        }
        watcher.keys = keys;
        watcher.queue = [];
        this._arm();
    }

    unwatch(sender) {
        const watcher = this._watchers.get(sender);
        if (!watcher)
            return;
        this._deps.Gio.bus_unwatch_name(watcher.nameWatch);
        this._watchers.delete(sender);
        if (this._watchers.size === 0)
            this._disarm();
    }

    // The caller's events since it last asked, oldest first; null when it
    // does not watch.
    take(sender) {
        const watcher = this._watchers.get(sender);
        if (!watcher)
            return null;
        const events = watcher.queue;
        watcher.queue = [];
        return events;
    }

    destroy() {
        for (const sender of [...this._watchers.keys()])
            this.unwatch(sender);
        this._disarm();
    }

    _arm() {
        if (this._activeWatch || this._watchers.size === 0)
            return;
        const monitor = this._deps.global.backend.get_core_idle_monitor();
        this._activeWatch = monitor.add_user_active_watch(() => {
            // Mutter removes the watch that fired once this returns.
            this._activeWatch = 0;
            try {
                this._record(this._deps.Clutter.get_current_event());
            } catch (e) {
                logError(e, 'orvex: cannot read an input event');
            } finally {
                this._arm();
            }
        });
    }

    _disarm() {
        if (!this._activeWatch)
            return;
        this._deps.global.backend.get_core_idle_monitor().remove_watch(this._activeWatch);
        this._activeWatch = 0;
    }

    _record(event) {
        if (!event)
            return;
        const {Clutter} = this._deps;
        const type = event.type();
        const flags = event.get_flags();
        if (flags & (Clutter.EventFlags.FLAG_SYNTHETIC | Clutter.EventFlags.FLAG_REPEATED))
            return;
        let record = null;
        let keysOnly = false;
        // [kind, time (ms, monotonic clock), x, y, code, keysym, text, state]
        if (type === Clutter.EventType.BUTTON_PRESS || type === Clutter.EventType.BUTTON_RELEASE) {
            const [x, y] = event.get_coords();
            record = [type === Clutter.EventType.BUTTON_PRESS ? INPUT_BUTTON_PRESS
                : INPUT_BUTTON_RELEASE, event.get_time(), x, y, event.get_button(), 0, '',
            event.get_state()];
        } else if (type === Clutter.EventType.KEY_PRESS) {
            const unicode = event.get_key_unicode();
            record = [INPUT_KEY_PRESS, event.get_time(), 0, 0, event.get_key_code(),
                event.get_key_symbol(), unicode && unicode !== '\0' ? unicode : '',
                event.get_state()];
            keysOnly = true;
        } else if (type === Clutter.EventType.SCROLL) {
            // Every wheel click comes as a discrete event (a smooth one
            // beside it is the same motion again).
            const direction = event.get_scroll_direction();
            if (direction === Clutter.ScrollDirection.SMOOTH)
                return;
            const [x, y] = event.get_coords();
            record = [INPUT_SCROLL, event.get_time(), x, y, direction, 0, '', event.get_state()];
            keysOnly = true;
        }
        if (!record)
            return;
        for (const watcher of this._watchers.values()) {
            if (keysOnly && !watcher.keys)
                continue;
            if (watcher.queue.length < INPUT_QUEUE_LIMIT)
                watcher.queue.push(record);
        }
    }
};
