// Start-up and bridge costs of the desktop program.
//
// BM_StartToFirstAnswer: from process start to the front end's first command
// answer (the test build, headless), and in the same repetition a bare
// Chromium started as the main window's browser is (same switches, its app
// window on one line of text) from process start to its first answer over
// the DevTools pipe, and to the first evaluation in its page; `page_ratio`
// is the program's figure over the bare page answer (goal <= 1.25x), `ratio`
// over the bare first answer. `page_first_answer_ms` is when the page's own
// first call, its full load, was answered (the mark "lumora:first-answer"
// its bridge sets), and `page_first_ratio` that over the bare page answer;
// `first_load_script` is 1 when that load came as the script run before the
// window's first document (the mark's detail "script"), 0 when it came in
// the document or by a call, so its mean is the share of such starts.
// `data_painted_ms` is the first frame that draws the shell with its data
// (the front end's mark "lumora:first-data"), the seller's first screen with
// data, and `data_ratio` that over the bare page answer.
// The page's own timeline, from its performance entries, places the road
// after the renderer's start: `navigation_ms` (the navigation to the
// application begins), `document_ms` (its document has come), `script_ms`
// (the first screen's script has come), `parsed_ms` (the document is
// parsed and that script has run) and `painted_ms` (the first paint with
// content, when the browser reports one); `bare_navigation_ms` is the bare
// page's own navigation start.
// Everything waits on events: the debugging-port file through inotify, the
// page through the browser's target events, the bridge inside the page.
//
// BM_BridgeRoundTrip: one bridge call's round trip measured in the page, the
// median and P95 of its samples.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "cdp/connection.h"
#include "cdp/websocket_transport.h"
#include "shell/app_browser_switches.h"
#include "shell/browser_process.h"
#include "support/desktop_program.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using lumora::bench::make_temp_folder;
using lumora::json::Value;
using Clock = std::chrono::steady_clock;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double at_fraction(std::vector<double> samples, double fraction) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5)];
}

// Waits for `folder/name` to be written and closed (or to exist already);
// its first two lines.
lumora::Result<std::pair<std::string, std::string>> wait_written(const std::filesystem::path& folder,
                                                                 const std::string& name,
                                                                 std::chrono::milliseconds limit) {
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return lumora::fail("no inotify");
  inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  auto deadline = Clock::now() + limit;
  std::pair<std::string, std::string> lines;
  while (true) {
    std::ifstream in(folder / name);
    if (std::getline(in, lines.first) && std::getline(in, lines.second) && !lines.second.empty()) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{watch, POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) {
      ::close(watch);
      return lumora::fail(name + " was never written");
    }
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
  }
  ::close(watch);
  return lines;
}

// The first page target whose address starts with `prefix`, announced by
// the browser's target events.
lumora::Result<std::string> wait_page(lumora::cdp::Connection& connection, std::string_view prefix,
                                      std::chrono::milliseconds limit) {
  std::mutex mutex;
  std::condition_variable found;
  std::string target;
  auto look = [&](const lumora::cdp::Event& event) {
    const auto* info = event.params.find("targetInfo");
    if (info == nullptr || info->find("type")->as_string() != "page" ||
        !info->find("url")->as_string().starts_with(prefix))
      return;
    std::lock_guard lock(mutex);
    if (target.empty()) target = info->find("targetId")->as_string();
    found.notify_all();
  };
  auto created = connection.subscribe("Target.targetCreated", "", look);
  auto changed = connection.subscribe("Target.targetInfoChanged", "", look);
  auto discover = connection.call("Target.setDiscoverTargets", Value::object({{"discover", true}}));
  std::unique_lock lock(mutex);
  bool seen = discover && found.wait_for(lock, limit, [&] { return !target.empty(); });
  lock.unlock();
  connection.unsubscribe(created);
  connection.unsubscribe(changed);
  if (!discover) return lumora::fail(discover.error());
  if (!seen) return lumora::fail("no page at " + std::string(prefix));
  return target;
}

lumora::Result<std::string> attach(lumora::cdp::Connection& connection, const std::string& target) {
  auto attached =
      connection.call("Target.attachToTarget", Value::object({{"targetId", target}, {"flatten", true}}));
  if (!attached) return lumora::fail(attached.error());
  return attached->find("sessionId")->as_string();
}

lumora::Result<Value> evaluate(lumora::cdp::Connection& connection, const std::string& session,
                               const std::string& expression) {
  auto reply = connection.call(
      "Runtime.evaluate",
      Value::object({{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}), session, 30s);
  if (!reply) return lumora::fail(reply.error());
  if (reply->find("exceptionDetails") != nullptr) return lumora::fail(lumora::json::to_text(*reply));
  const auto* value = reply->find("result")->find("value");
  return value != nullptr ? *value : Value();
}

// The program's test build, or another test build named by
// LUMORA_BENCH_STARTUP_PROGRAM (an earlier build, for runs alternated with it).
std::string program_under_test() {
  const char* other = std::getenv("LUMORA_BENCH_STARTUP_PROGRAM");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(LUMORA_E2E_PROGRAM_PATH);
}

struct ProgramStart {
  double port_file_ms = 0;
  double page_ms = 0;
  double first_answer_ms = 0;
  // The answer to the page's own first call (its full load), from the mark
  // its bridge sets; 0 for a build whose bridge sets none.
  double page_first_answer_ms = 0;
  bool first_load_script = false;  // the load came as the script before the document
  // The first frame drawing the shell with its data, from the front end's
  // mark; 0 for a build that sets none.
  double data_painted_ms = 0;
  // The page's own timeline, from its performance entries: the start of
  // the navigation to the application, the end of its document's response,
  // the end of its script's response, the document's parse done (its
  // module script run) and the first paint with content.
  double navigation_ms = 0;
  double document_ms = 0;
  double script_ms = 0;
  double parsed_ms = 0;
  double painted_ms = 0;
};

// The page's timeline in wall-clock milliseconds, as the five numbers
// navigation, document, script, parsed, painted (0 where not known).
constexpr const char* kPageTimeline =
    "(() => { const o = performance.timeOrigin; const at = (t) => t > 0 ? o + t : 0;"
    " const [n] = performance.getEntriesByType('navigation');"
    " const s = performance.getEntriesByType('resource').find((r) => /\\/assets\\/index-[^/]*\\.js$/.test(r.name));"
    " const p = performance.getEntriesByName('first-contentful-paint')[0];"
    " return [o, n ? at(n.responseEnd) : 0, s ? at(s.responseEnd) : 0,"
    " n ? at(n.domContentLoadedEventStart) : 0, p ? at(p.startTime) : 0]; })()";

// The program from its start to the answer of the front end's first call,
// made as soon as the page offers its bridge.
lumora::Result<ProgramStart> start_program() {
  auto home = make_temp_folder();
  ProgramStart times;
  lumora::Result<ProgramStart> outcome = lumora::fail("not started");
  {
    auto start = Clock::now();
    const double wall_start_ms =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    lumora::testing::DesktopProgram program(home, {}, {}, {}, program_under_test());
    outcome = [&]() -> lumora::Result<ProgramStart> {
      auto port = LUMORA_TRY(wait_written(home, "main-debugging-port", 20s));
      times.port_file_ms = millis_since(start);
      auto transport = LUMORA_TRY(lumora::cdp::connect_websocket(port.second, 5s));
      lumora::cdp::Connection connection(std::move(transport));
      auto target = LUMORA_TRY(wait_page(connection, "http://app.localhost/", 20s));
      times.page_ms = millis_since(start);
      auto session = LUMORA_TRY(attach(connection, target));
      // The bridge is defined before the page's own scripts run; until the
      // address is committed the old document may still answer.
      constexpr const char* kFirstCall =
          "(async () => { while (!window.__LUMORA_IPC__) await new Promise(r => setTimeout(r, 1));"
          " await window.__LUMORA_IPC__.invoke('bootstrap'); return 1; })()";
      for (int attempt = 0;; ++attempt) {
        auto answer = evaluate(connection, session, kFirstCall);
        if (answer) break;
        if (attempt == 3) return lumora::fail(answer.error());
      }
      times.first_answer_ms = millis_since(start);
      // The page's clock counts from its time origin in wall-clock time.
      auto page_mark = [&](const std::string& name) {
        auto marked = evaluate(connection, session,
                               "(async () => { for (let i = 0; i < 400; ++i) {"
                               " const [mark] = performance.getEntriesByName('" +
                                   name +
                                   "');"
                                   " if (mark) return performance.timeOrigin + mark.startTime;"
                                   " if (!window.__LUMORA_IPC__) return 0; await new Promise(r => setTimeout(r, 5)); }"
                                   " return 0; })()");
        return marked && marked->number_if() && *marked->number_if() > 0 ? *marked->number_if() - wall_start_ms : 0.0;
      };
      times.page_first_answer_ms = page_mark("lumora:first-answer");
      if (auto came = evaluate(connection, session,
                               "(performance.getEntriesByName('lumora:first-answer')[0] || {}).detail || ''")) {
        times.first_load_script = came->string_if() == "script";
      }
      times.data_painted_ms = page_mark("lumora:first-data");
      if (auto timeline = evaluate(connection, session, kPageTimeline); timeline && timeline->is_array()) {
        double* fields[] = {&times.navigation_ms, &times.document_ms, &times.script_ms, &times.parsed_ms,
                            &times.painted_ms};
        const auto& values = timeline->as_array();
        for (std::size_t i = 0; i < values.size() && i < std::size(fields); ++i) {
          auto value = values[i].number_if();
          if (value && *value > 0) *fields[i] = *value - wall_start_ms;
        }
      }
      return times;
    }();
  }
  std::filesystem::remove_all(home);
  return outcome;
}

struct BareStart {
  double first_answer_ms = 0;
  double page_answer_ms = 0;
  double navigation_ms = 0;  // the start of its page's navigation
};

// A bare Chromium as the main window's browser starts: its first answer over
// the DevTools pipe, then a first evaluation in its app window's page.
lumora::Result<BareStart> start_bare_chromium() {
  auto home = make_temp_folder();
  lumora::shell::BrowserLaunch launch;
  launch.profile_dir = home / "bare";
  launch.headless = true;
  launch.extra_switches = {"--app=data:text/html;charset=utf-8,<title>Lumora</title><p>Lumora</p>",
                           "--window-size=1280,820", "--class=Lumora", "--test-type"};
  for (auto& app_switch : lumora::shell::app_browser_switches()) launch.extra_switches.push_back(app_switch);
  BareStart times;
  auto start = Clock::now();
  const double wall_start_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto outcome = [&]() -> lumora::Result<BareStart> {
    auto browser = LUMORA_TRY(lumora::shell::BrowserProcess::launch(launch));
    lumora::cdp::Connection connection(browser->take_transport());
    LUMORA_TRY(connection.call("Browser.getVersion"));
    times.first_answer_ms = millis_since(start);
    auto target = LUMORA_TRY(wait_page(connection, "data:", 20s));
    auto session = LUMORA_TRY(attach(connection, target));
    auto origin = LUMORA_TRY(evaluate(connection, session, "performance.timeOrigin"));
    times.page_answer_ms = millis_since(start);
    if (origin.number_if()) times.navigation_ms = *origin.number_if() - wall_start_ms;
    connection.close();
    browser->terminate();
    return times;
  }();
  std::filesystem::remove_all(home);
  return outcome;
}

// One repetition: the program, then the bare Chromium, one after the other.
void BM_StartToFirstAnswer(benchmark::State& state) {
  for (auto _ : state) {
    auto program = start_program();
    if (!program) {
      state.SkipWithError(program.error().c_str());
      break;
    }
    auto bare = start_bare_chromium();
    if (!bare) {
      state.SkipWithError(bare.error().c_str());
      break;
    }
    state.counters["port_file_ms"] = program->port_file_ms;
    state.counters["page_ms"] = program->page_ms;
    state.counters["first_answer_ms"] = program->first_answer_ms;
    state.counters["page_first_answer_ms"] = program->page_first_answer_ms;
    state.counters["page_first_ratio"] = program->page_first_answer_ms / bare->page_answer_ms;
    state.counters["first_load_script"] = program->first_load_script ? 1 : 0;
    state.counters["data_painted_ms"] = program->data_painted_ms;
    state.counters["data_ratio"] = program->data_painted_ms / bare->page_answer_ms;
    state.counters["navigation_ms"] = program->navigation_ms;
    state.counters["document_ms"] = program->document_ms;
    state.counters["script_ms"] = program->script_ms;
    state.counters["parsed_ms"] = program->parsed_ms;
    state.counters["painted_ms"] = program->painted_ms;
    state.counters["bare_first_answer_ms"] = bare->first_answer_ms;
    state.counters["bare_page_answer_ms"] = bare->page_answer_ms;
    state.counters["bare_navigation_ms"] = bare->navigation_ms;
    state.counters["ratio"] = program->first_answer_ms / bare->first_answer_ms;
    state.counters["page_ratio"] = program->first_answer_ms / bare->page_answer_ms;
  }
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  auto home = make_temp_folder();
  std::vector<double> samples;
  {
    lumora::testing::DesktopProgram program(home);
    if (auto attached = program.attach(); !attached) state.SkipWithError(attached.error().c_str());
    for (auto _ : state) {
      auto answer = program.evaluate(
          "(async () => { const t = performance.now(); await window.__LUMORA_IPC__.invoke('Bootstrap').catch(() => 0);"
          " return performance.now() - t; })()");
      if (!answer || !answer->number_if()) {
        state.SkipWithError(answer ? "no number" : answer.error().c_str());
        break;
      }
      samples.push_back(*answer->number_if());
    }
  }
  std::filesystem::remove_all(home);
  if (!samples.empty()) {
    state.counters["median_ms"] = at_fraction(samples, 0.5);
    state.counters["p95_ms"] = at_fraction(samples, 0.95);
  }
}

// Each start is a whole program with its browser: a few runs, median reported.
BENCHMARK(BM_StartToFirstAnswer)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeRoundTrip)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
