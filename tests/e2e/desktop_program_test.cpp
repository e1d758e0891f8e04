#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <mutex>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cdp/connection.h"
#include "cdp/websocket_transport.h"
#include "common/json/json.h"
#include "db/connection.h"
#include "shell/app_browser_switches.h"
#include "support/audit_occurrences.h"
#include "support/desktop_program.h"
#include "support/process_arguments.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace lumora {
namespace {

using testing::DesktopProgram;

using namespace std::chrono_literals;
using testing::VirtualDisplay;

// A 1×1 PNG.
constexpr unsigned char kTinyPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
    0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// How often the action happened: identical events are counted, not each
// written.
std::int64_t occurrences(const std::filesystem::path& home, std::string_view action) {
  auto connection = db::open_database(home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3");
  return *db::query_single_row(*connection, testing::kAuditOccurrencesSql, {action}, db::int_column0);
}

TEST(DesktopProgram, ServesTheFrontEndAndAnswersItsCommands) {
  testing::TempDir home;
  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }

  auto keys = program.evaluate(
      "window.__LUMORA_IPC__.invoke('bootstrap').then(s => Object.keys(s).join(','))");
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(keys->as_string(),
            "stats,stores,conversations,messages,rules,knowledge,learning_candidates,replacements,audit,settings,"
            "token_usage,platform_accounts,workflow_tasks,products,inventory,erp_connections");
  auto not_found = program.evaluate("window.__LUMORA_IPC__.invoke('Bootstrap').catch(e => 'rejected: ' + e)");
  EXPECT_EQ(not_found->as_string(), "rejected: Command Bootstrap not found");
  auto refused = program.evaluate(
      "window.__LUMORA_IPC__.invoke('plugin:window|set_title', {title: 'x'}).then(() => 'allowed', e => e)");
  EXPECT_EQ(refused->as_string(), "Command plugin:window|set_title not allowed by ACL");

  auto policy = program.evaluate("fetch('/').then(r => r.headers.get('content-security-policy'))");
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_NE(policy->as_string().find("default-src"), std::string::npos) << policy->as_string();
  auto entry = program.evaluate("fetch('/no/such/page').then(r => r.text())");
  EXPECT_NE(entry->as_string().find("id=\"root\""), std::string::npos);
}

// The page's first full load comes with the window's first document when the
// first read is done by then, before the document as a script or in it: the
// page shows its data without a call, no block is left in it, and a document
// that carried the load was longer than the same page asked for again. A
// reload's document comes with nothing; its page asks with a call and shows
// its data as well.
TEST(DesktopProgram, ThePagesFirstLoadComesWithTheWindowsFirstDocumentAndAReloadAsksForIt) {
  testing::TempDir home;
  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  // Once the shell has drawn its first screen with data: whether the block
  // is still in the page, and the document's length beside the same page's.
  constexpr const char* kFirstScreen =
      "new Promise(done => { const t0 = Date.now(); const look = () => "
      "(window.__LUMORA_IPC__ && document.body && document.body.innerText.includes('日常工作') &&"
      " performance.getEntriesByName('lumora:first-answer').length === 1)"
      " ? fetch('/').then(r => r.text()).then(page => done([document.getElementById('lumora-first-load') === null,"
      "   performance.getEntriesByType('navigation')[0].decodedBodySize - new TextEncoder().encode(page).length,"
      "   performance.getEntriesByName('lumora:first-answer')[0].detail]))"
      " : Date.now() - t0 > 25000 ? done({shown: document.body ? document.body.innerText.slice(0, 200) : null,"
      "   answers: performance.getEntriesByName('lumora:first-answer').length, ready: document.readyState})"
      " : setTimeout(look, 50); look(); })";
  auto first = program.evaluate(kFirstScreen);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->is_array()) << json::to_text(*first);
  EXPECT_EQ(first->as_array()[0], json::Value(true));
  // On a loaded machine the window can ask for its document before the
  // first read is done; the document then comes with nothing and the page
  // asks with a call, as a reload does.
  const std::string came(first->as_array()[2].string_if().value_or(""));
  const double carried = *first->as_array()[1].number_if();
  if (came == "call") std::cerr << "the first read was not done when the window asked for its document\n";
  EXPECT_TRUE(came == "script" || came == "document" || came == "call") << json::to_text(*first);
  EXPECT_EQ(carried > 100, came == "document") << json::to_text(*first);

  ASSERT_TRUE(program.evaluate("setTimeout(() => location.reload(), 0), 1"));
  Result<json::Value> reloaded = fail("not asked");
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::this_thread::sleep_for(100ms);
    // The old page may still answer until the new document has come.
    auto navigations = program.evaluate("performance.getEntriesByType('navigation')[0].type");
    if (!navigations || *navigations != json::Value("reload")) continue;
    reloaded = program.evaluate(kFirstScreen);
    break;
  }
  ASSERT_TRUE(reloaded) << reloaded.error();
  ASSERT_TRUE(reloaded->is_array()) << json::to_text(*reloaded);
  EXPECT_EQ(reloaded->as_array()[1], json::Value(0)) << json::to_text(*reloaded);
  EXPECT_EQ(reloaded->as_array()[2], json::Value("call")) << json::to_text(*reloaded);
}

TEST(DesktopProgram, OtherOriginsCannotReachTheBridge) {
  testing::TempDir home;
  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(program.evaluate("window.__LUMORA_IPC__.invoke('bootstrap').then(() => 1)"));
  constexpr std::string_view kBootstrap = "app.bootstrap";
  EXPECT_EQ(occurrences(home.path(), kBootstrap), 1);

  // The asset host is another origin, and the window never shows it: the
  // navigation is refused. A frame of another origin inside the page (a
  // sandboxed one, whose origin is opaque) has no bridge, and a direct call
  // of the binding from it is dropped before dispatch.
  auto refused = program.connection().call(
      "Page.navigate", json::Value::object({{"url", "http://asset.localhost/%2Fnone.png"}}), program.session());
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_TRUE(refused->find("errorText")) << json::to_text(*refused);
  std::mutex frame_mutex;  // guards frame_context
  std::condition_variable frame_created;
  std::optional<std::int64_t> frame_context;
  auto subscription = program.connection().subscribe(
      "Runtime.executionContextCreated", program.session(), [&](const cdp::Event& event) {
        const auto* context = event.params.find("context");
        const auto* aux = context != nullptr ? context->find("auxData") : nullptr;
        const auto* frame = aux != nullptr ? aux->find("frameId") : nullptr;
        if (frame == nullptr || frame->string_if() == program.target_id()) return;
        std::lock_guard lock(frame_mutex);
        frame_context = context->find("id")->int_if();
        frame_created.notify_all();
      });
  ASSERT_TRUE(program.connection().call("Runtime.enable", json::Value::object(), program.session()));
  ASSERT_TRUE(program.evaluate("(() => { const f = document.createElement('iframe'); f.sandbox = 'allow-scripts'; "
                               "f.srcdoc = '<p>other</p>'; document.body.append(f); return true; })()"));
  std::int64_t other_context = 0;
  {
    std::unique_lock lock(frame_mutex);
    ASSERT_TRUE(frame_created.wait_for(lock, 15s, [&] { return frame_context.has_value(); }));
    other_context = *frame_context;
  }
  program.connection().unsubscribe(subscription);
  auto on_other = program.connection().call(
      "Runtime.evaluate",
      json::Value::object({{"expression",
                            "location.origin + ',' + (typeof window.__LUMORA_IPC__) + ',' + (typeof window.__lumoraIpc "
                            "=== 'function' ? (window.__lumoraIpc(JSON.stringify({id: 1, cmd: 'bootstrap', args: "
                            "{}})), 'called') : 'absent')"},
                           {"contextId", other_context},
                           {"returnByValue", true}}),
      program.session());
  ASSERT_TRUE(on_other) << on_other.error();
  const auto* other_value = on_other->find("result") ? on_other->find("result")->find("value") : nullptr;
  ASSERT_TRUE(other_value && other_value->is_string()) << json::to_text(*on_other);
  EXPECT_TRUE(other_value->as_string().starts_with("null,undefined,")) << other_value->as_string();

  // Binding calls of one page reach the program in order: once a bootstrap
  // from the application's own page has answered, the dropped call before it
  // was decided, and only the two real bootstraps are counted.
  const std::int64_t before_own = occurrences(home.path(), kBootstrap);
  ASSERT_TRUE(program.evaluate("window.__LUMORA_IPC__.invoke('bootstrap').then(() => 1)"));
  EXPECT_EQ(before_own, 1);
  EXPECT_EQ(occurrences(home.path(), kBootstrap), 2);
}

TEST(DesktopProgram, AssetHostServesOnlyTheAssetFolder) {
  testing::TempDir home;
  auto assets = home / "data" / "app.lumora.workstation" / "listing-assets";
  std::filesystem::create_directories(assets / "generated");
  std::ofstream(assets / "generated" / "a.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng);
  std::ofstream(home / "outside.png", std::ios::binary).write(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng);
  std::filesystem::create_symlink(home / "outside.png", assets / "link.png");

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  auto load = [&](const std::filesystem::path& path) {
    auto script = fmt::format(
        "new Promise(done => {{ const i = new Image(); i.onload = () => done('loaded'); i.onerror = () => "
        "done('refused'); i.src = 'http://asset.localhost/' + encodeURIComponent({}); }})",
        json::to_text(json::Value(path.string())));
    auto result = program.evaluate(script);
    return result ? result->as_string() : result.error();
  };
  EXPECT_EQ(load(assets / "generated" / "a.png"), "loaded");
  EXPECT_EQ(load(assets / "generated" / ".." / ".." / ".." / ".." / "outside.png"), "refused");
  EXPECT_EQ(load(assets / "link.png"), "refused");
  EXPECT_EQ(load(home / "outside.png"), "refused");
}

TEST(DesktopProgram, SecondStartLeavesAndClosingWritesTheRecoveryCopy) {
  testing::TempDir home;
  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  auto second = testing::run_process({LUMORA_E2E_PROGRAM_PATH},
                                     {"LUMORA_HOME=" + home.path().string(), "LUMORA_HEADLESS=1"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(program.wait_exit(0s), -1);  // the first is still running

  ASSERT_TRUE(program.connection().call("Target.closeTarget",
                                        json::Value::object({{"targetId", program.target_id()}})));
  EXPECT_EQ(program.wait_exit(30s), 0);
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "RivedIzodureduRecovery" / "app.lumora.workstation" /
                                      "current-state" / "kestrelon.sqlite3"));
}

// A program killed while one of its services waited to run again leaves
// that service's row "degraded". The next start runs every service afresh:
// its supervisor reads what this run saw, not the dead one's failure.
TEST(DesktopProgram, AServiceFailureOfAnEarlierRunDoesNotOutliveIt) {
  testing::TempDir home;
  ASSERT_EQ(testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()}).exit_code, 0);
  {
    auto connection = db::open_database(home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(db::execute_sql(*connection,
                                "INSERT INTO runtime_state (id, component, status, last_heartbeat, last_error, "
                                "updated_at) VALUES ('service:cloud-pass', 'background_service', 'degraded', "
                                "'2026-01-01T00:00:00+00:00', 'run 1 failed', '2026-01-01T00:00:00+00:00')",
                                {}));
  }
  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  auto health = program.evaluate(
      "window.__LUMORA_IPC__.invoke('get_runtime_supervisor').then(s => s.system_status + '|' + s.last_error)");
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(health->as_string(), "normal|null");
}

// An outbox command row whose time is not text (a blob written by another
// program) holds back no command behind it: the worker reads the row as its
// column declares, runs the good command and ends its pass "idle", and the
// supervisor's system status stays "normal" rather than "degraded".
TEST(DesktopProgram, AnOutboxRowWhoseTimeIsNotTextHoldsBackNoOtherCommand) {
  testing::TempDir home;
  ASSERT_EQ(testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()}).exit_code, 0);
  const auto database = home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3";
  {
    auto connection = db::open_database(database);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(db::execute_sql(*connection,
                                "INSERT INTO tasks (id, tenant_id, device_id, task_type, source, status, created_at, "
                                "updated_at) VALUES ('t-1', 'local', 'd', 'customer_reply', 'test', 'pending', "
                                "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                                {}));
    ASSERT_TRUE(db::execute_sql(*connection,
                                "INSERT INTO outbox_commands (id, task_id, command_type, status, created_at, updated_at) "
                                "VALUES ('c-1', 't-1', 'send_reply', 'pending', X'3031', '2026-01-01T00:00:00+00:00'), "
                                "('c-2', 't-1', 'send_reply', 'pending', '2026-01-01T00:00:01+00:00', "
                                "'2026-01-01T00:00:01+00:00')",
                                {}));
  }
  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  // The worker's state once its pass has run (bounded for a hang only).
  auto passed = program.evaluate(
      "new Promise(done => { const t0 = Date.now(); const look = () => "
      "window.__LUMORA_IPC__.invoke('get_runtime_supervisor').then(s => "
      "!['ready', 'running'].includes(s.execution.worker_status) || Date.now() - t0 > 25000"
      " ? done(s.execution.worker_status + '|' + s.system_status) : setTimeout(look, 100)); look(); })");
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_EQ(passed->as_string(), "idle|normal");
  auto connection = db::open_database(database);
  ASSERT_TRUE(connection);
  auto good = db::query_single_row(*connection, "SELECT status FROM outbox_commands WHERE id = 'c-2'", {}, db::text_column0);
  ASSERT_TRUE(good);
  EXPECT_NE(*good, "pending");
}

TEST(DesktopProgram, DataThatCannotOpenEndsTheStartWithItsErrorWhileTheWindowStarts) {
  testing::TempDir home;
  // The database's place is taken by a folder: the opening fails after the
  // main window's browser has begun to start beside it.
  const auto data = home / "data" / "app.lumora.workstation";
  std::filesystem::create_directories(data / "kestrelon.sqlite3");
  auto run = testing::run_process({"/usr/bin/timeout", "60", LUMORA_E2E_PROGRAM_PATH},
                                  {"LUMORA_HOME=" + home.path().string(), "LUMORA_HEADLESS=1"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  // The log may hold the system's own words before it.
  EXPECT_TRUE(run.err.starts_with("Failed to setup app: ") || run.err.find("\nFailed to setup app: ") != std::string::npos)
      << run.err;
  // Nothing of the window is left: no browser runs on its profile.
  const auto profile = (data / "webview2" / "main").string();
  for (const auto& [pid, arguments] : testing::running_processes()) {
    for (const std::string& argument : arguments) EXPECT_EQ(argument.find(profile), std::string::npos) << pid;
  }
}

// The main window's browser ends at once without answering, as Chromium
// does on a disk without room left for its profile: the start ends saying
// in Chinese that the window did not open and what to look at, and the
// browser's own words stay in the log.
TEST(DesktopProgram, AWindowWhoseBrowserCannotStartEndsTheStartWithAChineseReason) {
  testing::TempDir home;
  const std::filesystem::path browser = home / "exiting-chromium";
  std::ofstream(browser) << "#!/bin/sh\nexit 1\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  const std::filesystem::path overrides = home / "overrides.json";
  std::ofstream(overrides) << json::to_text(json::Value::object({{"shell.chromium_path", json::Value(browser.string())}}));
  auto run = testing::run_process({"/usr/bin/timeout", "60", LUMORA_E2E_PROGRAM_PATH},
                                  {"LUMORA_HOME=" + home.path().string(), "LUMORA_HEADLESS=1",
                                   "LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("Failed to setup app: 主窗口未能打开，本软件已退出；请检查磁盘空间是否充足"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("lumora: the main window said: "), std::string::npos) << run.err;
}

TEST(DesktopProgram, StopSignalEndsLikeClosingTheWindow) {
  testing::TempDir home;
  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(30s), 0);
  const auto recovery = home / "data" / "RivedIzodureduRecovery" / "app.lumora.workstation";
  EXPECT_TRUE(std::filesystem::exists(recovery / "current-state" / "kestrelon.sqlite3"));
  // The copy of the database is the user's alone, as the data folder is.
  EXPECT_EQ(std::filesystem::status(recovery).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST(DesktopProgram, StopSignalDuringABurstOfCallsEndsCleanly) {
  testing::TempDir home;
  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  // Calls of every lane still in flight when the signal comes.
  auto sent = program.evaluate(
      "(() => { const ipc = window.__LUMORA_IPC__; let n = 0;"
      " for (let i = 0; i < 60; i++) {"
      "  for (const [cmd, args] of [['bootstrap', {}], ['poll_platform_sessions', {}], ['get_runtime_supervisor', {}],"
      "    ['plugin:window|is_visible', {}], ['toggle_store', {storeId: 'x'}]]) {"
      "   ipc.invoke(cmd, args).catch(() => {}); n++; } }"
      " return n; })()");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, json::Value(300));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(30s), 0);
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "RivedIzodureduRecovery" / "app.lumora.workstation" /
                                      "current-state" / "kestrelon.sqlite3"));
}

TEST(DesktopProgram, ACrashedMainBrowserComesBackUntilItKeepsCrashing) {
  testing::TempDir home;
  std::ofstream(home / "overrides.json")
      << R"({"app.main_restart_limit": 1, "app.main_restart_first_wait_ms": 200})";
  DesktopProgram program(home.path(), {}, {}, {"LUMORA_SERVICE_OVERRIDES=" + (home / "overrides.json").string()});
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  auto crash = [&] {
    program.forget_attachment();
    // The browser dies under the call: its answer never comes.
    (void)program.connection().call("Browser.crash", json::Value::object(), {}, 2s);
  };
  crash();
  // Started again, with its bridge.
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  auto answered = program.evaluate("window.__LUMORA_IPC__.invoke('bootstrap').then(() => 'answered')");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->as_string(), "answered");
  EXPECT_EQ(program.wait_exit(0s), -1);

  // The second crash within the period is one too many: the program stops
  // with its recovery copy instead of running without a window.
  crash();
  EXPECT_EQ(program.wait_exit(30s), 3);
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "RivedIzodureduRecovery" / "app.lumora.workstation" /
                                      "current-state" / "kestrelon.sqlite3"));
}

TEST(DesktopProgram, BackgroundStartKeepsTheWindowOffScreen) {
  testing::TempDir home;
  DesktopProgram program(home.path(), {"--background"});
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  auto window = program.connection().call("Browser.getWindowForTarget",
                                          json::Value::object({{"targetId", program.target_id()}}));
  ASSERT_TRUE(window) << window.error();
  const auto* bounds = window->find("bounds");
  bool minimised = bounds->find("windowState") != nullptr && bounds->find("windowState")->as_string() == "minimized";
  bool off_screen = bounds->find("left") != nullptr && *bounds->find("left")->int_if() < -1000;
  EXPECT_TRUE(minimised || off_screen) << json::to_text(*bounds);
}

// The command line of the program's main browser (the child that speaks
// over the DevTools pipe), its arguments each followed by a space.
std::string main_browser_arguments(pid_t program) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != program) continue;
    std::string arguments;
    for (const std::string& argument : testing::process_arguments(std::stoi(entry.path().filename().string()))) {
      arguments += argument + ' ';
    }
    if (arguments.find(" --remote-debugging-pipe ") != std::string::npos) return arguments;
  }
  return {};
}

TEST(DesktopProgram, ShowsARealWindowUnderAVirtualDisplay) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  testing::TempDir home;
  DesktopProgram program(home.path(), {}, display.name());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(program.evaluate("window.__LUMORA_IPC__.invoke('bootstrap').then(() => 1)"));
  // Wait for the shell to leave its loading page (its first poll answered).
  auto shown = program.evaluate(
      "new Promise(done => { const t0 = Date.now(); const look = () => "
      "document.body.innerText.includes('日常工作') ? done(true) : Date.now() - t0 > 15000 ? done(false) : "
      "setTimeout(look, 100); look(); })");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, json::Value(true));

  // A program window, not a browser tab: the page fills the window from the
  // top (no tab strip or address bar above it; with no window manager there
  // is no frame either), and the top bar leaves the window buttons to the
  // desktop's frame.
  auto window = program.connection().call("Browser.getWindowForTarget",
                                          json::Value::object({{"targetId", program.target_id()}}));
  ASSERT_TRUE(window) << window.error();
  const auto& bounds = *window->find("bounds");
  auto page = program.evaluate(
      "[innerWidth, innerHeight, document.title, window.__LUMORA_IPC__.nativeFrame === true, "
      "document.querySelector('.shell-window-controls') === null, document.querySelector('.shell-topbar') !== null]");
  ASSERT_TRUE(page) << page.error();
  const auto& facts = page->as_array();
  EXPECT_EQ(*bounds.find("width")->int_if() - *facts[0].int_if(), 0) << json::to_text(*page) << json::to_text(bounds);
  EXPECT_EQ(*bounds.find("height")->int_if() - *facts[1].int_if(), 0) << json::to_text(*page) << json::to_text(bounds);
  EXPECT_EQ(json::Value(json::Array(facts.begin() + 2, facts.end())), *json::parse(R"(["Lumora", true, true, true])"));
  // The desktop groups the window under the program's own class.
  if (std::filesystem::exists("/usr/bin/xwininfo")) {
    auto windows = testing::run_process({"/usr/bin/xwininfo", "-display", display.name(), "-root", "-children"});
    EXPECT_NE(windows.out.find("\"Lumora\")"), std::string::npos) << windows.out;
  }

  // The main browser keeps its GPU process only on a machine with a render
  // node it can use.
  auto main_browser = main_browser_arguments(program.pid());
  ASSERT_FALSE(main_browser.empty());
  EXPECT_EQ(main_browser.find(" --disable-gpu ") != std::string::npos,
            !shell::has_usable_render_node(shell::kRenderNodeFolder))
      << main_browser;

  // The main browser's switches still play the ambient clip: its decoder
  // hands the window one frame after another at the clip's full size, and
  // the clip's own time moves on (30 frames are 1.2 s of the clip).
  auto clip = program.evaluate(R"((() => new Promise(done => {
    const video = document.querySelector('.shell-ambient video');
    if (!video || !video.requestVideoFrameCallback) return done('no clip');
    const times = [];
    const timer = setTimeout(() => done('stalled after ' + times.length + ' frames'), 20000);
    const seen = (now, frame) => {
      times.push(frame.mediaTime);
      if (times.length < 30) return video.requestVideoFrameCallback(seen);
      clearTimeout(timer);
      const forward = times.slice(1).filter((t, i) => t > times[i]).length;
      done([video.videoWidth, video.videoHeight, video.error === null, forward >= 20, !video.paused].join(' '));
    };
    video.requestVideoFrameCallback(seen);
  }))())");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(*clip, json::Value("1280 720 true true true"));

  auto shot = program.connection().call("Page.captureScreenshot", json::Value::object({{"format", "png"}}),
                                        program.session(), 30s);
  ASSERT_TRUE(shot) << shot.error();
  const auto& data = shot->find("data")->as_string();
  EXPECT_GT(data.size(), 1000u);
  // The picture is kept beside the test's build files, not in the sources.
  std::ofstream(std::filesystem::current_path() / "main-window.png.base64") << data;
}

}  // namespace
}  // namespace lumora
