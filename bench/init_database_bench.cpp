// The start-up cost of every launch: bringing a new file, and an up-to-date
// file, to the current schema and seeds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/init_database.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;

void BM_InitNewDatabase(benchmark::State& state) {
  auto folder = make_temp_folder();
  int round = 0;
  for (auto _ : state) {
    // A new name each round (new-0.sqlite3, then new-1.sqlite3) gives the timed call a path no
    // earlier round has used; with one fixed path, the second round on would measure the
    // up-to-date case instead.
    auto path = folder / ("new-" + std::to_string(round++) + ".sqlite3");
    auto status = lumora::db::init_database(path);
    if (!status) state.SkipWithError(status.error().c_str());
  }
  // The clock stops when the loop ends, so deleting the files is not counted.
  std::filesystem::remove_all(folder);
}

void BM_InitUpToDateDatabase(benchmark::State& state) {
  auto folder = make_temp_folder();
  auto path = folder / "current.sqlite3";
  // Runs before the loop starts the clock, so the cost of creating the file stays out of the
  // result.
  if (auto status = lumora::db::init_database(path); !status) state.SkipWithError(status.error().c_str());
  for (auto _ : state) {
    auto status = lumora::db::init_database(path);
    if (!status) state.SkipWithError(status.error().c_str());
  }
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_InitNewDatabase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitUpToDateDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
