// The cost of refreshing the recovery copy: mirroring a browser-profile tree
// that has not changed since the last copy (only the files' metadata is
// read), and the consistent copy of a database of a few megabytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/connection.h"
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

void BM_WriteRecoveryCopyOfDatabase(benchmark::State& state) {
  const fs::path folder = make_temp_folder();
  const fs::path db_path = folder / "data" / "kestrelon.sqlite3";
  fs::create_directories(db_path.parent_path());
  {
    auto connection = lumora::db::open_database(db_path);
    if (!connection) std::abort();
    auto filled = lumora::db::run_sql_batch(
        *connection,
        "CREATE TABLE filler (id INTEGER PRIMARY KEY, payload BLOB);"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 8000) "
        "INSERT INTO filler (payload) SELECT randomblob(1000) FROM k;");
    if (!filled) std::abort();
  }
  lumora::db::RecoveryCopyWriters writers;
  for (auto _ : state) {
    auto written = lumora::db::write_recovery_copy(writers, db_path, folder / "local", folder / "recovery");
    if (!written) state.SkipWithError(written.error().c_str());
  }
  fs::remove_all(folder);
}

BENCHMARK(BM_MirrorUnchangedProfileTree)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecoveryCopyOfDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
