// The product-engine commands as the image studio calls them, on a home
// opened as the program opens it (no process start): a text-only analysis
// (a new one each time: every input differs), a confirmation with a changed
// homepage, and the task list over 1,000 tasks of full-sized results with
// its JSON answer. Reports p50_us and p95_us; goals: analysis and
// confirmation median ≤ 20 ms, the list of 1,000 tasks ≤ 300 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/application.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "product_engine/product_engine_commands.h"
#include "product_engine/product_task_store.h"
#include "product_engine/rich_analysis.h"
#include "opened_home.h"

namespace {

using namespace lumora;
using Clock = std::chrono::steady_clock;

using bench::check;
using BenchHome = bench::OpenedHome;

// Only the number varies, in the product id, the name and the model line, so each `i` gives a
// distinct input of the same shape and nearly the same length.
product_engine::ProductAnalysisInput text_input(int i) {
  product_engine::ProductAnalysisInput input;
  input.product_id = "product-" + std::to_string(i);
  input.product_name = "不锈钢保温杯 " + std::to_string(i);
  input.category = "家居 饮水";
  input.raw_content = "品牌：象牌\n型号：TC-" + std::to_string(i) +
                      "\n材质：304 不锈钢\n功能：保温 12 小时\n使用方法：开盖即饮\n适用人群：上班族\n"
                      "卖点：一键开盖；亮点：防漏设计\n注意：勿放入微波炉\n规格：500ml";
  return input;
}

// Sorts the caller's samples in place, so their time order is lost. The index is taken without
// interpolation: 300 samples give micros[150] and micros[285], while 20 give micros[10] and
// micros[19], the slowest one.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::ranges::sort(micros);
  // Must come before the indexing: with no samples, `size() - 1` would wrap round and the reads
  // would fall outside the vector.
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

void BM_AnalyzeTextOnlyCommand(benchmark::State& state) {
  BenchHome home;
  auto context = home.context();
  std::vector<double> micros;
  int i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto task = product_engine::analyze_product_engine(context, text_input(i++));
    check(task.has_value(), "analyze");
    // Writing the JSON answer is inside the timed span, so the percentiles cover the command and
    // its answer together.
    benchmark::DoNotOptimize(json::to_text(*task));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_AnalyzeTextOnlyCommand)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ConfirmCommand(benchmark::State& state) {
  // Equal to the 300 iterations registered below, so each timed confirmation takes a task not yet
  // confirmed in this run. With more iterations the modulo would start again at the first task and
  // confirm it a second time.
  constexpr int kTasks = 300;
  BenchHome home;
  auto context = home.context();
  std::vector<product_engine::ProductAnalysisConfirmInput> inputs;
  for (int i = 0; i < kTasks; ++i) {
    auto task = product_engine::analyze_product_engine(context, text_input(i));
    check(task.has_value() && task->result.has_value(), "analyze");
    // The analysis is copied out of the task, then edited, so what is confirmed differs from the
    // stored result. The check above must pass first, since `result` is optional and is
    // dereferenced here.
    product_engine::ProductAnalysisConfirmInput input{task->id, *task->result, "首页主卖点改写"};
    input.analysis.homepage.main_selling_point = "运营改写的卖点 " + std::to_string(i);
    input.analysis.function = "保温 24 小时";
    inputs.push_back(std::move(input));
  }
  std::vector<double> micros;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto task = product_engine::confirm_product_engine(context, inputs[next++ % inputs.size()]);
    check(task.has_value(), "confirm");
    benchmark::DoNotOptimize(json::to_text(*task));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_ConfirmCommand)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ListThousandRichTasks(benchmark::State& state) {
  BenchHome home;
  {
    // Used only to fill the home: the enclosing block destroys this connection before the command
    // context is made and the timing starts.
    auto connection = db::open_database(home.opened.state->db_path());
    check(connection.has_value(), "open");
    const product_engine::ProductAnalysisResult rich = product_engine::testing::rich_analysis();
    for (int i = 0; i < 1000; ++i) {
      product_engine::ProductAnalysisTask task;
      // Starting at 100000 keeps every id at six digits (100000 to 100999), so text order and
      // number order agree.
      task.id = "product-task-" + std::to_string(100000 + i);
      task.product_id = "product-" + std::to_string(i);
      task.task_type = "product_analysis";
      task.status = product_engine::ProductEngineStatus::kWaitingConfirm;
      task.input_source = "FORM";
      task.input_hash = std::to_string(i);
      task.result = rich;
      // The copied result carries the sample's id, so it is replaced to match the task that owns
      // it.
      task.result->id = task.id;
      // The seconds run from 10 to 59 and need no zero padding: i = 49 gives 59 and i = 50 gives
      // 10 again, so 20 tasks share each timestamp.
      task.created_at = task.updated_at = "2026-01-01T00:00:" + std::to_string(10 + i % 50) + "+00:00";
      check(product_engine::save_product_task(*connection, task).has_value(), "save");
    }
  }
  auto context = home.context();
  std::vector<double> micros;
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto tasks = product_engine::get_product_engine_tasks_command(context);
    // The exact count ensures that a shortened list is not timed as if it were the full one.
    check(tasks.has_value() && tasks->size() == 1000, "list");
    answer_bytes = json::to_text(*tasks).size();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  report_percentiles(state, micros);
}
BENCHMARK(BM_ListThousandRichTasks)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
