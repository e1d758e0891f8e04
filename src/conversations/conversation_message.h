// Messages as the customer-service view lists them: the record, the role
// rule, its row mapping and the list read of the application snapshot.
//
// Readers only; the intake and the reply commands write the rows. The list
// read runs on the caller's connection (one thread at a time).
#pragma once

#include <cstdint>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::conversations {

// One message of a conversation.
struct ConversationMessage {
  std::string id;
  std::string conversation_id;
  std::string external_id;
  std::string role;
  std::string text;
  std::string status;
  std::string source;
  std::optional<double> confidence;
  std::string created_at;

  friend constexpr auto json_record(const ConversationMessage*) {
    using M = ConversationMessage;
    return json::record<M>(
        "ConversationMessage", json::field("id", &M::id), json::field("conversation_id", &M::conversation_id),
        json::field("external_id", &M::external_id), json::field("role", &M::role),
        json::field("text", &M::text), json::field("status", &M::status), json::field("source", &M::source),
        json::field("confidence", &M::confidence), json::field("created_at", &M::created_at));
  }
};

// The sender of the operator's own replies.
inline constexpr std::string_view kManualSender = "人工客服";

// "customer" when direction is exactly "INBOUND"; else "agent" when sender is
// exactly the manual sender; else "assistant".
std::string_view message_role(std::string_view direction, std::string_view sender);

// Maps one row of the messages query (id, conversation_id, idempotency key
// or id, direction, sender, text, status, source, confidence, created_at):
// the role by message_role, the status with A-Z lowered. A NULL or wrongly
// typed column fails.
db::DbResult<ConversationMessage> map_message_row(const db::Row& row);

// Every message of every conversation, oldest first (created_at, then
// insertion order).
Result<std::vector<ConversationMessage>> load_conversation_messages(db::DbConnection& connection);

// Messages in the same order, with the highest rowid among them.
struct MessageBatch {
  std::vector<ConversationMessage> messages;
  std::int64_t max_rowid = 0;  // `after_rowid` when there are none
};

// Every message, as load_conversation_messages, with the highest rowid.
Result<MessageBatch> load_numbered_messages(db::DbConnection& connection);

// The messages whose rowid is above `after_rowid`, in the same order: the
// rows inserted since a read that saw rowids up to `after_rowid`.
Result<MessageBatch> load_messages_after_rowid(db::DbConnection& connection, std::int64_t after_rowid);

}  // namespace lumora::conversations
