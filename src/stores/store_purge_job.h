// The thread that purges removed stores (store_purge.h): started by the
// removal once its short transaction has committed, and by every opening of
// the home that finds a purge left unfinished by an earlier run (a crash, a
// close in the middle of one) and no other running process purging.
//
// A thread that finds the purge held by another process that still runs
// waits for that one's mark to go first (see PurgeBeside).
// The removal's transaction marks the purge as its process's (run_marks);
// the thread opens its own connection, marks it again (a resumed purge's
// mark names its own process) and purges until no store is recorded or the given stop is
// asked for, then clears the mark; the desktop program asks for it
// when it closes, so a close never waits out a large store's purge, which
// the next start then resumes. A failing batch (the database busy beyond its
// time-out) is tried again after a pause, a few times, and then left to the
// next start; failures are written to stderr.
//
// Thread-safety: the stop must outlive the thread, which the owner of the
// detached work joins before the process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "common/pause.h"
#include "common/result.h"
#include "db/connection.h"
#include "platform/detached_work.h"

namespace lumora::stores {

// The OS name of the purging thread (the system keeps 15 bytes).
inline constexpr std::string_view kStorePurgeThreadName = "store-purge";

// The subject of the purge's run mark (db/run_marks.h): the process whose
// purge is under way.
inline constexpr std::string_view kStorePurgeRunSubject = "store_purge";

// What the purge does once the rows are gone: remove the files that only
// the purged rows named (the picture folders of the drafts and studio tasks
// recorded in store_purge_files), which layers above this one know. The program sets it once at its
// opening, as a kept object of its state (common/kept_objects.h); set and
// read under its own lock.
class StorePurgeFilesStep {
 public:
  using Step = std::function<void(db::DbConnection&)>;
  void set(Step step) {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
  }
  Step get() const {
    std::lock_guard lock(mutex_);
    return step_;
  }

 private:
  mutable std::mutex mutex_;
  Step step_;
};

// Starts the purge on a thread of `detached_work`; a failure to start it is
// not reported (the next opening of the home starts it again). Once no
// store is left to purge, `files_step` runs on the purge's connection.
void start_store_purge(const std::filesystem::path& database_path, platform::DetachedWork& detached_work,
                       const StopSignal& stop, StorePurgeFilesStep::Step files_step = {});

// What an opening does about a purge another process that still runs holds.
enum class PurgeBeside : std::uint8_t {
  // Leaves it to that process: a one-command tool, which waits for its
  // threads before it ends, would otherwise take on the whole purge again.
  kLeaveToIt,
  // Starts the thread anyway, which waits (looking every few seconds, the
  // stop ending the wait at once) until that process's mark is gone or no
  // longer live, then purges what it left: a long-lived process, so that a
  // purge whose process died or gave up is not left to the next start.
  kTakeOverWhenItEnds,
};

// Starts the purge when a store is still recorded for it, as `beside` says
// when another process that still runs is purging. The database failure's
// text otherwise.
Status resume_store_purge(db::DbConnection& connection, const std::filesystem::path& database_path,
                          platform::DetachedWork& detached_work, const StopSignal& stop,
                          StorePurgeFilesStep::Step files_step = {},
                          PurgeBeside beside = PurgeBeside::kLeaveToIt);

}  // namespace lumora::stores
