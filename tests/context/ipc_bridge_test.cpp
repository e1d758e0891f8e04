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

// On the main page the full load goes out as the document starts; the page's
// own first full load takes that call over instead of sending another, and
// its answer is marked on the performance timeline. Other pages, and calls
// with arguments, send their own.
constexpr std::string_view kFirstCallHarness = R"js(
const vm = require("node:vm");
const fs = require("node:fs");
const source = fs.readFileSync(process.argv[2], "utf8");
function load(pathname) {
  const sent = [];
  const marks = [];
  const window = {
    location: { origin: process.argv[3], pathname },
    __lumoraIpc: (text) => sent.push(JSON.parse(text)),
    setTimeout: () => 1,
    clearTimeout: () => {},
    performance: { mark: (name) => marks.push(name) },
  };
  window.window = window;
  vm.runInNewContext(source, window);
  return { ipc: window.__LUMORA_IPC__, sent, marks };
}
(async () => {
  const out = {};
  out.otherPage = load("/manual.html").sent;
  const { ipc, sent, marks } = load("/");
  out.atStart = sent.map((call) => call.id + ":" + call.cmd);
  const revisioned = ipc.invoke("poll_platform_sessions", { knownRevision: "" });
  const full = ipc.invoke("poll_platform_sessions");
  const again = ipc.invoke("poll_platform_sessions", {});
  out.sent = sent.map((call) => call.id + ":" + call.cmd);
  out.marksBefore = marks.length;
  ipc.__resolve(1, true, JSON.stringify({ app: "first" }));
  ipc.__resolve(2, true, JSON.stringify({ app: "revisioned" }));
  ipc.__resolve(3, true, JSON.stringify({ app: "again" }));
  out.full = await full;
  out.revisioned = await revisioned;
  out.again = await again;
  out.marks = marks;
  const failing = load("/index.html");
  const taken = failing.ipc.invoke("poll_platform_sessions", {});
  failing.ipc.__resolve(1, false, JSON.stringify("数据库忙"));
  out.failed = await taken.catch((error) => ({ rejected: error }));
  out.failedMarks = failing.marks;
  console.log(JSON.stringify(out));
})();
)js";

TEST(IpcBridgeScript, TheMainPageSendsItsFullLoadAtOnceAndThePageTakesItOver) {
  const auto result = run_with_bridge(kFirstCallHarness);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            R"({"otherPage":[],"atStart":["1:poll_platform_sessions"],)"
            R"("sent":["1:poll_platform_sessions","2:poll_platform_sessions","3:poll_platform_sessions"],)"
            R"("marksBefore":0,"full":{"app":"first"},"revisioned":{"app":"revisioned"},"again":{"app":"again"},)"
            R"("marks":["lumora:first-answer"],"failed":{"rejected":"数据库忙"},"failedMarks":["lumora:first-answer"]})"
            "\n");
}

}  // namespace
}  // namespace lumora::context
