// Keeps runs of the message intake that share an idempotency key or a
// conversation id from overlapping inside this application: the second waits
// until the first has committed, then finds its message as a duplicate (or
// reads the conversation the first left) instead of planning a second reply
// and calling the model again.
//
// Thread-safety: the locks are the application state's table
// (AppState::intake_locks), shared by its threads; another application in
// the same process has its own.
#pragma once

#include <string>

#include "common/named_locks.h"

namespace lumora::conversations {

class IntakeSerialiser {
 public:
  using Hold = NamedLocks::Hold;

  // Waits for and takes the locks of the key and the conversation id in
  // `locks`; blank ones are skipped.
  static Hold hold(NamedLocks& locks, const std::string& idempotency_key, const std::string& conversation_id);
};

}  // namespace lumora::conversations
