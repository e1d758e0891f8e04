#include "stores/store_purge_job.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "stores/store_purge.h"

namespace lumora::stores {
namespace {

constexpr int kTriesInARow = 5;
constexpr std::chrono::seconds kRetryWait{1};

void report_failure(const std::string& text) {
  std::fprintf(stderr, "Lumora: the rows of a removed store are not purged yet: %s\n", text.c_str());
}

void run_store_purge(const std::filesystem::path& database_path, const StopSignal& stop,
                     const StorePurgeFilesStep::Step& files_step) {
  const StorePurgePace pace = StorePurgePace::from_config();
  const auto wait = [&stop](std::chrono::milliseconds limit) { return stop.wait_for(limit); };
  for (int failures = 0; failures < kTriesInARow; ++failures) {
    auto connection = db::open_database(database_path);
    if (connection) {
      auto report = purge_removed_stores(*connection, pace, wait);
      // Files after rows: only once no row names them any more.
      if (report && !report->stopped && files_step) files_step(*connection);
      if (report) return;
      report_failure(report.error());
    } else {
      report_failure(connection.error());
    }
    if (wait(kRetryWait)) return;
  }
}

}  // namespace

void start_store_purge(const std::filesystem::path& database_path, platform::DetachedWork& detached_work,
                       const StopSignal& stop, StorePurgeFilesStep::Step files_step) {
  (void)detached_work.start(std::string(kStorePurgeThreadName),
                            [database_path, &stop, files_step = std::move(files_step)] {
                              run_store_purge(database_path, stop, files_step);
                            });
}

Status resume_store_purge(db::DbConnection& connection, const std::filesystem::path& database_path,
                          platform::DetachedWork& detached_work, const StopSignal& stop,
                          StorePurgeFilesStep::Step files_step) {
  if (LUMORA_TRY(store_purge_pending(connection))) {
    start_store_purge(database_path, detached_work, stop, std::move(files_step));
  }
  return {};
}

}  // namespace lumora::stores
