// The placeholder page shown until the front end is built: it shows what the back end sends, so
// the bridge can be tried by hand. The bridge: `qlx.invoke(cmd, args)` answers a promise that
// resolves with the command's result or rejects with its error text; events arrive through
// `window.__qlxEvent(name, payload)`.
"use strict";

const qlx = {
  invoke(cmd, args = {}) {
    return window.webkit.messageHandlers.qlx.postMessage({ cmd, args });
  },
  listeners: new Map(),
  listen(name, handler) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name).add(handler);
    return () => this.listeners.get(name).delete(handler);
  },
};
window.qlx = qlx;
window.__qlxEvents = [];

window.__qlxEvent = (name, payload) => {
  window.__qlxEvents.push({ name, payload });
  const item = document.createElement("li");
  item.textContent = name + " " + JSON.stringify(payload);
  document.getElementById("events").append(item);
  for (const handler of qlx.listeners.get(name) ?? []) handler(payload);
};

qlx.listen("app://confirm-quit", () => {
  if (window.confirm("Files are still being processed. Quit anyway?")) qlx.invoke("quit_app");
});

qlx.invoke("is_busy").then(
  (busy) => { document.getElementById("status").textContent = busy ? "Working" : "Ready"; },
  (error) => { document.getElementById("status").textContent = String(error); },
);
