#include "conversations/manual_reply_intents.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/codec.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "pipeline/customer_intent.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kClaimReadingSql =
    "INSERT OR IGNORE INTO manual_reply_intent_reading (id, fingerprint) VALUES (1, ?1)";
constexpr std::string_view kStoredReadingSql = "SELECT fingerprint FROM manual_reply_intent_reading WHERE id = 1";
constexpr std::string_view kChangeReadingSql = "UPDATE manual_reply_intent_reading SET fingerprint = ?1 WHERE id = 1";
constexpr std::string_view kForgetIntentsSql = "UPDATE manual_reply_intents SET intent = NULL WHERE intent IS NOT NULL";
// A home without a manual reply has nothing to read at an opening; asked
// first, so such an opening neither takes the write lock nor works out the
// reading's fingerprint (which loads the transliteration's data, megabytes
// an idle program has no use for).
constexpr std::string_view kNoIntentsSql = "SELECT NOT EXISTS (SELECT 1 FROM manual_reply_intents)";
// Whether the stored intents hold for this reading and none is left to read:
// then an opening has nothing to write and takes no write lock.
constexpr std::string_view kNothingPendingSql =
    "SELECT (SELECT fingerprint FROM manual_reply_intent_reading WHERE id = 1) IS ?1 "
    "AND NOT EXISTS (SELECT 1 FROM manual_reply_intents WHERE intent IS NULL)";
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

// The buyer texts every sent manual reply of a conversation answers, for
// when the stored intents were read otherwise.
constexpr std::string_view kSentManualAnsweredTextsSql =
    "SELECT " LUMORA_ANSWERED_TEXT("m") " FROM messages m WHERE m.conversation_id = ?1 AND m.direction = 'OUTBOUND' "
    "AND m.source = 'MANUAL' AND m.status = 'SENT'";

#undef LUMORA_ANSWERED_TEXT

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

// Whether one of these buyer texts reads as the intent; a reply with no
// buyer message before it answers none.
bool reads_as(const std::vector<std::optional<std::string>>& texts, CustomerIntent intent) {
  for (const std::optional<std::string>& text : texts) {
    if (text && pipeline::classify_intent(*text).intent == intent) return true;
  }
  return false;
}

// The answer from the messages alone, for when the stored intents were read
// otherwise.
Result<bool> answered_by_sent_reply(db::DbConnection& connection, std::string_view conversation_id,
                                    CustomerIntent intent) {
  const std::vector<std::optional<std::string>> texts =
      LUMORA_TRY(db::query_rows(connection, kSentManualAnsweredTextsSql, {db::SqlValue(conversation_id)},
                                [](const db::Row& row) { return row.column_optional_text(0); }));
  return reads_as(texts, intent);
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
  if (LUMORA_TRY(db::with_error_text(db::query_single_row(connection, kNoIntentsSql, {}, db::flag_column0)))) return {};
  if (LUMORA_TRY(db::with_error_text(
          db::query_single_row(connection, kNothingPendingSql, {current_reading()}, db::flag_column0)))) {
    return {};
  }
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
  std::vector<PrecedentRow> rows = LUMORA_TRY(db::query_rows(
      connection, kPrecedentSql, {db::SqlValue(conversation_id), db::SqlValue(json::enum_text(intent))},
      [](const db::Row& row) -> db::DbResult<PrecedentRow> {
        return PrecedentRow{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_optional_text(1))};
      }));
  bool known = false;
  std::vector<std::optional<std::string>> pending_texts;
  for (PrecedentRow& row : rows) {
    if (row.kind == "reading") {
      // No reading yet means no intent stored yet: every row is pending.
      if (row.text && *row.text != current_reading()) return answered_by_sent_reply(connection, conversation_id, intent);
    } else if (row.kind == "known") {
      known = true;
    } else {
      pending_texts.push_back(std::move(row.text));
    }
  }
  return known || reads_as(pending_texts, intent);
}

}  // namespace lumora::conversations
