// One background session cycle over 20 ready accounts (8 Meituan pharmacy,
// 6 Pinduoduo and 6 Xianyu stores, all running) whose hidden session
// windows show a quiet workbench: every page answers its login test as a
// back office, the reader with the same 12 bubbles of one open conversation
// as last time, and activation finds nothing to click, so each account runs
// its route check, activation, reading, workbench confirmation, sequence
// check, the intake (nothing new), the reply step (nothing queued) and the
// work-probe event. The windows belong to the fake window shell and every
// pause (window settle, activation, reply delay) is 0, so the figure is the
// cycle's own work: its database reads and writes and the answers' parsing.
// The first cycles (window restore, first sight baselines) run before the
// measure. Each cycle is timed on its own; the counters give the median and
// the slowest in milliseconds. Goal: ≤ 1 s a cycle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/application.h"
#include "common/json/json.h"
#include "conversations/page_send.h"
#include "db/connection.h"
#include "fakes/fake_window_shell.h"
#include "platform/paths.h"
#include "sessions/dom_message_reader.h"
#include "sessions/session_cycle.h"
#include "sessions/system_desktop_clients.h"
#include "sessions/workbench_route.h"
#include "stores/account_windows.h"
#include "stores/login_page_tests.h"
#include "temp_folder.h"

namespace {

using namespace lumora;

constexpr int kAccounts = 20;
constexpr int kBubbles = 12;

void check(bool ok, std::string_view what) {
  if (!ok) {
    std::fprintf(stderr, "set-up failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

// Replies never go out: nothing is queued on a quiet page.
struct NoSender final : conversations::PageReplySender {
  Result<conversations::PageSendResult> send(const conversations::PageReplyTarget&, std::string_view) override {
    return fail(std::string("a quiet page sends nothing"));
  }
};

struct Account {
  std::string id;
  std::string platform;
  std::string ref;
};

std::vector<Account> accounts() {
  std::vector<Account> made;
  for (int i = 0; i < kAccounts; ++i) {
    const char* platform = i < 8 ? "美团" : i < 14 ? "拼多多" : "闲鱼";
    made.push_back({fmt::format("acc-{:02}", i), platform, fmt::format("{}", 10000 + i)});
  }
  return made;
}

// A quiet workbench per window: the reader's answer, as the page's JSON
// text, never changes.
std::string reader_answer(const Account& account) {
  json::Value messages = json::Value::array();
  for (int i = 0; i < kBubbles; ++i) {
    messages.push_back(json::Value::object({
        {"direction", json::Value(i % 3 == 2 ? "OUTBOUND" : "INBOUND")},
        {"text", json::Value(fmt::format("第 {} 条：这个药一天吃几次？饭前还是饭后？", i))},
        {"time", json::Value(fmt::format("10:{:02}:00", i))},
    }));
  }
  return json::to_text(json::Value::object({
      {"href", json::Value(*sessions::workbench_page_url(account.platform, account.ref))},
      {"title", json::Value("客服工作台")},
      {"messaging", json::Value::object({
                        {"detected", json::Value(true)},
                        {"realtimeReady", json::Value(true)},
                        {"conversationId", json::Value("conv-" + account.id)},
                        {"customerName", json::Value("顾客" + account.id)},
                        {"customerRef", json::Value("buyer-" + account.id)},
                        {"messages", messages},
                    })},
  }));
}

struct BenchHome {
  std::filesystem::path folder = bench::make_temp_folder();
  app::OpenedApplication opened;
  db::DbConnection connection;

  BenchHome() {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    auto paths = platform::resolve_app_paths_for_home(folder);
    check(paths.has_value(), "app paths");
    auto application = app::open_application(*paths);
    check(application.has_value(), "open_application");
    opened = std::move(*application);
    auto made = db::open_database(opened.state->db_path());
    check(made.has_value(), "open_database");
    connection = std::move(*made);
    check(db::run_sql_batch(connection, "UPDATE settings SET default_mode = 'auto', reply_delay_ms = 0").has_value(),
          "settings");
    for (const Account& account : accounts()) {
      const std::string store = "store-" + account.id;
      check(db::execute_sql(connection,
                            "INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, "
                            "reply_mode, runtime_state, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, 'REAL', ?4, 1, 'auto', 'STOPPED', 't0', 't0')",
                            {store, account.platform, "店铺" + account.id, account.id})
                .has_value(),
            "store");
      check(db::execute_sql(connection,
                            "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, "
                            "account_ref, enabled, auto_reconnect, login_status, verification_state, adapter_state, "
                            "created_at, updated_at) VALUES (?1, ?2, ?3, '主账号', ?4, ?5, 1, 1, 'LOGGED_IN', "
                            "'VERIFIED', 'SEND_READY', 't0', 't0')",
                            {account.id, store, account.platform, "p-" + account.id, account.ref})
                .has_value(),
            "account");
    }
  }
  ~BenchHome() {
    connection = db::DbConnection();
    opened = app::OpenedApplication();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

void BM_SessionCycle20QuietAccounts(benchmark::State& state) {
  BenchHome home;
  std::map<std::string, std::string, std::less<>> answers;  // by window label
  for (const Account& account : accounts()) answers[stores::login_window_label(account.id)] = reader_answer(account);
  const std::string login_test = stores::login_page_test(false);
  const std::string workbench_login_test = stores::login_page_test(true);
  const std::string reader = sessions::dom_message_reader_script();

  shell::FakeWindowShell shell;
  int readings = 0;
  shell.set_evaluator([&](std::string_view label, std::string_view script) -> shell::EvaluateResult {
    if (script == login_test || script == workbench_login_test) {
      return json::Value::object({{"authenticatedSurfaceReady", json::Value(true)}});
    }
    if (script == stores::hard_login_test()) return json::Value::object({{"hardLoginFailure", json::Value(false)}});
    if (script == reader) {
      ++readings;
      const auto found = answers.find(label);
      return found != answers.end() ? json::Value(found->second) : json::Value();
    }
    return json::Value();  // activation: nothing to click
  });
  desktop::WindowLocks locks;
  NoSender sender;
  const sessions::SessionCycleSurfaces surfaces{
      .shell = shell,
      .locks = locks,
      .login = desktop::LoginSurfaces{.shell = &shell, .clients = &sessions::system_desktop_clients()},
      .sender = sender,
      .local_data_dir = home.folder,
      .pause = [](std::chrono::milliseconds) {},
  };
  sessions::BackgroundSessionCycle cycle;
  // Window restore and first sight of every conversation.
  for (int i = 0; i < 2; ++i) cycle.run(*home.opened.state, home.connection, surfaces);
  // Every conversation was seen once and baselined, and the second cycle
  // found the pages unchanged.
  auto baselined = db::query_single_row(
      home.connection, "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_sequence_baselined'", {},
      db::int_column0);
  if (readings != 2 * kAccounts || !baselined || *baselined != kAccounts) {
    state.SkipWithError(fmt::format("{} readings and {} baselines in the first two cycles, not {} and {}", readings,
                                    baselined.value_or(-1), 2 * kAccounts, kAccounts)
                            .c_str());
    return;
  }

  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    cycle.run(*home.opened.state, home.connection, surfaces);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    millis.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  std::sort(millis.begin(), millis.end());
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["max_ms"] = millis.back();
  state.counters["readings_per_cycle"] =
      static_cast<double>(readings - 2 * kAccounts) / static_cast<double>(millis.size());
}
BENCHMARK(BM_SessionCycle20QuietAccounts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
