#include "conversations/intake_serialiser.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace lumora::conversations {
namespace {

struct NamedLock {
  bool held = false;
  int users = 0;  // the holder and its waiters
};

struct LockTable {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, NamedLock, std::less<>> locks;
};

LockTable& lock_table() {
  static LockTable table;
  return table;
}

}  // namespace

IntakeSerialiser::Hold IntakeSerialiser::hold(const std::string& idempotency_key,
                                              const std::string& conversation_id) {
  std::vector<std::string> names;
  if (!idempotency_key.empty()) names.push_back("key:" + idempotency_key);
  if (!conversation_id.empty()) names.push_back("conversation:" + conversation_id);
  std::sort(names.begin(), names.end());

  LockTable& table = lock_table();
  std::unique_lock guard(table.mutex);
  for (const std::string& name : names) {
    NamedLock& lock = table.locks[name];
    ++lock.users;
    table.released.wait(guard, [&] { return !lock.held; });
    lock.held = true;
  }
  return Hold(std::move(names));
}

IntakeSerialiser::Hold::~Hold() {
  if (names_.empty()) return;
  LockTable& table = lock_table();
  {
    std::lock_guard guard(table.mutex);
    for (const std::string& name : names_) {
      auto found = table.locks.find(name);
      if (found == table.locks.end()) continue;
      found->second.held = false;
      if (--found->second.users == 0) table.locks.erase(found);
    }
  }
  table.released.notify_all();
}

}  // namespace lumora::conversations
