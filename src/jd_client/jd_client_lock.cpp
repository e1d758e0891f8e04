#include "jd_client/jd_client_lock.h"

#include <deque>
#include <map>
#include <string>

#include "common/mutex.h"

namespace lumora::jd_client {
namespace {

// This process's queue for one lock: whether a flow holds it and the flows
// waiting, first come first served.
struct PageQueue {
  bool held = false;
  std::deque<const void*> waiting;
};

// Every lock of the process lives in one table; an entry goes once nobody
// holds or waits for its lock.
class PageQueues {
 public:
  // Waits until `key` is free and this caller is first in line; false after
  // `wait` (the caller leaves the line).
  bool enter(const std::filesystem::path& key, std::chrono::milliseconds wait) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    PageQueue& queue = queues_[key];
    const int ticket = 0;
    const void* self = &ticket;
    queue.waiting.push_back(self);
    while (queue.held || queue.waiting.front() != self) {
      if (!changed_.wait_until(mutex_, deadline)) break;
    }
    const bool first = !queue.held && queue.waiting.front() == self;
    if (!first) {
      std::erase(queue.waiting, self);
      changed_.notify_all();
      if (!queue.held && queue.waiting.empty()) queues_.erase(key);
      return false;
    }
    queue.waiting.pop_front();
    queue.held = true;
    return true;
  }

  void leave(const std::filesystem::path& key) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto found = queues_.find(key);
    if (found == queues_.end()) return;
    found->second.held = false;
    if (found->second.waiting.empty()) queues_.erase(found);
    changed_.notify_all();
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  std::map<std::filesystem::path, PageQueue> queues_ GUARDED_BY(mutex_);
};

PageQueues& page_queues() {
  static PageQueues queues;
  return queues;
}

}  // namespace

JdClientPageLock::JdClientPageLock(JdClientPageLock&& other) noexcept
    : key_(std::exchange(other.key_, {})), file_lock_(std::move(other.file_lock_)) {}

JdClientPageLock::~JdClientPageLock() {
  if (!key_.empty()) page_queues().leave(key_);
}

Result<std::optional<JdClientPageLock>> lock_jd_client_pages(const JdDevToolsEndpoint& endpoint,
                                                             std::chrono::milliseconds wait) {
  if (endpoint.lock_folder.empty()) return std::optional<JdClientPageLock>();
  const std::filesystem::path key = endpoint.lock_folder / ("jd-client-pages-" + std::to_string(endpoint.port));
  const auto started = std::chrono::steady_clock::now();
  if (!page_queues().enter(key, wait)) return fail(std::string(kJdClientBusyText));
  const auto left = std::max(std::chrono::milliseconds{0}, wait - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      std::chrono::steady_clock::now() - started));
  auto file_lock = platform::FileLock::acquire(key, left);
  if (!file_lock) {
    page_queues().leave(key);
    if (file_lock.error() == platform::kFileLockTimeout) return fail(std::string(kJdClientBusyText));
    return std::unexpected(std::move(file_lock).error());
  }
  return std::optional<JdClientPageLock>(JdClientPageLock(key, std::move(*file_lock)));
}

}  // namespace lumora::jd_client
