/*
 * Keeps a queue that post() fills and one worker thread empties in order, each task run outside
 * the lock so that it may post more. Destruction lets the queue run dry before the join.
 */
#include "shell/task_thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace lumora::shell {

TaskThread::TaskThread(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { loop(); });
}

TaskThread::~TaskThread() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TaskThread::post(std::function<void()> task) {
  {
    MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskThread::loop() {
  // Linux takes at most 15 characters and the terminator; a longer name would be refused.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  while (true) {
    std::function<void()> task;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && tasks_.empty()) ready_.wait(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // An exception leaving the thread's function would end the whole process.
    try {
      task();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "lumora: a %s task failed: %s\n", name_.c_str(), error.what());
    } catch (...) {
      std::fprintf(stderr, "lumora: a %s task failed\n", name_.c_str());
    }
  }
}

}  // namespace lumora::shell
