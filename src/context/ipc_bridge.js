// The IPC bridge of the main window. The window shell adds this script before
// any page script runs; it defines window.__LUMORA_IPC__ on the application's
// own origin only, so the front end runs in desktop mode exactly there.
// A call goes out as one JSON text through the DevTools binding __lumoraIpc;
// the shell answers by evaluating window.__LUMORA_IPC__.__resolve(id, ok, json).
(() => {
  "use strict";
  const send = window.__lumoraIpc;
  if (window.location.origin !== "http://app.localhost" || typeof send !== "function" || window.__LUMORA_IPC__) {
    return;
  }
  const pending = new Map();
  let nextId = 1;
  const bridge = {
    nativeFrame: true, // the desktop draws the window's frame and buttons
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          send(JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }));
        } catch (error) {
          pending.delete(id);
          reject(error instanceof Error ? error.message : String(error));
        }
      });
    },
    __resolve(id, ok, jsonText) {
      const waiter = pending.get(id);
      if (!waiter) return;
      pending.delete(id);
      let value;
      try {
        value = JSON.parse(jsonText);
      } catch {
        value = jsonText;
      }
      (ok ? waiter.resolve : waiter.reject)(value);
    },
  };
  Object.defineProperty(window, "__LUMORA_IPC__", { value: Object.freeze(bridge), enumerable: false });
})();
