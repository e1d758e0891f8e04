#include "conversations/conversation_message.h"

#include <algorithm>
#include <span>

#include "common/text.h"
#include "db/row_list.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kConversationMessagesSql =
    "SELECT id, conversation_id, COALESCE(idempotency_key, id), direction, sender, text, status, "
    "source, confidence, created_at FROM messages ORDER BY created_at ASC, rowid ASC";

// The same columns and order, with the rowid last.
constexpr std::string_view kNumberedMessagesSql =
    "SELECT id, conversation_id, COALESCE(idempotency_key, id), direction, sender, text, status, "
    "source, confidence, created_at, rowid FROM messages ORDER BY created_at ASC, rowid ASC";
// The + keeps the planner on the rowid range: sorting the few new rows beats
// walking the created_at index over every message.
constexpr std::string_view kMessagesAfterRowidSql =
    "SELECT id, conversation_id, COALESCE(idempotency_key, id), direction, sender, text, status, "
    "source, confidence, created_at, rowid FROM messages WHERE rowid > ?1 ORDER BY +created_at ASC, rowid ASC";

struct NumberedMessage {
  ConversationMessage message;
  std::int64_t rowid = 0;
};

db::DbResult<NumberedMessage> map_numbered_row(const db::Row& row) {
  NumberedMessage numbered;
  numbered.message = LUMORA_TRY(map_message_row(row));
  numbered.rowid = LUMORA_TRY(row.column_int(10));
  return numbered;
}

Result<MessageBatch> load_batch(db::DbConnection& connection, std::string_view sql,
                                std::span<const db::SqlValue> params, std::int64_t after_rowid) {
  auto rows = LUMORA_TRY(db::query_rows(connection, sql, params, map_numbered_row));
  MessageBatch batch;
  batch.max_rowid = after_rowid;
  batch.messages.reserve(rows.size());
  for (auto& row : rows) {
    batch.max_rowid = std::max(batch.max_rowid, row.rowid);
    batch.messages.push_back(std::move(row.message));
  }
  return batch;
}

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

Result<MessageBatch> load_numbered_messages(db::DbConnection& connection) {
  return load_batch(connection, kNumberedMessagesSql, {}, 0);
}

Result<MessageBatch> load_messages_after_rowid(db::DbConnection& connection, std::int64_t after_rowid) {
  const db::SqlValue after(after_rowid);
  return load_batch(connection, kMessagesAfterRowidSql, std::span<const db::SqlValue>(&after, 1), after_rowid);
}

}  // namespace lumora::conversations
