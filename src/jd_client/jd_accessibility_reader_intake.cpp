// Handing what the accessibility reader found to the processor, and the
// audit events of a read.
#include <fmt/format.h>

#include "common/json/value.h"
#include "conversations/incoming_message.h"
#include "conversations/message_baseline_store.h"
#include "conversations/page_message_intake.h"
#include "db/audit_writer.h"
#include "jd_client/jd_accessibility_reader.h"
#include "jd_client/jd_accessibility_reader_output.h"

namespace lumora::jd_client {
namespace {

constexpr std::string_view kEntityType = "platform_account";
constexpr std::string_view kSource = "WINDOWS_UI_AUTOMATION";
constexpr std::string_view kIngestFailedAction = "platform.message_ingest_failed";
constexpr std::string_view kProbedAction = "platform.desktop_work_probed";
constexpr std::string_view kBlockedAction = "platform.desktop_adapter_blocked";
constexpr std::string_view kClientName = "商家咚咚";

// Shared by both ways a read can fail: the reader gave no run at all, or its program ended with a
// non-zero exit code. The result of the audit write is dropped, so a failed write does not reach
// the caller.
void write_read_failure(db::DbConnection& connection, const JdAccessibilityTarget& target, std::string error) {
  (void)db::write_audit_event(
      connection, kBlockedAction, kEntityType, target.account_id,
      json::Value::object({{"reason", json::Value(std::string("UI_AUTOMATION_READ_FAILED"))},
                           {"error", json::Value(std::move(error))},
                           {"processId", json::Value(static_cast<std::uint64_t>(target.process_id))},
                           {"restoredWithoutActivation", json::Value(true)}}));
}

}  // namespace

void read_jd_client_by_accessibility(db::DbConnection& connection, command::AppState& state,
                                     const JdAccessibilityTarget& target, AccessibilityReader& reader) {
  Result<AccessibilityRun> run = reader.read(target.process_id);
  if (!run) return write_read_failure(connection, target, std::move(run).error());
  // A non-zero exit discards standard output unparsed, even if some lines were printed before the
  // failure. The exit code and standard error become the event's error text, and no message is
  // handed on.
  if (run->exit_code != 0) {
    return write_read_failure(connection, target, accessibility_exit_text(run->exit_code, run->standard_error));
  }

  const std::vector<AccessibilityItem> items = parse_accessibility_output(run->standard_output);
  // One name serves the whole read: every message below is filed under this buyer. If the window
  // shows no usable name it is the default one, so conversation and message keys are then built
  // from that default.
  const std::string buyer = jd_accessibility_buyer_name(items, target.account_label, target.store_name);
  const std::vector<JdAccessibilityMessage> messages =
      jd_accessibility_messages(items, target.account_label, target.store_name);
  const std::string conversation_id = conversations::platform_conversation_key(target.account_id, buyer);

  for (const JdAccessibilityMessage& message : messages) {
    // Built afresh in each round, since the call below moves it away.
    conversations::SimulateIncomingInput input;
    input.store_id = target.store_id;
    input.conversation_id = conversation_id;
    input.customer_name = buyer;
    input.text = message.text;
    // The key is made from the account, the buyer, the time stamp and the text, all of which come
    // out the same when a later read finds the same message still in the window. That is how the
    // processor can recognise a repeat; changing one of these parts would make messages already
    // taken in look new.
    input.idempotency_key = conversations::platform_message_key(target.account_id, buyer, {message.time, message.text});
    input.customer_ref = buyer;
    input.account_id = target.account_id;
    input.external_conversation_id = buyer;
    auto processed = conversations::process_incoming_message(state, connection, std::move(input), true);
    // A refused message is recorded and the loop goes on, so one refusal does not hold back the
    // messages after it. The probed event below is written either way, and its messageCount is the
    // number of messages found, refused ones included; a read that finds none reports 0.
    if (!processed) {
      (void)db::write_audit_event(
          connection, kIngestFailedAction, kEntityType, target.account_id,
          json::Value::object({{"source", json::Value(std::string(kSource))},
                               {"error", json::Value(std::move(processed).error())}}));
    }
  }

  (void)db::write_audit_event(
      connection, kProbedAction, kEntityType, target.account_id,
      json::Value::object({{"source", json::Value(std::string(kSource))},
                           {"client", json::Value(std::string(kClientName))},
                           {"processId", json::Value(static_cast<std::uint64_t>(target.process_id))},
                           {"messageCount", json::Value(static_cast<std::uint64_t>(messages.size()))},
                           {"customerRef", json::Value(buyer)},
                           {"restoredWithoutActivation", json::Value(true)}}));
}

}  // namespace lumora::jd_client
