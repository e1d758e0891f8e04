#include "stores/store_purge_job.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "db/run_marks.h"
#include "platform/process_run.h"
#include "stores/store_purge.h"

namespace lumora::stores {
namespace {

constexpr int kTriesInARow = 5;
constexpr std::chrono::seconds kRetryWait{1};
// How often a purge waiting for another process's looks at its mark.
constexpr std::chrono::seconds kOtherPurgeLook{2};

void report_failure(const std::string& text) {
  std::fprintf(stderr, "Lumora: the rows of a removed store are not purged yet: %s\n", text.c_str());
}

// The purge's mark names this process from its first batch to its end; a
// purge whose mark cannot be written goes on without it (an opening then
// starts another, which only shares the batches).
class PurgeMark {
 public:
  explicit PurgeMark(db::DbConnection& connection) : connection_(connection) {
    (void)db::set_run_mark(connection_, kStorePurgeRunSubject);
  }
  PurgeMark(const PurgeMark&) = delete;
  PurgeMark& operator=(const PurgeMark&) = delete;
  ~PurgeMark() { (void)db::clear_run_mark(connection_, kStorePurgeRunSubject); }

 private:
  db::DbConnection& connection_;
};

Result<bool> purged_by_another_process(db::DbConnection& connection);

// Waits while another running process purges (its mark live), looking again
// every kOtherPurgeLook; true when the stop was asked meanwhile.
Result<bool> wait_for_other_purge(db::DbConnection& connection, const StopSignal& stop) {
  while (LUMORA_TRY(purged_by_another_process(connection))) {
    if (stop.wait_for(kOtherPurgeLook)) return true;
  }
  return stop.requested();
}

void run_store_purge(const std::filesystem::path& database_path, const StopSignal& stop,
                     const StorePurgeFilesStep::Step& files_step) {
  const StorePurgePace pace = StorePurgePace::from_config();
  const auto wait = [&stop](std::chrono::milliseconds limit) { return stop.wait_for(limit); };
  for (int failures = 0; failures < kTriesInARow; ++failures) {
    auto connection = db::open_database(database_path);
    if (connection) {
      auto stopped = wait_for_other_purge(*connection, stop);
      if (stopped && *stopped) return;
      if (!stopped) {
        report_failure(stopped.error());
        if (wait(kRetryWait)) return;
        continue;
      }
      const PurgeMark mark(*connection);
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

// Whether another process that still runs is purging: its mark names a run
// other than this one that /proc finds running. A mark /proc cannot judge
// does not count, so that no purge is left waiting on it for ever.
Result<bool> purged_by_another_process(db::DbConnection& connection) {
  const auto owner = LUMORA_TRY(db::run_mark_owner(connection, kStorePurgeRunSubject));
  if (!owner || *owner == platform::current_process_run()) return false;
  return platform::process_run_state(*owner) == platform::ProcessRunState::kRunning;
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
                          StorePurgeFilesStep::Step files_step, PurgeBeside beside) {
  if (!LUMORA_TRY(store_purge_pending(connection))) return {};
  if (beside == PurgeBeside::kTakeOverWhenItEnds || !LUMORA_TRY(purged_by_another_process(connection))) {
    start_store_purge(database_path, detached_work, stop, std::move(files_step));
  }
  return {};
}

}  // namespace lumora::stores
