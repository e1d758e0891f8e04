// Writing a full-sized analysis result and reading it back, as the task
// store and the task list do for every task (goal: median ≤ 0.2 ms each way
// on one core; run with `taskset -c 0`). `text_bytes` is the written size.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json/json.h"
#include "product_engine/product_analysis_result.h"
#include "product_engine/rich_analysis.h"

namespace {

using lumora::product_engine::ProductAnalysisResult;

void BM_WriteRichAnalysis(benchmark::State& state) {
  const ProductAnalysisResult analysis = lumora::product_engine::testing::rich_analysis();
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = lumora::json::to_text(analysis);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(size);
}

void BM_ReadRichAnalysisFromText(benchmark::State& state) {
  const std::string text = lumora::json::to_text(lumora::product_engine::testing::rich_analysis());
  for (auto _ : state) {
    auto read = lumora::json::from_text<ProductAnalysisResult>(text);
    if (!read) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

// The confirmation's path: the analysis arrives as a parsed value.
void BM_ReadRichAnalysisFromValue(benchmark::State& state) {
  const auto value = *lumora::json::parse(lumora::json::to_text(lumora::product_engine::testing::rich_analysis()));
  for (auto _ : state) {
    auto read = lumora::json::from_value<ProductAnalysisResult>(value);
    if (!read) state.SkipWithError(read.error().text().c_str());
    benchmark::DoNotOptimize(read);
  }
}

BENCHMARK(BM_WriteRichAnalysis)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadRichAnalysisFromText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadRichAnalysisFromValue)->Unit(benchmark::kMicrosecond);

}  // namespace
