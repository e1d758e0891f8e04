/*
 * Takes a set of named locks under one table mutex, sleeping on a condition variable shared by all
 * names, until the returned Hold's destructor gives them back.
 */
#include "common/named_locks.h"

#include <algorithm>

namespace lumora {

NamedLocks::Hold NamedLocks::hold(std::vector<std::string> names) {
  std::erase(names, std::string());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  MutexLock guard(mutex_);
  for (const std::string& name : names) {
    Entry& entry = entries_[name];  // map nodes stay where they are
    // Counted before the wait, which lets go of the mutex: the releasing holder then brings users
    // from 2 to 1, not 0, and the entry this reference points to stays.
    ++entry.users;
    while (entry.held) released_.wait(mutex_);
    entry.held = true;
  }
  return Hold(*this, std::move(names));
}

NamedLocks::Hold::~Hold() {
  if (!names_.empty()) table_.release(names_);
}

void NamedLocks::release(const std::vector<std::string>& names) {
  {
    MutexLock guard(mutex_);
    for (const std::string& name : names) {
      auto found = entries_.find(name);
      if (found == entries_.end()) continue;
      found->second.held = false;
      if (--found->second.users == 0) entries_.erase(found);
    }
  }
  // Waiters for different names share this variable, so waking just one could pick a thread whose
  // name is still held.
  released_.notify_all();
}

}  // namespace lumora
