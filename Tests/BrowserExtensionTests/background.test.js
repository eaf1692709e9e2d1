// The extension's answers, against a stand-in for the browser's extension API.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const source = fs.readFileSync(path.join(__dirname, "../../Sources/BrowserExtension/background.js"), "utf8");
const RS = "\x1e", US = "\x1f";

// A browser with windows and tabs held in plain objects; `hooks` lets a test change things mid-call.
function fakeBrowser(windows, hooks = {}) {
  const posted = [];
  const calls = [];
  const find = (id) => windows.find((w) => w.id === id);
  const findTab = (id) => windows.flatMap((w) => w.tabs).find((t) => t.id === id);
  const listeners = [];
  const disconnects = [];
  const api = {
    windows: {
      getAll: async () => {
        const snapshot = structuredClone(windows);
        if (hooks.afterGetAll) hooks.afterGetAll(snapshot);
        return snapshot;
      },
      get: async (id) => {
        const w = find(id);
        if (!w) throw new Error("No window with id: " + id);
        return structuredClone(w);
      },
      update: async (id, props) => {
        calls.push(["windows.update", id, props]);
        if (props.focused) for (const w of windows) w.focused = w.id === id;
        return structuredClone(find(id));
      },
      remove: async (id) => {
        calls.push(["windows.remove", id]);
        if (!hooks.refuseClose) windows.splice(windows.indexOf(find(id)), 1);
      },
    },
    tabs: {
      get: async (id) => {
        const t = findTab(id);
        if (!t) throw new Error("No tab with id: " + id);
        return structuredClone(t);
      },
      update: async (id, props) => {
        calls.push(["tabs.update", id, props]);
        const t = findTab(id);
        for (const o of find(t.windowId).tabs) o.active = o.id === id;
        return structuredClone(t);
      },
      remove: async (id) => {
        calls.push(["tabs.remove", id]);
        if (hooks.refuseClose) return;
        const w = find(findTab(id).windowId);
        w.tabs = w.tabs.filter((t) => t.id !== id);
        w.tabs.forEach((t, i) => (t.index = i));
      },
    },
    runtime: {
      connectNative: (name) => {
        calls.push(["connectNative", name]);
        return {
          onMessage: { addListener: (f) => listeners.push(f) },
          onDisconnect: { addListener: (f) => disconnects.push(f) },
          postMessage: (m) => posted.push(m),
        };
      },
      onStartup: { addListener: () => {} },
      onInstalled: { addListener: () => {} },
    },
  };
  return { api, posted, calls, listeners, disconnects };
}

function load(fake, global = "chrome", timers = setTimeout) {
  const context = { [global]: fake.api, setTimeout: timers, console, structuredClone };
  vm.createContext(context);
  vm.runInContext(source, context);
  return context;
}

function tab(id, windowId, index, extra = {}) {
  return { id, windowId, index, active: false, url: `http://127.0.0.1/${id}`, title: `T${id}`,
           lastAccessed: 1000 + id, ...extra };
}

function twoWindows() {
  return [
    { id: 7, type: "normal", incognito: false, focused: false, left: 10, top: 20, width: 800, height: 600,
      tabs: [tab(71, 7, 0, { active: true }), tab(72, 7, 1)] },
    { id: 9, type: "normal", incognito: false, focused: true, left: 0, top: 25, width: 1440, height: 875,
      tabs: [tab(91, 9, 0), tab(92, 9, 1, { active: true, title: "a\x1eb\x1fc" })] },
  ];
}

// Values made in the extension's own realm compare by content only.
const plain = (v) => JSON.parse(JSON.stringify(v));
const records = (text) => text.split(RS).filter(Boolean).map((r) => r.split(US));

test("a read lists windows front to back, tabs in order, then the window's record", async () => {
  const fake = fakeBrowser(twoWindows());
  const ext = load(fake);
  const reply = await ext.answer({ id: 4, cmd: "read" });
  assert.equal(reply.id, 4);
  assert.deepStrictEqual(records(reply.text), [
    ["9", "91", "1", "false", "true", "http://127.0.0.1/91", "T91"],
    ["9", "92", "2", "true", "true", "http://127.0.0.1/92", "a b c"],
    ["W", "9", "0 25 1440 900", "a b c"],
    ["7", "71", "1", "true", "false", "http://127.0.0.1/71", "T71"],
    ["7", "72", "2", "false", "false", "http://127.0.0.1/72", "T72"],
    ["W", "7", "10 20 810 620", "T71"],
  ]);
});

test("without a focused window the most recently used one is in front", async () => {
  const windows = twoWindows();
  windows[1].focused = false;
  windows[0].tabs[1].lastAccessed = 99999;
  const reply = await load(fakeBrowser(windows)).answer({ id: 1, cmd: "read" });
  const front = records(reply.text).filter((r) => r[0] !== "W" && r[4] === "true").map((r) => r[0]);
  assert.deepStrictEqual([...new Set(front)], ["7"]);
});

test("private and non-normal windows give a window record without tabs or name", async () => {
  const windows = twoWindows();
  windows[1].incognito = true;
  windows[0].type = "popup";
  const reply = await load(fakeBrowser(windows)).answer({ id: 1, cmd: "read" });
  assert.deepStrictEqual(records(reply.text), [["W", "9", "0 25 1440 900", ""], ["W", "7", "10 20 810 620", "T71"]]);
});

test("a window whose tabs changed during the read gives its record but no tabs", async () => {
  const cases = [
    (s) => { s[0].tabs[1].windowId = 9; },          // a tab moved to the other window
    (s) => { s[0].tabs[1].index = 0; },             // two tabs at one place
    (s) => { s[0].tabs.push(tab(73, 7, 5)); },      // a tab beyond the window's count
  ];
  for (const change of cases) {
    const reply = await load(fakeBrowser(twoWindows(), { afterGetAll: change })).answer({ id: 1, cmd: "read" });
    const rows = records(reply.text);
    assert.ok(rows.some((r) => r[0] === "W" && r[1] === "7"));
    assert.ok(!rows.some((r) => r[0] === "7"));
    assert.equal(rows.filter((r) => r[0] === "9").length, 2);
  }
});

test("Firefox's browser global and window titles are used", async () => {
  const windows = twoWindows();
  windows[1].title = "Window title — Firefox";
  const ext = load(fakeBrowser(windows), "browser");
  const reply = await ext.answer({ id: 2, cmd: "read" });
  assert.deepStrictEqual(records(reply.text)[2], ["W", "9", "0 25 1440 900", "Window title — Firefox"]);
});

test("close-tab replies follow the browser's state", async () => {
  const cases = [
    { name: "closed", req: { window: 7, tab: 72, url: "http://127.0.0.1/72", evenShown: false }, reply: "closed", removed: true },
    { name: "shown tab", req: { window: 7, tab: 71, url: "http://127.0.0.1/71", evenShown: false }, reply: "active", removed: false },
    { name: "shown tab, even shown", req: { window: 7, tab: 71, url: "http://127.0.0.1/71", evenShown: true }, reply: "closed", removed: true },
    { name: "other URL", req: { window: 7, tab: 72, url: "http://127.0.0.1/72/", evenShown: false }, reply: "gone", removed: false },
    { name: "letter case", req: { window: 7, tab: 72, url: "HTTP://127.0.0.1/72", evenShown: false }, reply: "gone", removed: false },
    { name: "tab in another window", req: { window: 9, tab: 72, url: "http://127.0.0.1/72", evenShown: false }, reply: "gone", removed: false },
    { name: "no window", req: { window: 8, tab: 72, url: "http://127.0.0.1/72", evenShown: false }, reply: "gone", removed: false },
    { name: "no tab", req: { window: 7, tab: 79, url: "http://127.0.0.1/79", evenShown: false }, reply: "gone", removed: false },
  ];
  for (const c of cases) {
    const fake = fakeBrowser(twoWindows());
    const reply = await load(fake).answer({ id: 3, cmd: "closeTab", ...c.req });
    assert.deepStrictEqual(plain(reply), { id: 3, reply: c.reply }, c.name);
    assert.equal(fake.calls.some((k) => k[0] === "tabs.remove"), c.removed, c.name);
  }
});

test("a tab that stays after the close asked the user", async () => {
  const fake = fakeBrowser(twoWindows(), { refuseClose: true });
  const reply = await load(fake).answer({ id: 3, cmd: "closeTab", window: 7, tab: 72, url: "http://127.0.0.1/72", evenShown: false });
  assert.equal(reply.reply, "asked");
});

test("close-window compares every URL in order and spares the focused window", async () => {
  const urls7 = ["http://127.0.0.1/71", "http://127.0.0.1/72"];
  const cases = [
    { window: 7, urls: urls7, reply: "closed" },
    { window: 7, urls: [...urls7].reverse(), reply: "changed" },
    { window: 7, urls: [], reply: "changed" },
    { window: 9, urls: ["http://127.0.0.1/91", "http://127.0.0.1/92"], reply: "shown" },
    { window: 8, urls: [], reply: "gone" },
  ];
  for (const c of cases) {
    const fake = fakeBrowser(twoWindows());
    const reply = await load(fake).answer({ id: 5, cmd: "closeWindow", window: c.window, urls: c.urls });
    assert.equal(reply.reply, c.reply, JSON.stringify(c));
    assert.equal(fake.calls.some((k) => k[0] === "windows.remove"), c.reply === "closed");
  }
  const windows = twoWindows();
  windows[0].incognito = true;
  const reply = await load(fakeBrowser(windows)).answer({ id: 5, cmd: "closeWindow", window: 7, urls: urls7 });
  assert.equal(reply.reply, "gone");
});

test("show makes the tab active and focuses its window", async () => {
  const fake = fakeBrowser(twoWindows());
  const ext = load(fake);
  assert.deepStrictEqual(plain(await ext.answer({ id: 6, cmd: "show", window: 7, tab: 72 })), { id: 6, reply: "shown" });
  assert.deepStrictEqual(plain(fake.calls.filter((c) => c[0] !== "connectNative")),
                         [["tabs.update", 72, { active: true }], ["windows.update", 7, { focused: true }]]);
  assert.deepStrictEqual(plain(await ext.answer({ id: 7, cmd: "show", window: 7, tab: 91 })), { id: 7, reply: "gone" });
});

test("malformed requests are refused without touching the browser", async () => {
  const bad = [
    null, "read", { cmd: "read" }, { id: -1, cmd: "read" }, { id: 1.5, cmd: "read" }, { id: 1, cmd: "eval" },
    { id: 1, cmd: "show", window: "7", tab: 72 }, { id: 1, cmd: "closeTab", window: 7, tab: 72, url: 5, evenShown: false },
    { id: 1, cmd: "closeTab", window: 7, tab: 72, url: "x" }, { id: 1, cmd: "closeWindow", window: 7, urls: "x" },
    { id: 1, cmd: "closeWindow", window: 7, urls: [1] },
  ];
  for (const req of bad) {
    const fake = fakeBrowser(twoWindows());
    const reply = await load(fake).answer(req);
    assert.ok(reply.error, JSON.stringify(req));
    assert.deepStrictEqual(fake.calls.filter((c) => c[0] !== "connectNative"), [], JSON.stringify(req));
  }
});

test("requests arriving through the native port are answered on it", async () => {
  const fake = fakeBrowser(twoWindows());
  load(fake);
  assert.deepStrictEqual(fake.calls[0], ["connectNative", "sweeply_tab_bridge"]);
  await fake.listeners[0]({ id: 11, cmd: "show", window: 9, tab: 91 });
  assert.deepStrictEqual(plain(fake.posted.at(-1)), { id: 11, reply: "shown" });
});

test("a lost host is reconnected, waiting longer each time up to half a minute", () => {
  const fake = fakeBrowser(twoWindows());
  const waits = [];
  let pending = null;
  load(fake, "chrome", (fn, ms) => { waits.push(ms); pending = fn; });
  for (let i = 0; i < 8; i++) {
    fake.disconnects.at(-1)();   // the host exited
    pending();                   // the wait is over
  }
  assert.deepStrictEqual(waits, [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  assert.equal(fake.calls.filter((c) => c[0] === "connectNative").length, 9);
  assert.deepStrictEqual(plain(fake.posted.at(-1)), { hello: 1 });
});
