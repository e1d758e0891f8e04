// The owner of work that a command starts and does not wait for (the
// deletion of a removed store's profile folders): each piece runs on its own
// named thread, and the owner joins them all before the process ends, so no
// such thread outlives what it uses. lumora-invoke waits for them before it
// exits; the desktop program waits at close, before the window shell goes.
//
// A piece of work cannot be stopped: it must end by itself in bounded time
// (its outside calls carry their own time-outs).
//
// Thread-safety: every member may be called from any thread, except that
// wait_all() must not be called from one of the owner's own threads.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "common/result.h"

namespace lumora::platform {

class DetachedWork {
 public:
  DetachedWork() = default;
  // Waits for every piece still running.
  ~DetachedWork();
  DetachedWork(const DetachedWork&) = delete;
  DetachedWork& operator=(const DetachedWork&) = delete;

  // Runs `work` on a new thread named `name` (the first 15 bytes: the
  // system's limit) and returns at once. Fails when the thread cannot start;
  // the work then never runs.
  Status start(std::string name, std::function<void()> work) EXCLUDES(mutex_);

  // Returns once every piece started before or during the call has ended.
  void wait_all() EXCLUDES(mutex_);

  // Pieces that have not ended yet.
  std::size_t running() const EXCLUDES(mutex_);

 private:
  struct Piece {
    std::thread thread;
    bool done = false;
  };

  // Joins the pieces that have ended.
  void reap_done_locked() REQUIRES(mutex_);
  bool any_running() const REQUIRES(mutex_);

  mutable Mutex mutex_;
  CondVar ended_;
  std::list<Piece> pieces_ GUARDED_BY(mutex_);
};

}  // namespace lumora::platform
