// The model centre's view on a home that has been answering buyers for a
// while: 50 relays with a model each and 20,000 call records, written as the
// gateway writes them: the protocol's text as provider and the relay that
// served as provider_profile_id, 18,000 over the last two days; 2,000 older
// ones name no relay, as records from before that column do. The view (and
// the customer-reply route read from it) counts each profile's calls today
// and finds its newest ones.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "ai_model_center/model_center_store.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "temp_folder.h"

namespace {

constexpr std::string_view kSeedSql = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO ai_provider_profiles (id, display_name, protocol, base_url, description, built_in, enabled,
                                  created_at, updated_at)
SELECT 'relay-' || i, '中转 ' || i, 'openai_compatible', 'https://relay' || i || '.test/v1', '', 0, 1,
       '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z' FROM n;
INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, description, capabilities_json, enabled,
                               health_state, created_at, updated_at)
SELECT 'model-' || substr(id, 7), id, 'model-a', display_name || ' 模型', '', '["text"]', 1, 'healthy', created_at,
       updated_at FROM ai_provider_profiles WHERE id LIKE 'relay-%';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 18000)
INSERT INTO ai_model_call_records (id, request_id, provider, model, operation, status, created_at,
                                   provider_profile_id)
SELECT 'call-' || i, 'request-' || i, 'openai_compatible', 'model-a', 'customer_incoming',
       CASE WHEN i % 7 = 0 THEN 'failed' ELSE 'success' END,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (i % 3000) || ' minutes'), 'relay-' || (i % 50 + 1) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO ai_model_call_records (id, request_id, provider, model, operation, status, created_at)
SELECT 'old-call-' || i, 'old-request-' || i, 'openai_compatible', 'model-a', 'customer_incoming', 'success',
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-3 days', '-' || (i % 3000) || ' minutes') FROM n;
)sql";

void BM_ModelCenterView(benchmark::State& state) {
  const std::filesystem::path folder = lumora::bench::make_temp_folder();
  auto connection = lumora::db::open_current_database(folder / "home.sqlite3");
  if (!connection || !lumora::db::run_sql_batch(*connection, kSeedSql)) std::abort();
  const lumora::ai_model_center::KeyEntryNames keys;
  for (auto _ : state) {
    auto view = lumora::ai_model_center::query_model_center(*connection, keys);
    if (!view || view->models.size() != 50) std::abort();
    benchmark::DoNotOptimize(view);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ModelCenterView)->Unit(benchmark::kMillisecond);

}  // namespace
