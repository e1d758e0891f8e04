// The IPC bridge of the main window. The window shell adds this script before
// any page script runs; it defines window.__LUMORA_IPC__ on the application's
// own origin only, so the front end runs in desktop mode exactly there.
// A call goes out as one JSON text through the DevTools binding __lumoraIpc
// ({id, cmd, args} and, when the page names one, the revision of the
// application snapshot it holds as "held");
// the shell answers by evaluating window.__LUMORA_IPC__.__resolve(id, ok, json).
// A call not answered within CALL_LIMIT_MS (longer than any wait of the front
// end's own) is rejected, so a lost answer never leaves a caller waiting for
// good; a late answer to it is then ignored.
// On the application's main page the front end's first call, its full load
// ("poll_platform_sessions" without arguments), is made here rather than once
// the page's script has loaded and drawn its first screen; the page's own
// first such call takes it over. The window's first document comes with that
// answer: as the text "__lumoraFirstLoad" that a script run just before this
// one left on the window, taken at once, or else in the document itself, as
// the data block "lumora-first-load", taken as soon as the parser has passed
// it; a document with neither sends the call once parsed. Its answer is
// marked "lumora:first-answer" on the page's performance timeline, the mark's
// detail naming how it came: "script", "document" or "call".
(() => {
  "use strict";
  const send = window.__lumoraIpc;
  if (window.location.origin !== "http://app.localhost" || typeof send !== "function" || window.__LUMORA_IPC__) {
    return;
  }
  const CALL_LIMIT_MS = 10 * 60 * 1000;
  const FIRST_CALL = "poll_platform_sessions";
  const FIRST_LOAD_ID = "lumora-first-load";
  const FIRST_LOAD_TEXT = "__lumoraFirstLoad";
  const pending = new Map();
  let nextId = 1;
  let firstCall = null;
  const noArguments = (args) =>
    args === undefined || (args !== null && typeof args === "object" && !Array.isArray(args) && Object.keys(args).length === 0);
  const call = (cmd, args, held) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      const name = String(cmd);
      const timer = setTimeout(() => {
        if (pending.delete(id)) reject(`后台在 10 分钟内没有回应「${name}」，已停止等待`);
      }, CALL_LIMIT_MS);
      pending.set(id, { resolve, reject, timer });
      try {
        const message = { id, cmd: name, args: args === undefined ? {} : args };
        if (typeof held === "string" && held !== "") message.held = held;
        send(JSON.stringify(message));
      } catch (error) {
        pending.delete(id);
        clearTimeout(timer);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  const bridge = {
    nativeFrame: true, // the desktop draws the window's frame and buttons
    // `held`: the revision of the application snapshot the page holds, so
    // that a command answering with that snapshot may send what changed.
    invoke(cmd, args, held) {
      if (firstCall && String(cmd) === FIRST_CALL && noArguments(args)) {
        const early = firstCall;
        firstCall = null;
        return early;
      }
      return call(cmd, args, held);
    },
    __resolve(id, ok, jsonText) {
      const waiter = pending.get(id);
      if (!waiter) return;
      pending.delete(id);
      clearTimeout(waiter.timer);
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
  if (window.location.pathname === "/" || window.location.pathname === "/index.html") {
    // How the answer came, for its mark.
    let came = "call";
    const taken = (text, how) => {
      try {
        const value = JSON.parse(text);
        came = how;
        return Promise.resolve(value);
      } catch {
        return call(FIRST_CALL); // never written so; the call reads it instead
      }
    };
    // The answer the document carries, taken out of it as soon as the parser
    // has passed its block; a document without it sends the call once parsed.
    const carried = (block) => {
      block.remove();
      return taken(block.textContent, "document");
    };
    // The answer a script before this one left, taken at once.
    const given = Object.getOwnPropertyDescriptor(window, FIRST_LOAD_TEXT);
    if (given) delete window[FIRST_LOAD_TEXT];
    const early = given ? taken(String(given.value), "script") : new Promise((resolve) => {
      let watch = null;
      const look = () => {
        if (!watch) return;
        const block = document.getElementById(FIRST_LOAD_ID);
        const parsed = document.readyState !== "loading";
        if (!parsed && !(block && block.nextSibling)) return;
        watch.disconnect();
        watch = null;
        document.removeEventListener("readystatechange", look);
        resolve(block ? carried(block) : call(FIRST_CALL));
      };
      watch = new MutationObserver(look);
      watch.observe(document, { childList: true, subtree: true });
      document.addEventListener("readystatechange", look);
      look();
    });
    const mark = () => performance.mark("lumora:first-answer", { detail: came });
    // Settled either way; a failure is the taker's to show.
    early.then(mark, mark);
    firstCall = early;
  }
})();
