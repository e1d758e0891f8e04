// The operations view's load as the front end calls it (bootstrap_operations:
// open, audit event, the whole snapshot, its JSON answer) on a large shop:
// 50 stores, 200 accounts, 10,000 products with one stock row each and 2,000
// workflow tasks. Goal: median ≤ 150 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/application.h"
#include "app/program_answers.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "db/connection.h"
#include "operations/bootstrap_operations.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;

// The inserts run in dependency order inside one transaction: accounts join stores to copy their
// platform, and stock rows and tasks name ids made earlier. Rows are derived from i, so each fill
// is identical. Since 7919 shares no factor with 10000, (i * 7919) % 10000 visits each product
// exactly once but out of order: i = 2 gives 15838 % 10000, product-05838. A task's store and
// account agree because 200 is a multiple of 50: task 263 gets store-13 and account-063, whose own
// store is 63 % 50 = 13. Status and risk both follow i % 3, so the 667 pending tasks are all LOW.
constexpr std::string_view kFillSql = R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49)
INSERT INTO stores (id, platform, name, created_at, updated_at)
SELECT printf('store-%02d', i),
       CASE i % 5 WHEN 0 THEN 'meituan' WHEN 1 THEN 'jd' WHEN 2 THEN 'taobao' WHEN 3 THEN 'pinduoduo' ELSE 'douyin' END,
       '药房' || i, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199)
INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, profile_name,
                               login_status, verification_state, adapter_state, enabled, created_at, updated_at)
SELECT printf('account-%03d', i), printf('store-%02d', i % 50), s.platform, '账号' || i,
       CASE WHEN i % 3 = 0 THEN '' ELSE 'ref-' || i END, 'profile-' || i, CASE WHEN i % 4 = 0 THEN ' ' ELSE '店员' || i END,
       CASE i % 3 WHEN 0 THEN 'LOGGED_IN' WHEN 1 THEN 'EXPIRED' ELSE 'LOGGED_OUT' END,
       CASE i % 4 WHEN 0 THEN 'VERIFIED' WHEN 1 THEN 'FAILED' ELSE 'UNVERIFIED' END, 'NOT_INSTALLED',
       CASE WHEN i % 10 = 9 THEN 0 ELSE 1 END,
       strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds'), '2026-01-01T00:00:00.000Z'
FROM n JOIN stores s ON s.id = printf('store-%02d', i % 50);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
INSERT INTO products (id, store_id, platform_product_id, sku, title, category, price, desired_listing_status,
                      platform_actual_status, sync_status, auto_publish, created_at, updated_at)
SELECT printf('product-%05d', i), printf('store-%02d', i % 50), 'pp-' || i, 'SKU-' || i, '商品' || i || ' 布洛芬缓释胶囊',
       '药品', 12.5 + i % 100, CASE i % 3 WHEN 0 THEN 'LISTED' WHEN 1 THEN 'UNLISTED' ELSE 'UNKNOWN' END, 'UNKNOWN',
       CASE i % 4 WHEN 0 THEN 'SYNCED' WHEN 1 THEN 'CONFLICT' WHEN 2 THEN 'PENDING' ELSE 'LOCAL_ONLY' END, i % 2,
       '2026-01-01T00:00:00.000Z', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at)
SELECT printf('inventory-%05d', i), printf('product-%05d', (i * 7919) % 10000), 'DEFAULT', 100 + i % 50, i % 20,
       i % 30, strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (i % 5000) || ' seconds') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, account_id, payload_json, requested_by,
                            created_at, updated_at)
SELECT printf('task-%04d', i),
       CASE i % 4 WHEN 0 THEN 'INVENTORY_ADJUST' WHEN 1 THEN 'ADDRESS_CHANGE' WHEN 2 THEN 'REFUND' ELSE 'PRODUCT_LISTING' END,
       CASE i % 3 WHEN 0 THEN 'PENDING_APPROVAL' WHEN 1 THEN 'APPROVED' ELSE 'SUCCEEDED' END,
       CASE i % 3 WHEN 0 THEN 'LOW' WHEN 1 THEN 'MEDIUM' ELSE 'HIGH' END,
       printf('store-%02d', i % 50), printf('account-%03d', i % 200),
       '{"order_id":"order-' || i || '","product_title":"商品' || i || '","customer_name":"买家' || i ||
       '","amount":' || (i % 300) || ',"reason":"买家申请修改"}',
       'operator', strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds') FROM n;
COMMIT;)";

// Opening, filling and the first load happen before the loop and stay out of the measured time. A
// failure there aborts the process, while a failure inside the loop is reported through the
// benchmark state.
void BM_BootstrapOperations(benchmark::State& state) {
  const std::filesystem::path folder = make_temp_folder();
  {
    // The inner block holds everything that uses the home, so the application and its state are
    // destroyed before the folder is deleted below.
    auto paths = lumora::platform::resolve_app_paths_for_home(folder);
    if (!paths) std::abort();
    auto opened = lumora::app::open_application(*paths);
    if (!opened) std::abort();
    {
      // The fill comes after open_application because its inserts need the tables to exist. Its
      // connection has its own scope and is gone before the first load.
      auto connection = lumora::db::open_database(opened->state->db_path());
      if (!connection || !lumora::db::run_sql_batch(*connection, kFillSql)) std::abort();
    }
    // The context keeps pointers to the state and to this object, so both are declared before it
    // and outlive it.
    lumora::app::DesktopAnswers answers;
    lumora::command::CommandContext context(opened->state->paths(), opened->state.get(), nullptr, &answers);
    // The first load creates the approval channels of the accounts; every
    // later one finds them.
    if (!lumora::operations::bootstrap_operations(context)) std::abort();

    // These outlive the loop to carry the last successful load's sizes to the counters, and stay 0
    // if the first timed load fails.
    std::size_t bytes = 0;
    std::size_t approvals = 0, channels = 0, inventory = 0, accounts = 0;
    for (auto _ : state) {
      auto snapshot = lumora::operations::bootstrap_operations(context);
      if (!snapshot) {
        // The library requires leaving the loop after SkipWithError; break rather than return lets
        // the folder removal at the end still run.
        state.SkipWithError(snapshot.error().c_str());
        break;
      }
      // Turning the snapshot into text is timed too, because the front end waits for it as part of
      // the answer.
      std::string answer = lumora::json::to_text(*snapshot);
      bytes = answer.size();
      approvals = snapshot->approvals.size();
      channels = snapshot->approval_channels.size();
      inventory = snapshot->inventory.size();
      accounts = snapshot->accounts.size();
      benchmark::DoNotOptimize(answer);
    }
    // Megabytes here are decimal: 2,500,000 bytes show as 2.5. The row counts beside it show how
    // much data the timed load really returned.
    state.counters["answer_mb"] = static_cast<double>(bytes) / 1e6;
    state.counters["accounts"] = static_cast<double>(accounts);
    state.counters["approvals"] = static_cast<double>(approvals);
    state.counters["channels"] = static_cast<double>(channels);
    state.counters["inventory"] = static_cast<double>(inventory);
  }
  std::filesystem::remove_all(folder);
}

// Each repetition calls the function anew, with its own folder and fill. Only aggregates over the
// five are printed, among them the median that the goal refers to.
BENCHMARK(BM_BootstrapOperations)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
