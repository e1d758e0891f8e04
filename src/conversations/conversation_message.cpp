#include "conversations/conversation_message.h"

#include "common/text.h"
#include "db/row_list.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kConversationMessagesSql =
    "SELECT id, conversation_id, COALESCE(idempotency_key, id), direction, sender, text, status, "
    "source, confidence, created_at FROM messages ORDER BY created_at ASC, rowid ASC";

}  // namespace

std::string_view message_role(std::string_view direction, std::string_view sender) {
  if (direction == "INBOUND") return "customer";
  if (sender == kManualSender) return "agent";
  return "assistant";
}

db::DbResult<ConversationMessage> map_message_row(const db::Row& row) {
  ConversationMessage message;
  message.id = LUMORA_TRY(row.column_text(0));
  message.conversation_id = LUMORA_TRY(row.column_text(1));
  message.external_id = LUMORA_TRY(row.column_text(2));
  const std::string direction = LUMORA_TRY(row.column_text(3));
  const std::string sender = LUMORA_TRY(row.column_text(4));
  message.role = std::string(message_role(direction, sender));
  message.text = LUMORA_TRY(row.column_text(5));
  message.status = ascii_lower(LUMORA_TRY(row.column_text(6)));
  message.source = LUMORA_TRY(row.column_text(7));
  message.confidence = LUMORA_TRY(row.column_optional_double(8));
  message.created_at = LUMORA_TRY(row.column_text(9));
  return message;
}

Result<std::vector<ConversationMessage>> load_conversation_messages(db::DbConnection& connection) {
  return db::query_rows(connection, kConversationMessagesSql, map_message_row);
}

}  // namespace lumora::conversations
