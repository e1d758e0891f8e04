// The cost of refreshing the recovery copy: mirroring a browser-profile tree
// that has not changed since the last copy (only the files' metadata is
// read), the consistent copy of a database of a few megabytes and of one the
// size of a year-in home, and the page check each finished copy passes
// before it replaces the last one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/connection.h"
#include "db/recovery/database_check.h"
#include "db/recovery/file_tree.h"
#include "db/recovery/recovery_copy.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

using lumora::bench::make_temp_folder;

// A profile-like tree: `folders` folders of `files` files of 4 KiB each.
void make_profile_tree(const fs::path& root, int folders, int files) {
  const std::string content(4096, 'p');
  for (int f = 0; f < folders; ++f) {
    const fs::path folder = root / ("profile-" + std::to_string(f)) / "Default" / "Cache";
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
      std::ofstream(folder / ("f_" + std::to_string(i))) << content;
    }
  }
}

void BM_MirrorUnchangedProfileTree(benchmark::State& state) {
  const fs::path folder = make_temp_folder();
  const int folders = static_cast<int>(state.range(0));
  make_profile_tree(folder / "accounts", folders, 100);
  if (auto first = lumora::db::copy_dir_tree(folder / "accounts", folder / "mirror"); !first) {
    state.SkipWithError(first.error().c_str());
  }
  for (auto _ : state) {
    auto again = lumora::db::copy_dir_tree(folder / "accounts", folder / "mirror");
    if (!again) state.SkipWithError(again.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * folders * 100);
  fs::remove_all(folder);
}

// A database of `rows` rows of 1,000 bytes with an index on a text column,
// in a fresh folder; 100,000 rows make 140 MB, more than a home a year in
// (200,000 messages, 96 MB).
fs::path make_filled_database(const fs::path& folder, int rows) {
  const fs::path db_path = folder / "data" / "kestrelon.sqlite3";
  fs::create_directories(db_path.parent_path());
  auto connection = lumora::db::open_database(db_path);
  if (!connection) std::abort();
  auto filled = lumora::db::run_sql_batch(
      *connection,
      "CREATE TABLE filler (id INTEGER PRIMARY KEY, label TEXT, payload BLOB);"
      "CREATE INDEX filler_label ON filler (label);"
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
          std::to_string(rows) +
          ") INSERT INTO filler (label, payload) SELECT hex(randomblob(8)), randomblob(1000) FROM k;");
  if (!filled) std::abort();
  return db_path;
}

// The whole copy: checkpoint, backup, flush, the page check of the finished
// copy and the rename.
void BM_WriteRecoveryCopyOfDatabase(benchmark::State& state) {
  const fs::path folder = make_temp_folder();
  const fs::path db_path = make_filled_database(folder, static_cast<int>(state.range(0)));
  lumora::db::RecoveryCopyWriters writers;
  for (auto _ : state) {
    auto written = lumora::db::write_recovery_copy(writers, db_path, folder / "local", folder / "recovery");
    if (!written) state.SkipWithError(written.error().c_str());
  }
  fs::remove_all(folder);
}

// The page check alone, on the finished copy, as the copy runs it before
// the copy may replace the last one.
void BM_CheckFinishedCopy(benchmark::State& state) {
  const fs::path folder = make_temp_folder();
  const fs::path db_path = make_filled_database(folder, static_cast<int>(state.range(0)));
  lumora::db::RecoveryCopyWriters writers;
  if (!lumora::db::write_recovery_copy(writers, db_path, folder / "local", folder / "recovery")) std::abort();
  const fs::path copy = folder / "recovery" / "current-state" / "kestrelon.sqlite3";
  for (auto _ : state) {
    if (auto damage = lumora::db::database_damage(copy)) state.SkipWithError(damage->c_str());
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(copy)) / 1e6;
  fs::remove_all(folder);
}

BENCHMARK(BM_MirrorUnchangedProfileTree)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecoveryCopyOfDatabase)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckFinishedCopy)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
