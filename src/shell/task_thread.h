// One named thread that runs posted tasks in order. The shell uses one to
// start browsers (a browser dies with the thread that started it, so that
// thread must live as long as the shell) and one to report events and
// dispose of browsers that ended.
//
// Thread-safety: post() and run() may be called from any thread; run() from
// the task thread itself runs the task at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "common/mutex.h"

namespace lumora::shell {

class TaskThread {
 public:
  explicit TaskThread(std::string name);
  // Runs the tasks already posted, then stops.
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  void post(std::function<void()> task) EXCLUDES(mutex_);

  // Runs `task` on the thread and waits for its result.
  template <class F>
  auto run(F task) -> std::invoke_result_t<F> {
    if (std::this_thread::get_id() == thread_.get_id()) return task();
    using R = std::invoke_result_t<F>;
    std::optional<R> result;
    std::exception_ptr failure;
    std::mutex done_mutex;
    std::condition_variable done;
    bool finished = false;
    post([&] {
      std::optional<R> value;
      std::exception_ptr error;
      try {
        value.emplace(task());
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(done_mutex);
      result = std::move(value);
      failure = error;
      finished = true;
      done.notify_one();
    });
    std::unique_lock lock(done_mutex);
    done.wait(lock, [&] { return finished; });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

 private:
  void loop() EXCLUDES(mutex_);

  std::string name_;
  Mutex mutex_;
  CondVar ready_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace lumora::shell
