// A buyer message's key claimed in the database before its run may pay for
// a model call. The in-process serialiser keeps two runs of one process
// apart; the claim keeps processes apart (the program and lumora-invoke, or
// several of either on one home): of the runs handed one keyed message, one
// claims the key, plans and pays for the model call; the others wait for its
// commit and answer the stored message as a duplicate.
//
// A claim is a row of intake_claims: the key, the process run holding it
// (platform/process_run.h) and a lease. It is taken in a short immediate
// transaction together with the test for a message stored under the key,
// removed by the transaction that stores the message (drop_intake_claim),
// and given back when the run ends without storing it (ClaimedKey), so a
// retry may start at once. The claim of a run that was killed is taken over
// as soon as that run is seen to have ended; one whose holder cannot be
// checked, once its lease has passed. This process's own claim is always
// taken over: the serialiser lets no two runs of one key overlap here, so
// such a row is a give-back that failed.
//
// A run that may pay for a model call also claims its conversation, in the
// same transaction as its key: a buyer's second message, handed to another
// process while the model still answers the first, waits for the first's
// commit, so it is stored after it and planned with it in its history.
// The conversation's claim lives in the same table under
// conversation_claim_name and is removed and given back like a key's.
//
// Functions run on the caller's connection and thread; the connection must
// not be inside a transaction when a claim is taken.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora {
class StopSignal;
}  // namespace lumora

namespace lumora::conversations {

// The buyer message stored under a key.
struct StoredKeyMessage {
  std::string id;
  std::string conversation_id;
};

// The message stored with this key, if any; a database failure's text.
Result<std::optional<StoredKeyMessage>> find_stored_key(db::DbConnection& connection, std::string_view key);

struct ClaimTiming {
  // How long a claim holds against a holder that cannot be shown to have
  // ended: the planning of one message, model calls included.
  std::chrono::milliseconds lease;
  // How long a run waits for another process's claim to settle.
  std::chrono::milliseconds wait;
  // How often a waiting run looks again.
  std::chrono::milliseconds poll;
  // The stop of the work the run belongs to, when it has one: a stop ends
  // the wait at once, with the key still held elsewhere. Without one the run
  // sleeps between looks.
  const StopSignal* stop = nullptr;
};

// The service settings "intake.claim_lease_ms" (default: twice the text
// model's time-out, since the planner may ask the model a second time to
// mend a reply, and 30 s more for the rest of the run) and
// "intake.claim_wait_ms" (default: the lease, so a waiting run normally
// sees the holder's outcome); polls every 50 ms.
ClaimTiming intake_claim_timing();

enum class KeyClaimKind : std::uint8_t {
  kClaimed,        // this run holds the key: plan and commit
  kStored,         // a message with the key is stored: a duplicate
  kHeldElsewhere,  // another live run still holds the key after the wait
};

struct KeyClaim {
  KeyClaimKind kind = KeyClaimKind::kClaimed;
  std::optional<StoredKeyMessage> stored{};  // with kStored
  // With kClaimed from claim_message_run: the run holds its conversation's
  // claim too. False when the conversation's holder outlasted the wait (the
  // message is still taken in, after whatever that holder stores).
  bool conversation = false;
};

// The name of a conversation's claim in intake_claims, apart from every
// message key.
std::string conversation_claim_name(std::string_view conversation_id);

// Claims the key for this process run. When another run holds it, watches
// (plain reads, no write lock) until a message with the key is stored, the
// claim can be taken over, timing.wait has passed or timing.stop is asked.
Result<KeyClaim> claim_message_key(db::DbConnection& connection, std::string_view key, const ClaimTiming& timing);

// Claims the key (when there is one) and the conversation together, the key
// as claim_message_key does. While another run holds the conversation, the
// key stays this run's and the run watches until the conversation is free
// (its holder committed, gave it back or can be taken over). kStored and
// kHeldElsewhere speak of the key alone; a conversation still held after
// the wait gives kClaimed without it, once a last try of the key alone has
// renewed its lease (or found it stored or taken over meanwhile). Every
// outcome but kClaimed leaves this run holding neither name.
Result<KeyClaim> claim_message_run(db::DbConnection& connection, const std::optional<std::string>& key,
                                   std::string_view conversation_id, const ClaimTiming& timing);

// Removes this process run's claim on the key (or a conversation's claim
// name), if any; inside the caller's transaction when there is one.
Status drop_intake_claim(db::DbConnection& connection, std::string_view key);

// Gives a claimed key back when it goes out of scope, unless the message's
// commit removed it. A failed give-back is left to the lease (and to this
// process, which takes its own claim over).
class ClaimedKey {
 public:
  ClaimedKey(db::DbConnection& connection, std::string key) : connection_(connection), key_(std::move(key)) {}
  ClaimedKey(const ClaimedKey&) = delete;
  ClaimedKey& operator=(const ClaimedKey&) = delete;
  ~ClaimedKey();

  // The commit that stored the message removed the claim.
  void dropped_by_commit() { held_ = false; }

 private:
  db::DbConnection& connection_;
  std::string key_;
  bool held_ = true;
};

}  // namespace lumora::conversations
