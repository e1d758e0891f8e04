// The front end's regular poll (poll_platform_sessions) on a shop with 200
// enabled accounts of real stores on the four platforms with an approval
// channel (so 200 channels) and 10,000 workflow tasks. Every poll answers
// both snapshots, the application snapshot and the operations snapshot, and
// ensures the approval channels first. Goal: median ≤ 500 ms for a whole
// answer built from nothing.
//
// Figures: a first poll (new poll cache: opening its connection, the ensure,
// every section built, the answer assembled), the same answer built in full on
// a kept connection, a poll after one task changed (the tasks section and the
// operations snapshot built again, as after every decision), and the poll
// command from the kept sections.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/poll_answer.h"
#include "app/poll_cache.h"
#include "app/program_answers.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/json/value.h"
#include "db/connection.h"
#include "sessions/poll_platform_sessions.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;

constexpr std::string_view kFillSql = R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49)
INSERT INTO stores (id, platform, name, created_at, updated_at)
SELECT printf('store-%02d', i),
       CASE i % 4 WHEN 0 THEN 'meituan' WHEN 1 THEN 'jd' WHEN 2 THEN 'taobao' ELSE 'pinduoduo' END,
       '药房' || i, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199)
INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, profile_name,
                               login_status, verification_state, adapter_state, enabled, created_at, updated_at)
SELECT printf('account-%03d', i), printf('store-%02d', i % 50), s.platform, '账号' || i, 'ref-' || i,
       'profile-' || i, '店员' || i,
       CASE i % 3 WHEN 0 THEN 'LOGGED_IN' WHEN 1 THEN 'EXPIRED' ELSE 'LOGGED_OUT' END,
       CASE i % 4 WHEN 0 THEN 'VERIFIED' WHEN 1 THEN 'FAILED' ELSE 'UNVERIFIED' END, 'NOT_INSTALLED', 1,
       strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds'), '2026-01-01T00:00:00.000Z'
FROM n JOIN stores s ON s.id = printf('store-%02d', i % 50);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, account_id, payload_json, requested_by,
                            created_at, updated_at)
SELECT printf('task-%05d', i),
       CASE i % 4 WHEN 0 THEN 'INVENTORY_ADJUST' WHEN 1 THEN 'ADDRESS_CHANGE' WHEN 2 THEN 'REFUND' ELSE 'PRODUCT_LISTING' END,
       CASE i % 3 WHEN 0 THEN 'PENDING_APPROVAL' WHEN 1 THEN 'APPROVED' ELSE 'SUCCEEDED' END,
       CASE i % 3 WHEN 0 THEN 'LOW' WHEN 1 THEN 'MEDIUM' ELSE 'HIGH' END,
       printf('store-%02d', i % 50), printf('account-%03d', i % 200),
       '{"order_id":"order-' || i || '","product_title":"商品' || i || '","customer_name":"买家' || i ||
       '","amount":' || (i % 300) || ',"reason":"买家申请修改"}',
       'operator', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds') FROM n;
COMMIT;)";

// One filled application in a temporary folder; the first poll has created
// the channels, so every measured one finds them.
class Shop {
 public:
  Shop() : folder_(make_temp_folder()) {
    auto paths = lumora::platform::resolve_app_paths_for_home(folder_);
    if (!paths) std::abort();
    auto opened = lumora::app::open_application(*paths);
    if (!opened) std::abort();
    opened_.emplace(std::move(*opened));
    auto connection = lumora::db::open_database(state().db_path());
    if (!connection || !lumora::db::run_sql_batch(*connection, kFillSql)) std::abort();
    connection_.emplace(std::move(*connection));
    auto first = lumora::app::full_poll_answer(state(), *connection_);
    if (!first) std::abort();
    answer_bytes_ = first->size();
  }
  ~Shop() {
    connection_.reset();
    opened_.reset();
    std::filesystem::remove_all(folder_);
  }
  Shop(const Shop&) = delete;
  Shop& operator=(const Shop&) = delete;

  lumora::command::AppState& state() { return *opened_->state; }
  lumora::db::DbConnection& connection() { return *connection_; }
  std::size_t answer_bytes() const { return answer_bytes_; }

  // The sizes the answer carries, as a check that the fixture is what it says.
  void count(benchmark::State& bench) {
    auto answer = lumora::app::full_poll_answer(state(), *connection_);
    if (!answer) std::abort();
    auto value = lumora::json::from_text<lumora::json::Value>(*answer);
    if (!value) std::abort();
    const lumora::json::Value* operations = value->find("operations");
    const lumora::json::Value* app = value->find("app");
    if (operations == nullptr || app == nullptr) std::abort();
    const lumora::json::Value* channels = operations->find("approval_channels");
    const lumora::json::Value* tasks = app->find("workflow_tasks");
    if (channels == nullptr || tasks == nullptr) std::abort();
    bench.counters["answer_mb"] = static_cast<double>(answer->size()) / 1e6;
    bench.counters["channels"] = static_cast<double>(channels->as_array().size());
    bench.counters["tasks"] = static_cast<double>(tasks->as_array().size());
  }

 private:
  std::filesystem::path folder_;
  std::optional<lumora::app::OpenedApplication> opened_;
  std::optional<lumora::db::DbConnection> connection_;
  std::size_t answer_bytes_ = 0;
};

Shop& shop() {
  static Shop instance;
  return instance;
}

// The first poll of a running program: a new cache, its own connection.
void BM_PollAnswerFirstPoll(benchmark::State& state) {
  Shop& filled = shop();
  auto inputs = lumora::app::current_poll_inputs(filled.state());
  if (!inputs) std::abort();
  for (auto _ : state) {
    lumora::app::PollCache cache;
    auto outcome = cache.poll(filled.state().db_path(), *inputs, std::nullopt);
    if (!outcome || !outcome->text) {
      state.SkipWithError(outcome ? "no answer" : outcome.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(outcome->text->data());
  }
  filled.count(state);
}

// The answer built in full, in one read transaction on a kept connection.
void BM_PollAnswerFullBuild(benchmark::State& state) {
  Shop& filled = shop();
  for (auto _ : state) {
    auto answer = lumora::app::full_poll_answer(filled.state(), filled.connection());
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer->data());
  }
}

// A poll of the running program after one task moved: the tasks section and
// the operations snapshot are built again.
void BM_PollAfterTaskChange(benchmark::State& state) {
  Shop& filled = shop();
  lumora::app::DesktopAnswers answers;
  lumora::command::CommandContext context(filled.state().paths(), &filled.state(), nullptr, &answers);
  if (!lumora::sessions::poll_platform_sessions(context, std::nullopt)) std::abort();
  std::int64_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string update = "UPDATE workflow_tasks SET updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', '2026-02-01', '+" +
                               std::to_string(++step) + " seconds') WHERE id = 'task-00042'";
    if (!lumora::db::run_sql_batch(filled.connection(), update)) std::abort();
    state.ResumeTiming();
    auto answer = lumora::sessions::poll_platform_sessions(context, std::nullopt);
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer->text.data());
  }
}

// The poll command when nothing changed, answered from the kept sections
// (without a revision the whole answer is still assembled and copied).
void BM_PollFromKeptSections(benchmark::State& state) {
  Shop& filled = shop();
  lumora::app::DesktopAnswers answers;
  lumora::command::CommandContext context(filled.state().paths(), &filled.state(), nullptr, &answers);
  if (!lumora::sessions::poll_platform_sessions(context, std::nullopt)) std::abort();
  for (auto _ : state) {
    auto answer = lumora::sessions::poll_platform_sessions(context, std::nullopt);
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer->text.data());
  }
}

BENCHMARK(BM_PollAnswerFirstPoll)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PollAnswerFullBuild)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PollAfterTaskChange)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PollFromKeptSections)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
