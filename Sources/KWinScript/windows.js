// Sweeply's window reader for KWin: reports the session's windows to the app over D-Bus and carries out
// the app's requests (show, close, switch desktop). The app loads it over KWin's scripting interface.
const service = "org.sweeply.KWinWindows";
const path = "/org/sweeply/KWinWindows";
const iface = "org.sweeply.KWinWindows";

// Each window gets a number of ours for as long as it lives (Wayland windows have no X id). X windows
// report their X id too: KWin knows no process for X programs that do not name one, the X server does.
const numbers = {};
let nextNumber = 1;

function numberOf(client) {
    const key = String(client.internalId);
    if (!(key in numbers)) numbers[key] = nextNumber++;
    return numbers[key];
}

function text(value) {
    if (value === undefined || value === null) return "";
    if (typeof value === "string") return value;
    // Older KWin hands byte arrays for the class.
    if (value instanceof ArrayBuffer) return String.fromCharCode.apply(null, new Uint8Array(value));
    return String(value);
}

function listed(client) {
    return client.normalWindow || client.dialog;
}

function byNumber(number) {
    const clients = workspace.clientList();
    for (let i = 0; i < clients.length; ++i)
        if (numberOf(clients[i]) === number) return clients[i];
    return null;
}

function report() {
    const clients = workspace.clientList();
    const windows = [];
    // The processes of panels, docks and bars (layer-shell surfaces KWin types as docks) and of the desktop.
    const panels = [];
    for (let i = 0; i < clients.length; ++i) {
        const c = clients[i];
        if ((c.dock || c.desktopWindow) && c.pid) panels.push(c.pid);
        if (!listed(c)) continue;
        const g = c.frameGeometry;
        windows.push({
            number: numberOf(c),
            pid: c.pid || 0,
            caption: text(c.caption),
            resourceClass: text(c.resourceClass),
            active: !!c.active,
            desktop: c.onAllDesktops ? -1 : c.desktop,
            minimized: !!c.minimized,
            xWindow: c.windowId || 0,
            frame: g ? [g.x, g.y, g.width, g.height] : null,
        });
    }
    callDBus(service, path, iface, "Update", JSON.stringify({
        desktops: workspace.desktops,
        current: workspace.currentDesktop,
        windows: windows,
        panels: panels,
    }));
}

// Signals this KWin lacks are passed over rather than stopping the script.
function on(signal, handler) {
    if (signal) signal.connect(handler);
}

function watch(client) {
    on(client.captionChanged, report);
    on(client.desktopChanged, report);
}

function carryOut(request) {
    const words = String(request).split(" ");
    const number = parseInt(words[1], 10);
    if (words[0] === "desktop") {
        workspace.currentDesktop = number;
        return;
    }
    const client = byNumber(number);
    if (!client) return;
    if (words[0] === "activate") {
        if (client.minimized) client.minimized = false;
        if (!client.onAllDesktops && client.desktop !== workspace.currentDesktop) workspace.currentDesktop = client.desktop;
        workspace.activeClient = client;
    } else if (words[0] === "close") {
        client.closeWindow();
    }
}

// The app answers within a few seconds even when it has nothing to ask, so the chain never stops while
// it runs; it reloads the script when it starts again.
function poll() {
    callDBus(service, path, iface, "Next", function (request) {
        if (request) {
            carryOut(request);
            report();
        }
        poll();
    });
}

const clients = workspace.clientList();
for (let i = 0; i < clients.length; ++i) watch(clients[i]);
on(workspace.clientAdded, function (client) {
    watch(client);
    report();
});
on(workspace.clientRemoved, report);
on(workspace.clientActivated, report);
on(workspace.clientMinimized, report);
on(workspace.clientUnminimized, report);
on(workspace.currentDesktopChanged, report);
on(workspace.numberDesktopsChanged, report);
report();
poll();
