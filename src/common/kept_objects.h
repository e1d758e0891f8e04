// Objects kept for the life of their owner, one of each type, made on first
// use: what a subsystem keeps between calls (a cache of what it read)
// without its owner knowing the type. The application state holds one, so
// the kept objects die with it and two states in one process (tests) never
// share one.
//
// Thread-safety: get() may be called from any thread; the kept object
// guards its own members.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace lumora {

class KeptObjects {
 public:
  // The kept T, default-constructed on the first call.
  template <class T>
  T& get() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<void>& slot = objects_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace lumora
