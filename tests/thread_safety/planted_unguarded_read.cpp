// Read by the thread-safety test, never built: a counter guarded by its
// mutex and one function that reads it without the lock. The check must
// refuse this file, or it proves nothing about the tree.
#include "common/mutex.h"

namespace lumora {

class PlantedCounter {
 public:
  void add() {
    MutexLock hold(mutex_);
    ++count_;
  }
  int read_without_the_lock() const { return count_; }

 private:
  mutable Mutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
};

}  // namespace lumora
