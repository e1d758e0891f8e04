// The knowledge list of one reply as an incoming buyer message builds it:
// `load_confirmed_product_knowledge_entries` for a store of 2,000 enabled
// products, each with a confirmed knowledge sheet of 10 items, and 500 store
// knowledge entries, asked for one product's title on a kept connection.
// Reports the median and 95th percentile of single calls (goal: P95 ≤ 2 ms on
// one core: run it with `taskset -c 0`), with the product title index and,
// for comparison, without it (every product of the store is then trimmed and
// compared), and the store's knowledge alone as the baseline; and a product
// whose sheet of 50,000 items was imported in bulk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/connection.h"
#include "db/init_database.h"
#include "product_knowledge/confirmed_product_knowledge.h"
#include "temp_folder.h"

namespace {

using namespace lumora;

constexpr int kProducts = 2000;
constexpr int kItemsPerSheet = 10;
constexpr int kStoreKnowledge = 500;

// Products 商品1 … 商品2000 of store s1 (the title stored with a space on
// either side, as pasted titles often are), one confirmed sheet each with ten
// items of the eight labelled types and the picture hint, and the store's own
// knowledge entries. Another store sells the same titles.
constexpr std::string_view kSeedSql = R"sql(
INSERT INTO stores (id, name, platform, created_at, updated_at) VALUES
  ('s1', '测试店', 'taobao', 't', 't'), ('s2', '隔壁店', 'taobao', 't', 't');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {products})
INSERT INTO products (id, store_id, platform_product_id, title, category, enabled, created_at, updated_at)
SELECT 'p-' || i, 's1', 'pp-' || i, ' 商品' || i || ' ', '通用', 1, 't',
       printf('2026-01-01T00:%02d:%02d+00:00', i / 60 % 60, i % 60)
FROM n
UNION ALL
SELECT 'q-' || i, 's2', 'qq-' || i, '商品' || i, '通用', 1, 't', 't' FROM n;
INSERT INTO product_knowledge (id, product_id, name, analysis_status, human_confirmed, created_at, updated_at)
SELECT 'k-' || id, id, trim(title), 'confirmed', 1, 't', 't' FROM products;
WITH RECURSIVE m(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM m WHERE j < {items})
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source)
SELECT k.id || '-item-' || m.j, k.id,
       CASE m.j % 9 WHEN 0 THEN 'feature' WHEN 1 THEN 'usage' WHEN 2 THEN 'specification' WHEN 3 THEN 'selling_point'
                    WHEN 4 THEN 'faq' WHEN 5 THEN 'warning' WHEN 6 THEN 'audience' WHEN 7 THEN 'customer_reply'
                    ELSE 'image_suggestion' END,
       k.name || '的第' || m.j || '条已确认事实，内容长度与真实资料相近，包含规格、用法与售后说明。',
       1.0, 'human_confirmed'
FROM product_knowledge k CROSS JOIN m;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {knowledge})
INSERT INTO knowledge (id, store_id, knowledge_type, product_id, product_title, title, question, answer,
                       store_ids_json, created_at, updated_at)
SELECT 'kn-' || i, 's1', CASE WHEN i % 5 = 0 THEN 'PRODUCT' ELSE 'FREEFORM' END,
       CASE WHEN i % 5 = 0 THEN 'p-' || i ELSE '' END, CASE WHEN i % 5 = 0 THEN '商品' || i ELSE '' END,
       '问题' || i, '商品' || i || '怎么样', '第' || i || '条店铺知识的回答。', '["s1"]', 't',
       printf('2026-01-01T00:00:%03d+00:00', i)
FROM n;
)sql";

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::ranges::sort(micros);
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

// A database of the setup above in a fresh folder; without the product title
// index when `title_index` is false. Empty after an error, given to `state`.
struct SeededDatabase {
  std::filesystem::path folder;
  std::optional<db::DbConnection> connection;

  SeededDatabase(benchmark::State& state, bool title_index) : folder(bench::make_temp_folder()) {
    const std::filesystem::path path = folder / "bench.sqlite3";
    if (auto status = db::init_database(path); !status) {
      state.SkipWithError(status.error().c_str());
      return;
    }
    auto opened = db::open_database(path);
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      return;
    }
    std::string batch = "BEGIN;\n" +
                        fmt::format(fmt::runtime(kSeedSql), fmt::arg("products", kProducts),
                                    fmt::arg("items", kItemsPerSheet), fmt::arg("knowledge", kStoreKnowledge)) +
                        "COMMIT;\n";
    if (!title_index) batch += "DROP INDEX idx_products_store_title;\n";
    batch += "ANALYZE;\n";
    if (auto seeded = db::run_sql_batch(*opened, batch); !seeded) {
      state.SkipWithError(db::db_error_text(seeded.error()).c_str());
      return;
    }
    connection = std::move(*opened);
  }
  ~SeededDatabase() {
    connection.reset();
    std::filesystem::remove_all(folder);
  }
  SeededDatabase(const SeededDatabase&) = delete;
  SeededDatabase& operator=(const SeededDatabase&) = delete;
};

// Runs the call for each title in turn, timing every call on its own.
void time_calls(benchmark::State& state, db::DbConnection& connection,
                const std::vector<std::optional<std::string>>& titles) {
  std::size_t next = 0;
  std::size_t entries = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const std::optional<std::string>& title = titles[next++ % titles.size()];
    const auto start = std::chrono::steady_clock::now();
    auto loaded = product_knowledge::load_confirmed_product_knowledge_entries(connection, "s1", title);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!loaded) {
      state.SkipWithError(loaded.error().c_str());
      return;
    }
    entries = loaded->size();
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["entries"] = static_cast<double>(entries);
  report_percentiles(state, micros);
}

// Argument 1 keeps the product title index, 0 drops it first. Expected
// entries: the 500 store entries and the product's 10 items less its one
// picture hint.
void BM_ConfirmedKnowledgePerMessage(benchmark::State& state) {
  SeededDatabase database(state, state.range(0) == 1);
  if (!database.connection) return;
  // Buyers look at products all over the list; the titles arrive untrimmed.
  std::vector<std::optional<std::string>> titles;
  for (int i = 1; i <= kProducts; i += 97) titles.emplace_back("　商品" + std::to_string(i) + " ");
  time_calls(state, *database.connection, titles);
}
BENCHMARK(BM_ConfirmedKnowledgePerMessage)->ArgName("title_index")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)
    ->Iterations(500);

// A product whose sheet was imported in bulk: 50,000 confirmed items, all
// distinct, every one of them an entry of each reply about the product (the
// repeats of an item are looked up for each, once per item).
constexpr int kBulkItems = 50000;
constexpr std::string_view kBulkSheetSql = R"sql(
INSERT INTO products (id, store_id, platform_product_id, title, category, enabled, created_at, updated_at)
  VALUES ('p-bulk', 's1', 'pp-bulk', '整箱商品', '通用', 1, 't', 't');
INSERT INTO product_knowledge (id, product_id, name, analysis_status, human_confirmed, created_at, updated_at)
  VALUES ('k-bulk', 'p-bulk', '整箱商品', 'confirmed', 1, 't', 't');
WITH RECURSIVE m(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM m WHERE j < {items})
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source)
SELECT 'k-bulk-item-' || m.j, 'k-bulk', 'specification', '规格' || m.j || '：每箱' || m.j || '件', 1.0,
       'human_confirmed' FROM m;
)sql";

void BM_ConfirmedKnowledgeOfABulkImport(benchmark::State& state) {
  SeededDatabase database(state, true);
  if (!database.connection) return;
  const std::string batch = "BEGIN;\n" + fmt::format(fmt::runtime(kBulkSheetSql), fmt::arg("items", kBulkItems)) +
                            "COMMIT;\nANALYZE;\n";
  if (auto seeded = db::run_sql_batch(*database.connection, batch); !seeded) {
    state.SkipWithError(db::db_error_text(seeded.error()).c_str());
    return;
  }
  time_calls(state, *database.connection, {std::string("整箱商品")});
}
BENCHMARK(BM_ConfirmedKnowledgeOfABulkImport)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same call for a conversation with no product: the store's own
// knowledge alone, what the product facts are added to.
void BM_StoreKnowledgeOnly(benchmark::State& state) {
  SeededDatabase database(state, true);
  if (!database.connection) return;
  time_calls(state, *database.connection, {std::nullopt});
}
BENCHMARK(BM_StoreKnowledgeOnly)->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace
