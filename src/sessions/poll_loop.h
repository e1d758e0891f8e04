// The platform poll loop: the heartbeat of automatic reception. One thread
// wakes every 4 s and hands two jobs off to run elsewhere: the JD watch
// pass and the background session cycle. Each job kind has a busy flag, so
// a job is never started while its previous run is still queued or running;
// a slow cycle simply makes the following ticks skip it.
//
// The loop only claims flags and submits: it holds no lock and never waits
// for a job. A submitted job releases its flag when it ends, on every exit,
// a thrown exception included (which the job swallows: nobody waits for its
// result). Claiming is a compare-and-swap from clear to set with acquire
// ordering and releasing a store with release ordering, so a new job sees
// everything the previous job of its kind did.
//
// A poll command that wants a cycle now competes for the same background
// flag (request_background_cycle), so a command and a tick never start two
// cycles.
//
// Thread-safety: tick(), request_background_cycle() and the flag readers may
// be called from any thread; run() belongs to the poll thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "common/pause.h"

namespace lumora::sessions {

// The interval between the end of one tick's submissions and the next tick.
inline constexpr std::chrono::milliseconds kPlatformPollInterval{4000};

// The job kinds, also the names of the threads the program runs them on
// (at most 15 bytes).
inline constexpr std::string_view kJdWatchJobName = "jd-watch";
inline constexpr std::string_view kSessionCycleJobName = "session-cycle";

// A job kind's busy flag: set while one job of the kind is queued or running.
class JobBusyFlag {
 public:
  // Sets the flag when it was clear; false when it was already set.
  bool try_claim();
  // Clears the flag; only the job that holds it calls this.
  void release();
  bool busy() const;

 private:
  std::atomic<bool> busy_{false};
};

class PlatformPollLoop {
 public:
  // A job's work; it may throw, the loop's wrapper catches everything.
  using Job = std::function<void()>;
  // Runs `work` off the calling thread, eventually; `kind` names the job
  // (kJdWatchJobName or kSessionCycleJobName). When it cannot (the work will
  // never run), it returns false and the flag is released.
  using Submit = std::function<bool(std::string_view kind, std::function<void()> work)>;

  PlatformPollLoop(Job jd_watch, Job background_cycle, Submit submit);
  PlatformPollLoop(const PlatformPollLoop&) = delete;
  PlatformPollLoop& operator=(const PlatformPollLoop&) = delete;

  // One pass: the JD job, then the background job, each submitted only when
  // its flag was clear.
  void tick();

  // Starts a background cycle unless one is queued or running; true when
  // this call submitted it.
  bool request_background_cycle();

  // The loop body: a tick at once, then a tick every `interval` after the
  // previous one's submissions, until `wait` says stop.
  void run(const StopWait& wait, std::chrono::milliseconds interval = kPlatformPollInterval);

  bool jd_watch_busy() const { return jobs_->jd_watch_busy.busy(); }
  bool background_cycle_busy() const { return jobs_->background_cycle_busy.busy(); }

 private:
  // What a submitted job refers to; each job holds a share, so a job still
  // queued or running never outlives its flag.
  struct Jobs {
    Job jd_watch;
    Job background_cycle;
    JobBusyFlag jd_watch_busy;
    JobBusyFlag background_cycle_busy;
  };

  bool submit_once(std::string_view kind, JobBusyFlag Jobs::*flag, Job Jobs::*job);

  const std::shared_ptr<Jobs> jobs_;
  const Submit submit_;
};

}  // namespace lumora::sessions
