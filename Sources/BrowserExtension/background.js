// Sweeply's tab bridge: answers the app's requests about this browser's windows and tabs.
// The app reaches it through the native-messaging host "sweeply_tab_bridge"; one source serves the
// Chromium family (chrome.*) and Firefox (browser.*).
"use strict";

const api = typeof browser !== "undefined" ? browser : chrome;
const HOST = "sweeply_tab_bridge";
const RECORD_END = "\x1e";
const FIELD_SEP = "\x1f";
const CLOSE_SETTLE_MS = 500;  // how long a closed tab or window gets to disappear before it counts as "asked"
const REMOVE_WAIT_MS = 2000;  // a page that asks before unloading can hold the remove call open
const MAX_URLS = 10000;

let port = null;
let retryMs = 1000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Field text never carries a separator, so a record always keeps its field count.
function clean(value) {
  return String(value ?? "").replace(/[\x1e\x1f]/g, " ");
}

function isPrivate(w) {
  return Boolean(w.incognito);
}

function isNormal(w) {
  return w.type === "normal" && !isPrivate(w);
}

function lastUse(w) {
  let latest = 0;
  for (const t of w.tabs ?? []) latest = Math.max(latest, Number(t.lastAccessed) || 0);
  return latest;
}

// Front to back: the focused window first, then by the last time one of their tabs was used.
function frontToBack(windows) {
  return windows
    .map((w, order) => ({ w, order, focused: w.focused ? 1 : 0, used: lastUse(w) }))
    .sort((a, b) => b.focused - a.focused || b.used - a.used || a.order - b.order)
    .map((e) => e.w);
}

// A window whose tabs moved or changed while the list was taken has gaps or strangers in it; its tabs
// are left for the next read.
function tabsConsistent(w) {
  const tabs = w.tabs ?? [];
  const seen = new Set();
  for (const t of tabs) {
    if (t.windowId !== w.id || !Number.isInteger(t.index) || t.index < 0 || t.index >= tabs.length) return false;
    if (seen.has(t.index)) return false;
    seen.add(t.index);
  }
  return true;
}

function windowName(w) {
  if (isPrivate(w)) return "";
  if (typeof w.title === "string") return w.title;
  const active = (w.tabs ?? []).find((t) => t.active);
  return active ? active.title ?? "" : "";
}

function readText(windows) {
  const ordered = frontToBack(windows);
  const front = ordered.find(isNormal);
  let out = "";
  for (const w of ordered) {
    if (isNormal(w) && tabsConsistent(w)) {
      const tabs = [...w.tabs].sort((a, b) => a.index - b.index);
      for (const t of tabs) {
        out += [w.id, t.id, t.index + 1, t.active ? "true" : "false", w === front ? "true" : "false",
                clean(t.url || t.pendingUrl || ""), clean(t.title)].join(FIELD_SEP) + RECORD_END;
      }
    }
    // Every window gets its record, so that the app knows it as the browser's; a private one without
    // its name.
    const left = Number(w.left) || 0, top = Number(w.top) || 0;
    const right = left + (Number(w.width) || 0), bottom = top + (Number(w.height) || 0);
    out += ["W", w.id, [left, top, right, bottom].join(" "), clean(windowName(w))].join(FIELD_SEP) + RECORD_END;
  }
  return out;
}

async function getOrNull(promise) {
  try {
    return await promise;
  } catch {
    return null;
  }
}

async function findTab(windowId, tabId) {
  const w = await getOrNull(api.windows.get(windowId));
  if (!w || isPrivate(w)) return { w: null, t: null };
  const t = await getOrNull(api.tabs.get(tabId));
  return { w, t: t && t.windowId === windowId ? t : null };
}

async function show(req) {
  const { w, t } = await findTab(req.window, req.tab);
  if (!w || !t) return "gone";
  await api.tabs.update(t.id, { active: true });
  await api.windows.update(w.id, { focused: true });
  return "shown";
}

async function closeTab(req) {
  const { w, t } = await findTab(req.window, req.tab);
  if (!w || !t || (t.url || t.pendingUrl || "") !== req.url) return "gone";
  if (!req.evenShown && t.active) return "active";
  await Promise.race([api.tabs.remove(t.id).catch(() => {}), sleep(REMOVE_WAIT_MS)]);
  await sleep(CLOSE_SETTLE_MS);
  const still = await getOrNull(api.tabs.get(t.id));
  return still ? "asked" : "closed";
}

async function closeWindow(req) {
  const w = await getOrNull(api.windows.get(req.window, { populate: true }));
  if (!w) return "gone";
  if (w.focused) return "shown";
  if (!isNormal(w)) return "gone";
  const urls = [...(w.tabs ?? [])].sort((a, b) => a.index - b.index).map((t) => t.url || t.pendingUrl || "");
  if (urls.length !== req.urls.length || urls.some((u, i) => u !== req.urls[i])) return "changed";
  await Promise.race([api.windows.remove(w.id).catch(() => {}), sleep(REMOVE_WAIT_MS)]);
  await sleep(CLOSE_SETTLE_MS);
  const still = await getOrNull(api.windows.get(w.id));
  return still ? "asked" : "closed";
}

const isId = (v) => Number.isSafeInteger(v) && v >= 0;
const isText = (v) => typeof v === "string";

// Checks a request's shape before anything acts on it; the reason when it is refused.
function refusal(req) {
  if (typeof req !== "object" || req === null || !isId(req.id)) return "no request id";
  switch (req.cmd) {
    case "read":
      return null;
    case "show":
      return isId(req.window) && isId(req.tab) ? null : "bad show request";
    case "closeTab":
      return isId(req.window) && isId(req.tab) && isText(req.url) && typeof req.evenShown === "boolean"
        ? null : "bad closeTab request";
    case "closeWindow":
      return isId(req.window) && Array.isArray(req.urls) && req.urls.length <= MAX_URLS && req.urls.every(isText)
        ? null : "bad closeWindow request";
    default:
      return "unknown request";
  }
}

async function answer(req) {
  const why = refusal(req);
  if (why) return { id: isId(req?.id) ? req.id : null, error: why };
  try {
    switch (req.cmd) {
      case "read":
        return { id: req.id, text: readText(await api.windows.getAll({ populate: true })) };
      case "show":
        return { id: req.id, reply: await show(req) };
      case "closeTab":
        return { id: req.id, reply: await closeTab(req) };
      case "closeWindow":
        return { id: req.id, reply: await closeWindow(req) };
    }
  } catch (e) {
    return { id: req.id, error: String(e?.message ?? e) };
  }
}

function connect() {
  if (port) return;
  port = api.runtime.connectNative(HOST);
  port.onMessage.addListener(async (req) => {
    const reply = await answer(req);
    retryMs = 1000;
    port?.postMessage(reply);
  });
  port.onDisconnect.addListener(() => {
    port = null;
    // The browser starts a new host for every connect; keep trying while the app is away.
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 30000);
  });
  port.postMessage({ hello: 1 });
}

api.runtime.onStartup.addListener(connect);
api.runtime.onInstalled.addListener(connect);
if (api.alarms) {
  api.alarms.create("sweeply-reconnect", { periodInMinutes: 1 });
  api.alarms.onAlarm.addListener(connect);
}
connect();
