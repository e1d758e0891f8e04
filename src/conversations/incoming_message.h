// One buyer message as it enters the intake, whoever read it: the platform
// page cycle, the JD client bridge or the seller's test dialog
// ("simulate_incoming"), and what the one processor made of it.
//
// Plain values; safe to move between threads.
#pragma once

#include <optional>
#include <string>

#include "command/app_state.h"
#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::conversations {

// Fields in declared order; keys are the snake_case field names. The JSON
// array form needs the four first elements (the second may be null); the
// optional fields after its end are absent.
struct SimulateIncomingInput {
  std::string store_id;
  std::optional<std::string> conversation_id;
  std::string customer_name;
  std::string text;
  std::optional<std::string> product_title;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> customer_ref;
  std::optional<std::string> account_id;
  std::optional<std::string> external_conversation_id;

  friend constexpr auto json_record(const SimulateIncomingInput*) {
    using I = SimulateIncomingInput;
    return json::record<I>(
        "SimulateIncomingInput", json::field("store_id", &I::store_id),
        json::defaulted("conversation_id", &I::conversation_id), json::field("customer_name", &I::customer_name),
        json::field("text", &I::text), json::defaulted("product_title", &I::product_title),
        json::defaulted("idempotency_key", &I::idempotency_key), json::defaulted("customer_ref", &I::customer_ref),
        json::defaulted("account_id", &I::account_id),
        json::defaulted("external_conversation_id", &I::external_conversation_id));
  }
};

// How a run that did not fail ended.
enum class IncomingMessageResult : std::uint8_t {
  kStoreStopped,  // refused: the store's customer service is stopped
  kDuplicate,     // its key was processed before (or another process still holds it); nothing new stored
  kProcessed,     // stored with its decision and follow-up records
};

struct IncomingMessageOutcome {
  IncomingMessageResult result = IncomingMessageResult::kProcessed;
  // Both empty for a stopped store, and for a duplicate whose message the
  // process holding its key has not stored yet.
  std::string conversation_id{};
  std::string message_id{};       // the stored inbound message (the earlier one for a duplicate)
  std::string decision{};         // "AUTO_SENT", ...; empty unless processed
  std::optional<std::string> reply_message_id{};  // the stored reply, when one was written
  std::string reply_status{};     // "SENT", "QUEUED_PLATFORM", "DRAFT" or empty
};

// When the inbox row of a platform message (one with a key and an
// account) is written.
enum class InboxReceipt : std::uint8_t {
  // In the message's one transaction, or with the answer of a duplicate: for
  // a producer that hands a message over again until a run stored it (the
  // JD client's watermark moves only after the intake, the accessibility
  // reader hands over every message it sees), so a run that fails before its
  // commit leaves nothing behind and the next reading takes the message in.
  kWithMessage,
  // Committed on its own before the duplicate test: for a producer that
  // counts a message as seen before the intake (the page's sequence
  // baseline), so that a message whose run fails still leaves its receipt.
  kBeforeIntake,
};

// Runs the whole intake of one message on the calling thread (the reply may
// call the model) and returns how it ended, or the error text of the step
// that failed. `from_platform` is true for messages read from a platform.
Result<IncomingMessageOutcome> process_incoming_message(command::AppState& state, SimulateIncomingInput input,
                                                        bool from_platform);

// The same on the caller's connection: a producer that feeds many messages
// keeps one open instead of paying for the schema read of a new one each
// time. The connection must not be inside a transaction.
Result<IncomingMessageOutcome> process_incoming_message(command::AppState& state, db::DbConnection& connection,
                                                        SimulateIncomingInput input, bool from_platform,
                                                        InboxReceipt receipt = InboxReceipt::kWithMessage);

}  // namespace lumora::conversations
