// Sweeply's window bridge: the session's windows (Wayland and XWayland alike) on the session bus, since
// GNOME offers other programs no way to list, show or close them.
'use strict';

const { Gio, GLib, Meta } = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const Main = imports.ui.main;

const Me = ExtensionUtils.getCurrentExtension();

const BUS_NAME = 'org.sweeply.WindowBridge';
const OBJECT_PATH = '/org/sweeply/WindowBridge';

const INTERFACE = `
<node>
  <interface name="org.sweeply.WindowBridge">
    <method name="Windows">
      <arg type="aa{sv}" direction="out" name="windows"/>
    </method>
    <method name="Desktop">
      <arg type="a{sv}" direction="out" name="desktop"/>
    </method>
    <method name="Activate">
      <arg type="u" direction="in" name="id"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="Raise">
      <arg type="u" direction="in" name="id"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="Close">
      <arg type="u" direction="in" name="id"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="ShowWorkspace">
      <arg type="u" direction="in" name="index"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <signal name="FocusChanged"/>
    <signal name="WindowsChanged"/>
  </interface>
</node>`;

// Mutter's window stamps are 64-bit; the bus speaks 32-bit numbers (0 stays "none").
function idOf(w) {
    const n = w.get_id() % 4294967296;
    return n === 4294967295 ? 1 : n + 1;
}

// Front to back, on every workspace.
function windows() {
    const list = global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null);
    return global.display.sort_windows_by_stacking(list).reverse();
}

function find(id) {
    return windows().find(w => idOf(w) === id) || null;
}

function v(type, value) {
    return new GLib.Variant(type, value);
}

// The program allowed to use the bridge, as Sweeply wrote it beside this file when it installed it. Read at
// each check, so that Sweeply installed elsewhere is let in without a new login.
function allowedProgram() {
    try {
        const file = Me.dir.get_child('program.json');
        const [, bytes] = file.load_contents(null);
        const program = JSON.parse(new TextDecoder().decode(bytes)).program;
        return typeof program === 'string' && program.startsWith('/') ? program : null;
    } catch (e) {
        return null;
    }
}

// The file a path leads to, as "device:inode"; null when it cannot be read.
function fileId(path) {
    try {
        const info = Gio.File.new_for_path(path).query_info('unix::device,unix::inode', Gio.FileQueryInfoFlags.NONE, null);
        return `${info.get_attribute_uint32('unix::device')}:${info.get_attribute_uint64('unix::inode')}`;
    } catch (e) {
        return null;
    }
}

// Calls back with whether the caller runs the installed Sweeply: its process through the bus, and that
// process's program the very file Sweeply installed from (not a copy, nor a file put in its place since).
function callerIsSweeply(invocation, then) {
    const program = allowedProgram();
    if (!program) {
        then(false);
        return;
    }
    invocation.get_connection().call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
        'GetConnectionUnixProcessID', v('(s)', [invocation.get_sender()]), new GLib.VariantType('(u)'),
        Gio.DBusCallFlags.NONE, 5000, null, (connection, result) => {
            let pid = 0;
            try {
                [pid] = connection.call_finish(result).deep_unpack();
            } catch (e) {
                then(false);
                return;
            }
            const running = pid > 0 ? fileId(`/proc/${pid}/exe`) : null;
            then(running !== null && running === fileId(program));
        });
}

// Each method answers the installed Sweeply only: every other program of the session is refused.
function guarded(method, outType) {
    return function ([...args], invocation) {
        callerIsSweeply(invocation, allowed => {
            if (!allowed) {
                invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                    'Only Sweeply may use its window bridge');
                return;
            }
            if (outType === null) {
                method.call(this, args, invocation);
                return;
            }
            let answer;
            try {
                answer = method.apply(this, args);
            } catch (e) {
                invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e));
                return;
            }
            invocation.return_value(v(`(${outType})`, [answer]));
        });
    };
}

class Bridge {
    constructor() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._signals = [];
        this._windowSignals = new Map();
        this._ownerId = 0;
    }

    enable() {
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        this._ownerId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
        const display = global.display;
        this._connect(display, 'notify::focus-window', () => {
            // No window named: a listener reads the focus through the methods, which only Sweeply may call.
            this._dbus.emit_signal('FocusChanged', null);
            this._changed();
        });
        this._connect(display, 'window-created', (_d, w) => {
            this._follow(w);
            this._changed();
        });
        const workspaces = global.workspace_manager;
        this._connect(workspaces, 'active-workspace-changed', () => this._changed());
        this._connect(workspaces, 'notify::n-workspaces', () => this._changed());
        for (const w of windows())
            this._follow(w);
    }

    disable() {
        for (const [object, id] of this._signals)
            object.disconnect(id);
        this._signals = [];
        for (const [w, ids] of this._windowSignals)
            ids.forEach(id => w.disconnect(id));
        this._windowSignals.clear();
        if (this._ownerId)
            Gio.bus_unown_name(this._ownerId);
        this._ownerId = 0;
        this._dbus.unexport();
    }

    _connect(object, signal, callback) {
        this._signals.push([object, object.connect(signal, callback)]);
    }

    _follow(w) {
        if (this._windowSignals.has(w))
            return;
        const changed = () => this._changed();
        const ids = ['notify::title', 'workspace-changed', 'notify::minimized'].map(s => w.connect(s, changed));
        ids.push(w.connect('unmanaged', () => {
            (this._windowSignals.get(w) || []).forEach(id => w.disconnect(id));
            this._windowSignals.delete(w);
            this._changed();
        }));
        this._windowSignals.set(w, ids);
    }

    _changed() {
        this._dbus.emit_signal('WindowsChanged', null);
    }

    _windows() {
        const focus = global.display.focus_window;
        return windows().map(w => {
            const frame = w.get_frame_rect();
            const workspace = w.is_on_all_workspaces() ? -1 : w.get_workspace() ? w.get_workspace().index() : -2;
            const parent = w.get_transient_for();
            const type = w.get_window_type();
            const modal = type === Meta.WindowType.MODAL_DIALOG;
            return {
                id: v('u', idOf(w)),
                pid: v('i', w.get_pid()),
                title: v('s', w.get_title() || ''),
                appId: v('s', w.get_gtk_application_id() || w.get_sandboxed_app_id() || ''),
                wmClass: v('s', w.get_wm_class() || ''),
                focused: v('b', w === focus),
                workspace: v('i', workspace),
                xwayland: v('b', w.get_client_type() === Meta.WindowClientType.X11),
                minimized: v('b', w.minimized),
                transientFor: v('u', parent ? idOf(parent) : 0),
                dialog: v('b', modal || type === Meta.WindowType.DIALOG || parent !== null),
                modal: v('b', modal),
                frame: v('(iiii)', [frame.x, frame.y, frame.width, frame.height]),
            };
        });
    }

    _desktop() {
        const workspaces = global.workspace_manager;
        const display = global.display;
        const monitors = [];
        for (let i = 0; i < display.get_n_monitors(); i++) {
            const r = display.get_monitor_geometry(i);
            monitors.push([r.x, r.y, r.width, r.height]);
        }
        return {
            workspaces: v('i', workspaces.n_workspaces),
            current: v('i', workspaces.get_active_workspace_index()),
            monitors: v('a(iiii)', monitors),
            primary: v('i', display.get_primary_monitor()),
        };
    }

    // Shows the window's workspace too, and brings back a minimised window. While the overview holds the
    // input (as it does after login), the shell keeps the focus of a window mapped meanwhile and hands it
    // over once the overview lets go: after an activation made now, and over it. So the overview closes
    // first and the window is activated once the input is back. The answer comes when it is activated.
    _activate([id], invocation) {
        const w = find(id);
        if (!w) {
            invocation.return_value(v('(b)', [false]));
            return;
        }
        const activate = () => {
            const managed = windows().includes(w);
            if (managed)
                Main.activateWindow(w, global.display.get_current_time_roundtrip());
            invocation.return_value(v('(b)', [managed]));
        };
        if (!Main.overview.visible) {
            activate();
            return;
        }
        let hiddenId = 0, timeoutId = 0;
        const later = () => {
            Main.overview.disconnect(hiddenId);
            if (timeoutId)
                GLib.source_remove(timeoutId);
            // The overview hands the queued focus over as it lets go, right after it says it is hidden.
            GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
                activate();
                return GLib.SOURCE_REMOVE;
            });
        };
        hiddenId = Main.overview.connect('hidden', later);
        // Shown again meanwhile: activated all the same (the shell then closes the overview itself).
        timeoutId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 3000, () => {
            timeoutId = 0;
            later();
            return GLib.SOURCE_REMOVE;
        });
        Main.overview.hide();
    }

    _raise(id) {
        const w = find(id);
        if (!w)
            return false;
        if (w.minimized)
            w.unminimize();
        w.raise();
        return true;
    }

    // As the window's close button does: the program may still ask to save.
    _close(id) {
        const w = find(id);
        if (!w || !w.can_close())
            return false;
        w.delete(global.get_current_time());
        return true;
    }

    _showWorkspace(index) {
        const workspaces = global.workspace_manager;
        if (index >= workspaces.n_workspaces)
            return false;
        workspaces.get_workspace_by_index(index).activate(global.get_current_time());
        return true;
    }
}

Bridge.prototype.WindowsAsync = guarded(Bridge.prototype._windows, 'aa{sv}');
Bridge.prototype.DesktopAsync = guarded(Bridge.prototype._desktop, 'a{sv}');
Bridge.prototype.ActivateAsync = guarded(Bridge.prototype._activate, null);
Bridge.prototype.RaiseAsync = guarded(Bridge.prototype._raise, 'b');
Bridge.prototype.CloseAsync = guarded(Bridge.prototype._close, 'b');
Bridge.prototype.ShowWorkspaceAsync = guarded(Bridge.prototype._showWorkspace, 'b');

class Extension {
    enable() {
        this._bridge = new Bridge();
        this._bridge.enable();
    }

    disable() {
        this._bridge.disable();
        this._bridge = null;
    }
}

function init() {
    return new Extension();
}
