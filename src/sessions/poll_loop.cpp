#include "sessions/poll_loop.h"

#include <utility>

namespace lumora::sessions {
namespace {

// Releases a job's flag however the job ends.
class FlagRelease {
 public:
  explicit FlagRelease(JobBusyFlag& flag) : flag_(flag) {}
  ~FlagRelease() { flag_.release(); }
  FlagRelease(const FlagRelease&) = delete;
  FlagRelease& operator=(const FlagRelease&) = delete;

 private:
  JobBusyFlag& flag_;
};

}  // namespace

bool JobBusyFlag::try_claim() {
  bool expected = false;
  return busy_.compare_exchange_strong(expected, true, std::memory_order_acq_rel, std::memory_order_acquire);
}

void JobBusyFlag::release() { busy_.store(false, std::memory_order_release); }

bool JobBusyFlag::busy() const { return busy_.load(std::memory_order_acquire); }

PlatformPollLoop::PlatformPollLoop(Job jd_watch, Job background_cycle, Submit submit)
    : jobs_(std::make_shared<Jobs>()), submit_(std::move(submit)) {
  jobs_->jd_watch = std::move(jd_watch);
  jobs_->background_cycle = std::move(background_cycle);
}

bool PlatformPollLoop::submit_once(std::string_view kind, JobBusyFlag Jobs::*flag, Job Jobs::*job) {
  JobBusyFlag& busy = (*jobs_).*flag;
  if (!busy.try_claim()) return false;
  bool submitted = false;
  try {
    submitted = submit_(kind, [jobs = jobs_, flag, job] {
      FlagRelease release((*jobs).*flag);
      try {
        ((*jobs).*job)();
      } catch (...) {
        // Nobody waits for a job's result: a failed pass ends here and the
        // next tick tries again.
      }
    });
  } catch (...) {
    submitted = false;
  }
  // A job that will never run must not hold its flag for ever.
  if (!submitted) busy.release();
  return submitted;
}

void PlatformPollLoop::tick() {
  submit_once(kJdWatchJobName, &Jobs::jd_watch_busy, &Jobs::jd_watch);
  submit_once(kSessionCycleJobName, &Jobs::background_cycle_busy, &Jobs::background_cycle);
}

bool PlatformPollLoop::request_background_cycle() {
  return submit_once(kSessionCycleJobName, &Jobs::background_cycle_busy, &Jobs::background_cycle);
}

void PlatformPollLoop::run(const StopWait& wait, std::chrono::milliseconds interval) {
  do {
    tick();
  } while (!wait(interval));
}

}  // namespace lumora::sessions
