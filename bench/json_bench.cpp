// Reading and writing a large list of records, the shape of a big snapshot.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/json/json.h"

namespace {

// The members mix text, an optional, an integer, a floating-point number, a flag and a list, so
// one record exercises several kinds of conversion.
struct Row {
  std::string id;
  std::string store_id;
  std::string customer_name;
  std::string last_message;
  std::string status;
  std::optional<std::string> external_id;
  std::int64_t unread_count = 0;
  double confidence = 0;
  bool reviewed = false;
  std::vector<std::string> tags;
  // The unnamed pointer is never read. Its type lets argument-dependent lookup find this friend
  // for Row.
  friend constexpr auto json_record(const Row*) {
    using namespace lumora::json;
    return record<Row>("Row", field("id", &Row::id), field("store_id", &Row::store_id),
                       field("customer_name", &Row::customer_name), field("last_message", &Row::last_message),
                       field("status", &Row::status), field("external_id", &Row::external_id),
                       field("unread_count", &Row::unread_count), field("confidence", &Row::confidence),
                       field("reviewed", &Row::reviewed), defaulted("tags", &Row::tags));
  }
};

// Values depend only on the row number, so equal counts give equal data. Row 7 gets store "0",
// external id "ext-7", 2 unread, confidence 0.57 and reviewed false.
std::vector<Row> make_rows(int count) {
  std::vector<Row> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    // The values are matched to Row's members by position, so reordering the members means
    // reordering this list. Odd rows have an external id and even rows have none.
    rows.push_back(Row{"conversation-" + std::to_string(i), std::to_string(i % 7), "买家" + std::to_string(i),
                       "请问这款什么时候发货？\n谢谢", "AI_REPLIED",
                       i % 2 ? std::optional<std::string>("ext-" + std::to_string(i)) : std::nullopt, i % 5,
                       0.5 + (i % 50) / 100.0, i % 3 == 0, {"售前", "物流"}});
  }
  return rows;
}

// The rows are built before the loop, so only the writing is timed, along with freeing each text.
void BM_WriteRecords(benchmark::State& state) {
  auto rows = make_rows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto text = lumora::json::to_text(rows);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Goes from text straight to records. Freeing the 10000 rows at the end of an iteration falls
// inside the timed loop.
void BM_ReadRecordsFromText(benchmark::State& state) {
  auto text = lumora::json::to_text(make_rows(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto rows = lumora::json::from_text<std::vector<Row>>(text);
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The text is parsed once beforehand, which leaves only the step from JSON value to records in the
// loop.
void BM_ReadRecordsFromValue(benchmark::State& state) {
  auto value = *lumora::json::parse(lumora::json::to_text(make_rows(static_cast<int>(state.range(0)))));
  for (auto _ : state) {
    auto rows = lumora::json::from_value<std::vector<Row>>(value);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Times the parse that BM_ReadRecordsFromValue leaves out, so the two together can be set against
// the direct read.
void BM_ParseFreeValue(benchmark::State& state) {
  auto text = lumora::json::to_text(make_rows(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto value = lumora::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// All four use the same row count, so their times can be compared directly.
BENCHMARK(BM_WriteRecords)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordsFromText)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordsFromValue)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFreeValue)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
