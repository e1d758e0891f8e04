/*
 * Builds the lock names for one intake run and hands them to the shared lock table in a single
 * call.
 */
#include "conversations/intake_serialiser.h"

#include <vector>

namespace lumora::conversations {

IntakeSerialiser::Hold IntakeSerialiser::hold(NamedLocks& locks, const std::string& idempotency_key,
                                              const std::string& conversation_id) {
  std::vector<std::string> names;
  // The prefixes keep a key and a conversation id with equal text on separate locks.
  if (!idempotency_key.empty()) names.push_back("key:" + idempotency_key);
  if (!conversation_id.empty()) names.push_back("conversation:" + conversation_id);
  return locks.hold(std::move(names));
}

}  // namespace lumora::conversations
