#include "conversations/manual_reply_intents.h"

#include <optional>
#include <string>
#include <vector>

#include "common/json/codec.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "domain/message_texts.h"
#include "pipeline/customer_intent.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kClaimReadingSql =
    "INSERT OR IGNORE INTO manual_reply_intent_reading (id, fingerprint) VALUES (1, ?1)";
constexpr std::string_view kStoredReadingSql = "SELECT fingerprint FROM manual_reply_intent_reading WHERE id = 1";
constexpr std::string_view kChangeReadingSql = "UPDATE manual_reply_intent_reading SET fingerprint = ?1 WHERE id = 1";
constexpr std::string_view kForgetIntentsSql = "UPDATE manual_reply_intents SET intent = NULL WHERE intent IS NOT NULL";
constexpr std::string_view kSetIntentSql = "UPDATE manual_reply_intents SET intent = ?2 WHERE message_id = ?1";
constexpr std::string_view kDropRowSql = "DELETE FROM manual_reply_intents WHERE message_id = ?1";

// The buyer message a reply answers: the latest "INBOUND" row of its
// conversation inserted before it (the conversation and direction index
// ends in the rowid, so this is one step back along it).
#define LUMORA_ANSWERED_TEXT(m)                                                                       \
  "(SELECT b.text FROM messages b WHERE b.conversation_id = " m ".conversation_id AND b.direction = " \
  "'INBOUND' AND b.rowid < " m ".rowid ORDER BY b.rowid DESC LIMIT 1)"

constexpr std::string_view kAnsweredTextSql =
    "SELECT " LUMORA_ANSWERED_TEXT("m") " FROM messages m WHERE m.id = ?1";

// Every row not read yet; a row whose message is gone (foreign keys off
// while it was deleted) comes with a NULL message id.
constexpr std::string_view kPendingRowsSql =
    "SELECT p.message_id, m.id, " LUMORA_ANSWERED_TEXT("m") " FROM manual_reply_intents p "
    "LEFT JOIN messages m ON m.id = p.message_id WHERE p.intent IS NULL";

// One statement, so one snapshot: the reading the stored intents hold for,
// whether a sent reply is known to answer the intent, and the buyer texts of
// the conversation's sent replies not read yet. CROSS JOIN keeps the record
// the outer loop: left to itself the planner walks the conversation's
// outbound messages instead, all 100,000 of them in a long one.
constexpr std::string_view kPrecedentSql =
    "SELECT 'reading', (SELECT fingerprint FROM manual_reply_intent_reading WHERE id = 1) "
    "UNION ALL "
    "SELECT 'known', NULL WHERE EXISTS (SELECT 1 FROM manual_reply_intents p CROSS JOIN messages m ON m.id = p.message_id "
    "WHERE p.intent = ?2 AND p.conversation_id = ?1 AND m.conversation_id = ?1 AND m.direction = 'OUTBOUND' "
    "AND m.source = 'MANUAL' AND m.status = 'SENT') "
    "UNION ALL "
    "SELECT 'pending', " LUMORA_ANSWERED_TEXT("m") " FROM manual_reply_intents p CROSS JOIN messages m ON m.id = p.message_id "
    "WHERE p.intent IS NULL AND p.conversation_id = ?1 AND m.conversation_id = ?1 AND m.direction = 'OUTBOUND' "
    "AND m.source = 'MANUAL' AND m.status = 'SENT'";

#undef LUMORA_ANSWERED_TEXT

constexpr std::string_view kConversationMessagesSql =
    "SELECT direction, text, source, status FROM messages WHERE conversation_id = ?1 ORDER BY rowid ASC";

const std::string& current_reading() {
  static const std::string fingerprint = pipeline::intent_reading_fingerprint();
  return fingerprint;
}

// What a row keeps for the buyer text a reply answers: its intent's text,
// '' when no buyer message came before.
std::string answered_intent(const std::optional<std::string>& buyer_text) {
  if (!buyer_text) return {};
  return std::string(json::enum_text(pipeline::classify_intent(*buyer_text).intent));
}

// Claims the table for this reading when no reading has claimed it (no
// intent is stored then); returns the reading it holds.
Result<std::string> claimed_reading(db::DbConnection& connection) {
  LUMORA_TRY(db::execute(connection, kClaimReadingSql, {current_reading()}));
  return db::with_error_text(db::query_single_row(connection, kStoredReadingSql, {}, db::text_column0));
}

struct MessageTrace {
  std::string direction;
  std::string text;
  std::string source;
  std::string status;
};

db::DbResult<MessageTrace> read_message_trace(const db::Row& row) {
  MessageTrace message;
  message.direction = LUMORA_TRY(row.column_text(0));
  message.text = LUMORA_TRY(row.column_text(1));
  message.source = LUMORA_TRY(row.column_text(2));
  message.status = LUMORA_TRY(row.column_text(3));
  return message;
}

// The answer from the messages alone, for when the stored intents were read
// otherwise: every message in order, holding the latest buyer message's
// intent.
Result<bool> walk_conversation(db::DbConnection& connection, std::string_view conversation_id,
                               CustomerIntent intent) {
  const std::vector<MessageTrace> messages = LUMORA_TRY(
      db::query_rows(connection, kConversationMessagesSql, {db::SqlValue(conversation_id)}, read_message_trace));
  std::optional<CustomerIntent> buyer_intent;
  for (const MessageTrace& message : messages) {
    if (message.direction == kInboundDirection) {
      buyer_intent = pipeline::classify_intent(message.text).intent;
    } else if (message.direction == kOutboundDirection && message.source == kManualSource &&
               message.status == kSentStatus && buyer_intent == intent) {
      return true;
    }
  }
  return false;
}

struct PrecedentRow {
  std::string kind;
  std::optional<std::string> text;
};

struct PendingRow {
  std::string row_id;
  bool message_exists = false;
  std::optional<std::string> buyer_text;
};

}  // namespace

Status record_manual_reply_intent(db::DbConnection& connection, std::string_view message_id) {
  if (LUMORA_TRY(claimed_reading(connection)) != current_reading()) return {};
  auto buyer_text = LUMORA_TRY(db::query_optional_row(connection, kAnsweredTextSql, {message_id},
                                                      [](const db::Row& row) { return row.column_optional_text(0); }));
  return db::execute(connection, kSetIntentSql, {message_id, answered_intent(buyer_text.value_or(std::nullopt))});
}

Status read_pending_manual_reply_intents(db::DbConnection& connection) {
  auto transaction =
      LUMORA_TRY(db::with_error_text(db::Transaction::begin(connection, db::Transaction::Mode::kImmediate)));
  if (LUMORA_TRY(claimed_reading(connection)) != current_reading()) {
    LUMORA_TRY(db::execute(connection, kForgetIntentsSql, {}));
    LUMORA_TRY(db::execute(connection, kChangeReadingSql, {current_reading()}));
  }
  const std::vector<PendingRow> pending = LUMORA_TRY(
      db::query_rows(connection, kPendingRowsSql, {}, [](const db::Row& row) -> db::DbResult<PendingRow> {
        PendingRow pending_row;
        pending_row.row_id = LUMORA_TRY(row.column_text(0));
        pending_row.message_exists = !row.column_is_null(1);
        pending_row.buyer_text = LUMORA_TRY(row.column_optional_text(2));
        return pending_row;
      }));
  for (const PendingRow& row : pending) {
    if (row.message_exists) {
      LUMORA_TRY(db::execute(connection, kSetIntentSql, {row.row_id, answered_intent(row.buyer_text)}));
    } else {
      LUMORA_TRY(db::execute(connection, kDropRowSql, {row.row_id}));
    }
  }
  return db::with_error_text(transaction.commit());
}

Result<bool> has_sent_manual_reply_for_intent(db::DbConnection& connection, std::string_view conversation_id,
                                              CustomerIntent intent) {
  const std::vector<PrecedentRow> rows = LUMORA_TRY(db::query_rows(
      connection, kPrecedentSql, {db::SqlValue(conversation_id), db::SqlValue(json::enum_text(intent))},
      [](const db::Row& row) -> db::DbResult<PrecedentRow> {
        return PrecedentRow{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_optional_text(1))};
      }));
  bool known = false;
  std::vector<const std::string*> pending_texts;
  for (const PrecedentRow& row : rows) {
    if (row.kind == "reading") {
      // No reading yet means no intent stored yet: every row is pending.
      if (row.text && *row.text != current_reading()) return walk_conversation(connection, conversation_id, intent);
    } else if (row.kind == "known") {
      known = true;
    } else if (row.text) {
      pending_texts.push_back(&*row.text);
    }
  }
  if (known) return true;
  for (const std::string* text : pending_texts) {
    if (pipeline::classify_intent(*text).intent == intent) return true;
  }
  return false;
}

}  // namespace lumora::conversations
