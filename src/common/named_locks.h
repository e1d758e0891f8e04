// A table of exclusive locks known by name: a holder takes a set of names at
// once and keeps them until its Hold ends. Names are taken in byte order, so
// two holders never wait on each other crosswise. Entries live only while a
// holder holds or waits for them.
//
// The table is an object, not process-wide: whoever needs the exclusion owns
// one (the application state) and hands it to the holders, so two owners in
// one process never hold each other up.
//
// Thread-safety: every member may be called from any thread; the table must
// outlive its holds.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/mutex.h"

namespace lumora {

class NamedLocks {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept : table_(other.table_), names_(std::move(other.names_)) { other.names_.clear(); }
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class NamedLocks;
    Hold(NamedLocks& table, std::vector<std::string> names) : table_(table), names_(std::move(names)) {}
    NamedLocks& table_;
    std::vector<std::string> names_;
  };

  NamedLocks() = default;
  NamedLocks(const NamedLocks&) = delete;
  NamedLocks& operator=(const NamedLocks&) = delete;

  // Waits for and takes every named lock; blank names and repeats are skipped.
  Hold hold(std::vector<std::string> names) EXCLUDES(mutex_);

 private:
  struct Entry {
    bool held = false;
    int users = 0;  // the holder and its waiters
  };
  void release(const std::vector<std::string>& names) EXCLUDES(mutex_);

  Mutex mutex_;
  CondVar released_;
  std::map<std::string, Entry, std::less<>> entries_ GUARDED_BY(mutex_);
};

}  // namespace lumora
