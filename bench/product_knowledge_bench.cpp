// Listing the product knowledge sheets as the knowledge view does on every
// open and after every change: 500 sheets of 10 analysed items each (every
// other one confirmed by a person), read with their items (one item query per
// sheet) and written as the command's JSON answer. Reports p50_us and p95_us
// of single listings, on a kept connection (also without writing the
// answer) and with the connection the command opens for itself. Also a
// pasted sheet of 50,000 lines analysed again as the command does it (its
// transaction around the analysis's own savepoint), beside the floor of the
// same rows deleted and inserted through plain SQLite in one transaction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "db/connection.h"
#include "db/transaction_writes.h"
#include "product_knowledge/knowledge_writes.h"
#include "product_knowledge/product_knowledge_record.h"
#include "setup_sql.h"

namespace {

using namespace lumora;

constexpr int kSheets = 500;

using lumora::bench::check;

// Ten lines, one per keyword row and a prescribed rule, each sheet's own.
std::string sheet_text(int i) {
  const std::string n = std::to_string(i);
  return "功能：保湿补水" + n + "\n使用方法：早晚各一次，每次" + n + "滴\n规格：50ml / 瓶\n卖点：温和无刺激，敏感肌可用\n"
         "常见问题：孕妇可以用吗？可以\n注意：避光保存，开封后六个月内用完\n适用人群：干性与混合性肌肤\n"
         "图片：主图展示质地\n价格规则:满199包邮\n发货规则：48 小时内发出";
}

struct BenchHome : bench::FreshDatabase {
  BenchHome() {
    for (int i = 0; i < kSheets; ++i) {
      product_knowledge::ProductKnowledgeInput input;
      input.product_id = "product-" + std::to_string(i);
      input.name = "面霜 " + std::to_string(i);
      input.category = "护肤";
      input.raw_content = sheet_text(i);
      auto stored = product_knowledge::store_analyzed_product_knowledge(connection, input);
      check(stored.has_value() && stored->items.size() == 10, "analyse");
      if (i % 2 != 0) continue;
      product_knowledge::ProductKnowledgeSaveInput save;
      save.id = stored->id;
      for (const auto& item : stored->items) save.items.push_back({item.id, item.item_type, item.content + "。"});
      check(product_knowledge::confirm_product_knowledge(connection, save).has_value(), "confirm");
    }
  }
};

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::ranges::sort(micros);
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

std::size_t list_and_write(db::DbConnection& connection) {
  auto sheets = product_knowledge::get_product_knowledge(connection);
  check(sheets.has_value() && sheets->size() == kSheets, "list");
  return json::to_text(*sheets).size();
}

void BM_GetProductKnowledge500Sheets(benchmark::State& state) {
  BenchHome home;
  std::vector<double> micros;
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    answer_bytes = list_and_write(home.connection);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  report_percentiles(state, micros);
}
BENCHMARK(BM_GetProductKnowledge500Sheets)->Unit(benchmark::kMillisecond)->Iterations(200);

// The reads alone, without writing the answer.
void BM_GetProductKnowledge500SheetsReadOnly(benchmark::State& state) {
  BenchHome home;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto sheets = product_knowledge::get_product_knowledge(home.connection);
    check(sheets.has_value() && sheets->size() == kSheets, "list");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_GetProductKnowledge500SheetsReadOnly)->Unit(benchmark::kMillisecond)->Iterations(200);

// The same as the command runs it: a connection of its own for every call.
void BM_GetProductKnowledge500SheetsOwnConnection(benchmark::State& state) {
  BenchHome home;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto opened = db::open_database(home.path);
    check(opened.has_value(), "open");
    benchmark::DoNotOptimize(list_and_write(*opened));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_GetProductKnowledge500SheetsOwnConnection)->Unit(benchmark::kMillisecond)->Iterations(200);

// 50,000 lines of a sheet pasted in one go, each its own analysed item.
constexpr int kPastedLines = 50'000;

std::string pasted_sheet() {
  std::string text;
  for (int i = 0; i < kPastedLines; ++i) {
    text += "规格" + std::to_string(i) + "：重量" + std::to_string(i) + "克，尺寸" + std::to_string(i) +
            "厘米，适合" + std::to_string(i) + "人使用的茶叶包装说明文字\n";
  }
  return text;
}

product_knowledge::ProductKnowledgeInput pasted_input() {
  product_knowledge::ProductKnowledgeInput input;
  input.id = "pasted";
  input.product_id = "product-pasted";
  input.name = "茶叶";
  input.category = "茶";
  input.raw_content = pasted_sheet();
  return input;
}

void BM_AnalyseAgainAPastedSheetOf50000Lines(benchmark::State& state) {
  BenchHome home;
  const product_knowledge::ProductKnowledgeInput input = pasted_input();
  check(product_knowledge::store_analyzed_product_knowledge(home.connection, input).has_value(), "first analysis");
  for (auto _ : state) {
    auto written = db::write_in_one_transaction(home.connection, [&]() -> Status {
      auto stored = product_knowledge::store_analyzed_product_knowledge(home.connection, input);
      if (!stored) return fail(stored.error());
      check(stored->items.size() == kPastedLines, "items");
      return {};
    });
    check(written.has_value(), "analysis");
  }
}
BENCHMARK(BM_AnalyseAgainAPastedSheetOf50000Lines)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: the same item rows deleted and inserted again in one
// transaction, one statement prepared once, through plain SQLite on the
// program's own schema.
void BM_AnalyseAgainAPastedSheetOf50000LinesFloor(benchmark::State& state) {
  BenchHome home;
  const product_knowledge::ProductKnowledgeInput input = pasted_input();
  auto stored = product_knowledge::store_analyzed_product_knowledge(home.connection, input);
  check(stored.has_value(), "first analysis");
  sqlite3* handle = home.connection.handle();
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(handle,
                           "INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, "
                           "source) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           -1, &insert, nullptr) == SQLITE_OK,
        "prepare");
  for (auto _ : state) {
    check(sqlite3_exec(handle, "BEGIN IMMEDIATE; DELETE FROM product_knowledge_items WHERE knowledge_id = 'pasted'",
                       nullptr, nullptr, nullptr) == SQLITE_OK,
          "delete");
    for (const auto& item : stored->items) {
      sqlite3_bind_text(insert, 1, item.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, item.knowledge_id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, "specification", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, item.content.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 5, item.confidence);
      sqlite3_bind_text(insert, 6, item.source.c_str(), -1, SQLITE_STATIC);
      check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      sqlite3_reset(insert);
    }
    check(sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
  }
  sqlite3_finalize(insert);
}
BENCHMARK(BM_AnalyseAgainAPastedSheetOf50000LinesFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
