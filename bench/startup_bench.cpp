// Start-up and bridge costs of the desktop program: from process start to
// the front end's first command answer, and one bridge call's round trip.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "support/desktop_program.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;

void BM_StartToFirstAnswer(benchmark::State& state) {
  for (auto _ : state) {
    auto home = make_temp_folder();
    {
      lumora::testing::DesktopProgram program(home);
      if (auto attached = program.attach(); !attached) state.SkipWithError(attached.error().c_str());
      auto answer = program.evaluate("window.__LUMORA_IPC__.invoke('bootstrap').then(() => 1)");
      if (!answer) state.SkipWithError(answer.error().c_str());
    }
    std::filesystem::remove_all(home);
  }
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  auto home = make_temp_folder();
  {
    lumora::testing::DesktopProgram program(home);
    if (auto attached = program.attach(); !attached) state.SkipWithError(attached.error().c_str());
    for (auto _ : state) {
      auto answer = program.evaluate(
          "(async () => { const t = performance.now(); await window.__LUMORA_IPC__.invoke('Bootstrap').catch(() => 0);"
          " return performance.now() - t; })()");
      if (!answer) state.SkipWithError(answer.error().c_str());
      else state.counters["in_page_ms"] = *answer->number_if();
    }
  }
  std::filesystem::remove_all(home);
}

// Each start is a whole program with its browser: a few runs, median reported.
BENCHMARK(BM_StartToFirstAnswer)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeRoundTrip)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
