// The IPC bridge script the shell adds to every page, run under Node with a
// stand-in window: it exists on the application's origin only, sends each
// call as one JSON text through the binding (with the revision of the application
// snapshot the page holds, when it names one), settles calls by id, and gives
// up on a call that was never answered. The stand-in window's timers run
// only when the harness fires them.
#include <gtest/gtest.h>

#include <fstream>

#include "context/app_configuration.h"
#include "context/embedded_tables.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::context {
namespace {

constexpr std::string_view kHarness = R"js(
const vm = require("node:vm");
const fs = require("node:fs");
const source = fs.readFileSync(process.argv[2], "utf8");
function load(origin) {
  const sent = [];
  const timers = new Map();
  let nextTimer = 1;
  const window = {
    location: { origin },
    __lumoraIpc: (text) => sent.push(JSON.parse(text)),
    setTimeout: (run, ms) => { timers.set(nextTimer, { run, ms }); return nextTimer++; },
    clearTimeout: (id) => timers.delete(id),
  };
  window.window = window;
  vm.runInNewContext(source, window);
  return { window, sent, timers };
}
(async () => {
  const out = {};
  out.elsewhere = typeof load("https://shop.example.com").window.__LUMORA_IPC__;
  out.assetHost = typeof load("http://asset.localhost").window.__LUMORA_IPC__;
  const { window, sent, timers } = load(process.argv[3]);
  const ipc = window.__LUMORA_IPC__;
  out.app = typeof ipc;
  const first = ipc.invoke("add_store", { storeName: "旗舰店" });
  const second = ipc.invoke("plugin:window|set_title");
  out.sent = sent;
  ipc.__resolve(2, false, JSON.stringify("Command plugin:window|set_title not allowed by ACL"));
  ipc.__resolve(1, true, JSON.stringify({ id: "7" }));
  ipc.__resolve(1, true, "null");  // a late second answer is ignored
  out.first = await first;
  out.second = await second.catch((error) => ({ rejected: error }));
  // Answered calls leave no timer behind; one never answered is rejected
  // when its limit passes, and a late answer to it changes nothing.
  out.timersAfterAnswers = timers.size;
  const lost = ipc.invoke("poll_platform_sessions", {});
  const [[, timer]] = [...timers];
  out.limitMs = timer.ms;
  timer.run();
  ipc.__resolve(3, true, "{}");
  out.lost = await lost.then((value) => ({ resolved: value }), (error) => ({ rejected: error }));
  const next = ipc.invoke("mark_conversation_read", { conversationId: "c1" }, "rev-1");
  ipc.__resolve(4, true, "{}");
  out.next = await next;
  window.__LUMORA_IPC__ = null;  // the page cannot replace the bridge
  out.kept = typeof window.__LUMORA_IPC__;
  console.log(JSON.stringify(out));
})();
)js";

// The page-start script (the bridge) and `harness` run by node on the
// application's origin: node's exit and output.
testing::ProcessResult run_with_bridge(std::string_view harness) {
  const auto scripts = compiled_page_start_scripts();
  EXPECT_EQ(scripts.size(), 1u);
  testing::TempDir dir;
  std::ofstream(dir / "bridge.js") << (scripts.empty() ? std::string() : std::string(scripts[0]));
  std::ofstream(dir / "harness.js") << harness;
  return testing::run_process(
      {LUMORA_NODE_PATH, (dir / "harness.js").string(), (dir / "bridge.js").string(), std::string(kApplicationOrigin)});
}

TEST(IpcBridgeScript, DefinesTheBridgeOnTheApplicationOriginAndSettlesCallsById) {
  const auto result = run_with_bridge(kHarness);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            R"({"elsewhere":"undefined","assetHost":"undefined","app":"object",)"
            R"("sent":[{"id":1,"cmd":"add_store","args":{"storeName":"旗舰店"}},)"
            R"({"id":2,"cmd":"plugin:window|set_title","args":{}},)"
            R"({"id":3,"cmd":"poll_platform_sessions","args":{}},)"
            R"({"id":4,"cmd":"mark_conversation_read","args":{"conversationId":"c1"},"held":"rev-1"}],)"
            R"("first":{"id":"7"},)"
            R"("second":{"rejected":"Command plugin:window|set_title not allowed by ACL"},"timersAfterAnswers":0,)"
            R"("limitMs":600000,"lost":{"rejected":"后台在 10 分钟内没有回应「poll_platform_sessions」，已停止等待"},)"
            R"("next":{},"kept":"object"})"
            "\n");
}

// On the main page the full load is made by the bridge; the page's own
// first full load takes it over instead of sending another, and its answer
// is marked on the performance timeline with how it came. The window's first
// document comes with that answer: left on the window by a script run before
// the bridge, it is taken at once and leaves the window; carried in the
// document, it is taken once the parser has passed its block (not while the
// block's text may still grow), and the block leaves the page; a document
// with neither, or with a block that does not read, sends the call once
// parsed. Other pages, and calls with arguments, send their own.
constexpr std::string_view kFirstCallHarness = R"js(
const vm = require("node:vm");
const fs = require("node:fs");
const source = fs.readFileSync(process.argv[2], "utf8");
function load(pathname, given) {
  const sent = [];
  const marks = [];
  const listeners = [];
  const observers = [];
  const elements = new Map();
  const document = {
    readyState: "loading",
    getElementById: (id) => elements.get(id) ?? null,
    addEventListener: (type, run) => type === "readystatechange" && listeners.push(run),
    removeEventListener: (type, run) => listeners.includes(run) && listeners.splice(listeners.indexOf(run), 1),
  };
  class MutationObserver {
    constructor(run) { this.run = run; }
    observe() { observers.push(this); }
    disconnect() { if (observers.includes(this)) observers.splice(observers.indexOf(this), 1); }
  }
  const changed = () => observers.slice().forEach((observer) => observer.run([]));
  // The parser's steps: a block whose text has come so far, the parser past
  // it, the document parsed.
  const parser = {
    block(text) {
      parser.element = { textContent: text, nextSibling: null, remove: () => elements.delete("lumora-first-load") };
      elements.set("lumora-first-load", parser.element);
      changed();
    },
    more(text) { parser.element.textContent += text; changed(); },
    past() { parser.element.nextSibling = {}; changed(); },
    parsed() { document.readyState = "interactive"; listeners.slice().forEach((run) => run()); },
  };
  const window = {
    location: { origin: process.argv[3], pathname },
    __lumoraIpc: (text) => sent.push(JSON.parse(text)),
    setTimeout: () => 1,
    clearTimeout: () => {},
    performance: { mark: (name, options) => marks.push(name + " " + options.detail) },
    document,
    MutationObserver,
  };
  window.window = window;
  if (given !== undefined) Object.defineProperty(window, "__lumoraFirstLoad", { value: given, configurable: true });
  vm.runInNewContext(source, window);
  const calls = () => sent.map((call) => call.id + ":" + call.cmd);
  return { window, ipc: window.__LUMORA_IPC__, calls, marks, parser, elements, observers, listeners };
}
const settled = (promise) => {
  const state = { value: "pending" };
  promise.then((value) => (state.value = value), (error) => (state.value = { rejected: error }));
  return state;
};
const turn = () => new Promise((done) => setImmediate(done));
(async () => {
  const out = {};
  out.otherPage = load("/manual.html").calls();

  // The document carries the answer, its text in two pieces.
  const carried = load("/");
  const first = settled(carried.ipc.invoke("poll_platform_sessions"));
  carried.parser.block('{"app":{"stats":');
  carried.parser.more('{}},"operations":{}}');
  await turn();
  out.carriedBeforePassed = [first.value, carried.calls(), carried.marks.length];
  carried.parser.past();
  carried.parser.parsed();
  await turn();
  out.carried = [first.value, carried.calls(), carried.marks, carried.elements.size,
                 carried.observers.length + carried.listeners.length];
  const revisioned = carried.ipc.invoke("poll_platform_sessions", { knownRevision: "" });
  const again = carried.ipc.invoke("poll_platform_sessions", {});
  out.later = carried.calls();
  carried.ipc.__resolve(1, true, JSON.stringify({ app: "revisioned" }));
  carried.ipc.__resolve(2, true, JSON.stringify({ app: "again" }));
  out.revisioned = await revisioned;
  out.again = await again;

  // A script before the bridge left it: taken before any of the document.
  const early = load("/", '{"app":{"stats":{"unread":2}}}');
  const before = settled(early.ipc.invoke("poll_platform_sessions"));
  await turn();
  out.script = [before.value, early.calls(), early.marks, "__lumoraFirstLoad" in early.window,
                early.observers.length + early.listeners.length];
  early.parser.parsed();
  out.scriptAfterParse = early.calls();

  // A document without it sends the call once parsed; the page takes it.
  const plain = load("/");
  plain.parser.parsed();
  out.plainSent = plain.calls();
  const full = plain.ipc.invoke("poll_platform_sessions");
  plain.ipc.__resolve(1, true, JSON.stringify({ app: "first" }));
  out.full = await full;
  out.plainMarks = plain.marks;

  // A block that does not read: the call, whose failure the page is given.
  const broken = load("/index.html");
  broken.parser.block("{");
  broken.parser.past();
  broken.parser.parsed();
  out.brokenSent = broken.calls();
  const taken = broken.ipc.invoke("poll_platform_sessions", {});
  broken.ipc.__resolve(1, false, JSON.stringify("数据库忙"));
  out.failed = await taken.catch((error) => ({ rejected: error }));
  out.failedMarks = broken.marks;
  console.log(JSON.stringify(out));
})();
)js";

TEST(IpcBridgeScript, TheMainPagesFullLoadComesBeforeOrWithItsDocumentOrAsOneCallAndThePageTakesItOver) {
  const auto result = run_with_bridge(kFirstCallHarness);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            R"({"otherPage":[],"carriedBeforePassed":["pending",[],0],)"
            R"("carried":[{"app":{"stats":{}},"operations":{}},[],["lumora:first-answer document"],0,0],)"
            R"("later":["1:poll_platform_sessions","2:poll_platform_sessions"],)"
            R"("revisioned":{"app":"revisioned"},"again":{"app":"again"},)"
            R"("script":[{"app":{"stats":{"unread":2}}},[],["lumora:first-answer script"],false,0],"scriptAfterParse":[],)"
            R"("plainSent":["1:poll_platform_sessions"],"full":{"app":"first"},"plainMarks":["lumora:first-answer call"],)"
            R"("brokenSent":["1:poll_platform_sessions"],"failed":{"rejected":"数据库忙"},)"
            R"("failedMarks":["lumora:first-answer call"]})"
            "\n");
}

}  // namespace
}  // namespace lumora::context
