// The intake of one JD chat session's messages: which of the messages the
// client shows are new, and handing them to the system. The reception round
// calls it once per handled session with everything the page shows, old and
// new alike; the per-buyer watermark (jd_watermark.h) decides what is new.
//
// A buyer seen for the first time is only marked (baselined at the newest
// buyer message), unless the round asks for its last few messages. The
// replies the seller wrote in the client push the watermark past them, so
// buyer messages the seller already answered there are never taken; a
// reply this program sent pushes nothing (it answered what was taken
// before it, not what the buyer wrote while it was on its way).
// Of several new messages only the newest goes through the incoming-message
// processor (and gets a reply); the earlier ones are stored on the
// conversation as context.
//
// Runs on the JD watch cycle's thread with the round's connection, which
// must not be inside a transaction: the processor commits on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/app_state.h"
#include "common/result.h"
#include "conversations/incoming_message.h"
#include "db/connection.h"
#include "desktop/jd_page_records.h"

namespace lumora::jd_client {

// Who the session belongs to, as the reception round names it.
struct JdIngestSession {
  std::string account_id;
  std::string store_id;
  std::string customer_key;              // the session's customer reference (or its id)
  std::string external_conversation_id;  // "reception:" + customer key
  std::string conversation_id;           // "platform-conversation-" + 16 hex digits
};

// "platform-message:" followed by the field hash of the account id, the
// external conversation id, the message's "externalId" (untrimmed) and its
// text: the idempotency key the message is stored under.
std::string platform_message_key(std::string_view account_id, std::string_view external_conversation_id,
                                 const desktop::JdMessage& message);

// The (stable id, message) pairs of the messages whose direction is exactly
// "INBOUND" and that have a stable id, in page order.
std::vector<std::pair<std::uint64_t, desktop::JdMessage>> jd_inbound_mid_pairs(std::span<const desktop::JdMessage> messages);

// The processor's record of one of the session's messages.
conversations::SimulateIncomingInput jd_message_input(const JdIngestSession& session, const desktop::JdMessage& message);

// Stores one buyer message of a burst as context on the conversation (no
// reply is decided for it): creates the conversation or marks it waiting
// for the automatic reply, adds a "RECEIVED" inbound message under the
// record's idempotency key and writes "platform.jd_burst_context_recorded".
// All of it stands or falls together. Returns the new message id, none when
// a message with that key is already stored (nothing written), or the
// database's error text.
Result<std::optional<std::string>> record_burst_context_message(db::DbConnection& connection,
                                                                const conversations::SimulateIncomingInput& record,
                                                                std::string_view now);

// What one call made of the session's messages.
struct JdSessionIntake {
  std::size_t taken = 0;  // the messages taken in this call
  // Every buyer message with a stable id now lies at or below the session's
  // watermark: false after a call that stopped at a message it could not take.
  bool all_taken = true;
};

// Takes the session's new buyer messages and tells how many were taken in
// this call. `take` with `take_count` above 0 asks, for a buyer without a
// watermark, for the last `take_count` buyer messages instead of a bare
// baseline.
//
// A message that cannot be taken (the processor's error, a failing context
// write) is reported as "platform.message_ingest_failed" and stops the
// call; it is not an error of the call: the count taken before it is
// returned, not all taken, and the watermark stays below it, so it and everything after it
// are taken again the next time the session is handled. The call's error
// text is reserved for the watermark's own reads and writes and the
// baseline's audit event.
Result<JdSessionIntake> ingest_jd_session_messages(db::DbConnection& connection, command::AppState& state,
                                               const JdIngestSession& session, std::span<const desktop::JdMessage> messages,
                                               bool take, std::size_t take_count);

}  // namespace lumora::jd_client
