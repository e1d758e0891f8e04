// Building the application snapshot on large stores of conversations,
// messages and audit rows: the cost of bootstrap and of every command that
// returns the snapshot.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/app_snapshot.h"
#include "db/init_database.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;

// A database with `conversations` conversations of `messages` messages each
// over 10 stores, and `audit_rows` audit events.
void fill(lumora::db::DbConnection& connection, int conversations, int messages, int audit_rows) {
  auto sql = fmt::format(R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9)
INSERT INTO stores (id, platform, name, created_at, updated_at)
SELECT printf('%03d', i + 1), '美团', '店铺' || i, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1)
INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, last_message, last_activity, created_at)
SELECT 'conversation-' || i, printf('%03d', i % 10 + 1), '买家' || i, 'ref-' || i,
       CASE WHEN i % 7 = 0 THEN 'HUMAN' ELSE 'AUTO' END, '请问什么时候发货',
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes'), '2026-01-01T00:00:00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} * {1} - 1)
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
SELECT 'message-' || i, 'conversation-' || (i % {0}),
       CASE WHEN i % 2 = 0 THEN 'INBOUND' ELSE 'OUTBOUND' END, '买家', '这款什么时候发货？谢谢',
       CASE WHEN i % 11 = 0 THEN 'DRAFT' ELSE 'SENT' END, 'AI', 0.8,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' seconds') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {2} - 1)
INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at)
SELECT 'message.incoming_processed', 'conversation', 'conversation-' || (i % {0}),
       '{{"decision":"AUTO_SENT","confidence":0.9}}', '2026-01-01T00:00:00.000Z' FROM n;
COMMIT;)",
                         conversations, messages, audit_rows);
  if (auto done = lumora::db::run_sql_batch(connection, sql); !done) std::abort();
}

void BM_QueryAppSnapshot(benchmark::State& state) {
  auto folder = make_temp_folder();
  auto path = folder / "kestrelon.sqlite3";
  if (!lumora::db::init_database(path)) std::abort();
  auto connection = lumora::db::open_database(path);
  fill(*connection, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
       static_cast<int>(state.range(2)));
  for (auto _ : state) {
    auto snapshot = lumora::app::query_app_snapshot(*connection, false, false, {});
    if (!snapshot) state.SkipWithError(snapshot.error().c_str());
    benchmark::DoNotOptimize(snapshot);
  }
  std::filesystem::remove_all(folder);
}

void BM_WriteAppSnapshot(benchmark::State& state) {
  auto folder = make_temp_folder();
  auto path = folder / "kestrelon.sqlite3";
  if (!lumora::db::init_database(path)) std::abort();
  auto connection = lumora::db::open_database(path);
  fill(*connection, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
       static_cast<int>(state.range(2)));
  auto snapshot = lumora::app::query_app_snapshot(*connection, false, false, {});
  for (auto _ : state) {
    auto text = lumora::json::to_text(*snapshot);
    benchmark::DoNotOptimize(text);
  }
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_QueryAppSnapshot)->Args({1000, 50, 1000})->Args({10000, 20, 1000000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAppSnapshot)->Args({1000, 50, 1000})->Args({10000, 20, 1000000})->Unit(benchmark::kMillisecond);

}  // namespace
