#include "conversations/conversation_message.h"

#include <iterator>
#include <string>
#include <span>
#include <utility>

#include "common/json/json.h"
#include "common/text.h"
#include "db/row_list.h"
#include "db/schema/snapshot_indexes.h"
#include "domain/message_texts.h"

namespace lumora::conversations {
namespace {

// A reply is marked "SEND_UNCONFIRMED" right before its send is triggered,
// so that a process stopped mid-send never sends it again; until the send's
// outcome is recorded it is still being sent, and the screen says so
// ("QUEUED_PLATFORM") instead of claiming the platform gave no receipt. Each
// outcome writes the message row again, so a reader of the changed messages
// sees the status change. The hand-overs of reply_attempt.cpp read "under
// way" otherwise (see there why).
#define LUMORA_MESSAGE_STATUS                                                                              \
  "CASE WHEN m.status = 'SEND_UNCONFIRMED' AND EXISTS (SELECT 1 FROM audit_events a "                    \
  "WHERE a.action = 'platform.reply_send_started' AND a.entity_id = m.id) AND NOT EXISTS (SELECT 1 "      \
  "FROM audit_events a WHERE a.action IN ('platform.reply_unconfirmed', 'platform.reply_verified', "     \
  "'message.manual_sent', 'message.manual_send_record_failed') AND a.entity_id = m.id) "                 \
  "THEN 'QUEUED_PLATFORM' ELSE m.status END"
#define LUMORA_MESSAGE_COLUMNS                                                                            \
  "m.id, m.conversation_id, COALESCE(m.idempotency_key, m.id), m.direction, m.sender, m.text, "          \
  LUMORA_MESSAGE_STATUS ", m.source, m.confidence, m.created_at, m.rowid "

// Per conversation, its newest messages through the (conversation_id,
// created_at) index; the rowid breaks ties of one millisecond as the list
// order does.
#define LUMORA_SNAPSHOT_MESSAGES_FROM                                                     \
  "FROM conversations c JOIN stores s ON s.id = c.store_id JOIN messages m ON m.rowid IN " \
  "(SELECT x.rowid FROM messages x WHERE x.conversation_id = c.id "                      \
  " ORDER BY x.created_at DESC, x.rowid DESC LIMIT ?1) "
constexpr std::string_view kSnapshotMessagesSql =
    "SELECT " LUMORA_MESSAGE_COLUMNS LUMORA_SNAPSHOT_MESSAGES_FROM "ORDER BY m.created_at ASC, m.rowid ASC";
// ?2 is a JSON array of conversation ids.
constexpr std::string_view kSnapshotMessagesOfSql =
    "SELECT " LUMORA_MESSAGE_COLUMNS LUMORA_SNAPSHOT_MESSAGES_FROM
    "WHERE c.id IN (SELECT value FROM json_each(?2)) ORDER BY m.created_at ASC, m.rowid ASC";
#undef LUMORA_SNAPSHOT_MESSAGES_FROM

// The buyers' messages stored after rowid ?1, of conversations whose store
// is still there; the + keeps the planner on the rowid range.
constexpr std::string_view kCustomerMessagesAfterSql =
    "SELECT " LUMORA_MESSAGE_COLUMNS
    "FROM messages m JOIN conversations c ON c.id = m.conversation_id JOIN stores s ON s.id = c.store_id "
    "WHERE m.rowid > ?1 AND m.direction = 'INBOUND' ORDER BY +m.created_at ASC, m.rowid ASC";

// The messages changed in place after update ?1 (db/schema/conversation_changes.h),
// of conversations whose store is still there. CROSS JOIN keeps the feed's
// range the outer loop: left to itself the planner walks every message of
// the store in time order to spare the sort of the few it returns.
constexpr std::string_view kUpdatedMessagesSql =
    "SELECT " LUMORA_MESSAGE_COLUMNS
    "FROM message_updates u CROSS JOIN messages m ON m.rowid = u.message_rowid JOIN conversations c ON c.id = m.conversation_id "
    "JOIN stores s ON s.id = c.store_id WHERE u.change > ?1 ORDER BY m.created_at ASC, m.rowid ASC";

// The learning rule's messages, through the index of exactly that condition
// (db/schema/snapshot_indexes.h), which keeps them in the list order.
const std::string kLearningMessagesSql = "SELECT " LUMORA_MESSAGE_COLUMNS "FROM messages m WHERE " +
                                         std::string(db::kLearningMessagesCondition) +
                                         " ORDER BY m.created_at ASC, m.rowid ASC";
// The same of the conversations in the JSON array ?1, through the
// (conversation_id, created_at) index; the + keeps the planner off the
// learning index, which would walk every message.
const std::string kLearningMessagesOfSql = "SELECT " LUMORA_MESSAGE_COLUMNS
                                           "FROM messages m WHERE m.conversation_id IN "
                                           "(SELECT value FROM json_each(?1)) AND " +
                                           std::string(db::kLearningMessagesCondition) +
                                           " ORDER BY +m.created_at ASC, m.rowid ASC";
// The same, but of the questions only those that count: the one each answer
// answers (the conversation's latest received question before it in the
// list order) and each conversation's latest one. A question followed by
// another before any answer is replaced unread, so the count ends the same.
// The answers come through their own index by conversation, each question
// through the (conversation_id, created_at) index, one step back: for
// conversations of few answers (a seller who answers by hand) this costs
// their answers, not their history; for many, the read above costs less.
#define LUMORA_LEARNING_OF_ANSWERS \
  "FROM messages a WHERE a.conversation_id IN (SELECT value FROM json_each(?1)) AND "
#define LUMORA_RECEIVED_QUESTION_OF(c) \
  "SELECT q.rowid FROM messages q WHERE q.conversation_id = " c " AND q.direction = 'INBOUND' " \
  "AND lower(q.status) = 'received' "
const std::string kAnsweredLearningMessagesOfSql =
    "SELECT " LUMORA_MESSAGE_COLUMNS "FROM messages m WHERE m.rowid IN ("
    "SELECT a.rowid " LUMORA_LEARNING_OF_ANSWERS + std::string(db::kLearningAnswerCondition) +
    " UNION SELECT (" LUMORA_RECEIVED_QUESTION_OF("a.conversation_id")
    "AND (q.created_at, q.rowid) < (a.created_at, a.rowid) ORDER BY q.created_at DESC, q.rowid DESC LIMIT 1) "
    LUMORA_LEARNING_OF_ANSWERS + std::string(db::kLearningAnswerCondition) +
    " UNION SELECT (" LUMORA_RECEIVED_QUESTION_OF("j.value")
    "ORDER BY q.created_at DESC, q.rowid DESC LIMIT 1) FROM json_each(?1) j"
    ") ORDER BY m.created_at ASC, m.rowid ASC";
// How many answers those conversations hold, counted up to ?2.
const std::string kLearningAnswerCountOfSql =
    "SELECT COUNT(*) FROM (SELECT 1 " LUMORA_LEARNING_OF_ANSWERS + std::string(db::kLearningAnswerCondition) +
    " LIMIT ?2)";
// The same over every conversation: the latest question of each
// conversation id the messages hold, found by stepping along the
// (conversation_id, created_at) index from one id to the next.
const std::string kAnsweredLearningMessagesSql =
    "WITH RECURSIVE listed(id) AS (SELECT MIN(conversation_id) FROM messages UNION ALL "
    "SELECT (SELECT MIN(x.conversation_id) FROM messages x WHERE x.conversation_id > listed.id) FROM listed "
    "WHERE listed.id IS NOT NULL) "
    "SELECT " LUMORA_MESSAGE_COLUMNS "FROM messages m WHERE m.rowid IN ("
    "SELECT a.rowid FROM messages a WHERE " + std::string(db::kLearningAnswerCondition) +
    " UNION SELECT (" LUMORA_RECEIVED_QUESTION_OF("a.conversation_id")
    "AND (q.created_at, q.rowid) < (a.created_at, a.rowid) ORDER BY q.created_at DESC, q.rowid DESC LIMIT 1) "
    "FROM messages a WHERE " + std::string(db::kLearningAnswerCondition) +
    " UNION SELECT (" LUMORA_RECEIVED_QUESTION_OF("l.id")
    "ORDER BY q.created_at DESC, q.rowid DESC LIMIT 1) FROM listed l WHERE l.id IS NOT NULL"
    ") ORDER BY m.created_at ASC, m.rowid ASC";
const std::string kLearningAnswerCountSql =
    "SELECT COUNT(*) FROM (SELECT 1 FROM messages a WHERE " + std::string(db::kLearningAnswerCondition) +
    " LIMIT ?2)";
#undef LUMORA_RECEIVED_QUESTION_OF
#undef LUMORA_LEARNING_OF_ANSWERS

// The learning rule's messages stored above rowid ?2 of the conversations in
// the JSON array ?1: the rowid range is walked (the + keeps the planner off
// the conversations' indexes, which would walk their whole history, and off
// the learning index's order) and the few rows sorted.
const std::string kLearningMessagesAfterSql = "SELECT " LUMORA_MESSAGE_COLUMNS
                                              "FROM messages m WHERE m.rowid > ?2 AND +m.conversation_id IN "
                                              "(SELECT value FROM json_each(?1)) AND " +
                                              std::string(db::kLearningMessagesCondition) +
                                              " ORDER BY +m.created_at ASC, m.rowid ASC";
// The newest of the learning rule's messages of conversation ?1 at or below
// rowid ?2, stepping back along the (conversation_id, created_at) index
// from its newest message.
const std::string kLatestLearningPlaceSql =
    "SELECT m.created_at, m.rowid FROM messages m INDEXED BY idx_messages_conversation WHERE m.conversation_id = ?1 "
    "AND m.rowid <= ?2 AND " +
    std::string(db::kLearningMessagesCondition) + " ORDER BY m.created_at DESC, m.rowid DESC LIMIT 1";
// Every rowid marked changed in place after update ?1, with its message
// (none when no message with an id holds it), whatever its conversation.
constexpr std::string_view kUpdatedRowsSql =
    "SELECT " LUMORA_MESSAGE_COLUMNS ", u.message_rowid "
    "FROM message_updates u LEFT JOIN messages m ON m.rowid = u.message_rowid AND m.id IS NOT NULL "
    "WHERE u.change > ?1";

// Whether an answer the learning rule counts is stored above rowid ?1, or in
// one of the conversations in the JSON array ?2.
const std::string kLearningAnswersAfterSql = "SELECT EXISTS (SELECT 1 FROM messages m WHERE m.rowid > ?1 AND " +
                                             std::string(db::kLearningAnswerCondition) + ")";
const std::string kLearningAnswersOfSql = "SELECT EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id IN "
                                          "(SELECT value FROM json_each(?1)) AND " +
                                          std::string(db::kLearningAnswerCondition) + ")";

// A conversation of a removed store, still being purged, is gone.
constexpr std::string_view kConversationExistsSql =
    "SELECT COUNT(*) FROM conversations c JOIN stores s ON s.id = c.store_id WHERE c.id = ?1";
constexpr std::string_view kMessagePlaceSql =
    "SELECT created_at, rowid FROM messages WHERE id = ?1 AND conversation_id = ?2";
// One more than the page, newest first, to tell whether older ones remain;
// with ?5, only those from that time on (a LIMIT of -1 has none).
#define LUMORA_OLDER_MESSAGES_WHERE \
  "FROM messages m WHERE m.conversation_id = ?1 AND (m.created_at < ?2 OR (m.created_at = ?2 AND m.rowid < ?3)) "
constexpr std::string_view kOlderMessagesSql =
    "SELECT " LUMORA_MESSAGE_COLUMNS LUMORA_OLDER_MESSAGES_WHERE "ORDER BY m.created_at DESC, m.rowid DESC LIMIT ?4";
constexpr std::string_view kOlderMessagesThroughSql =
    "SELECT " LUMORA_MESSAGE_COLUMNS LUMORA_OLDER_MESSAGES_WHERE
    "AND m.created_at >= ?5 ORDER BY m.created_at DESC, m.rowid DESC LIMIT ?4";
constexpr std::string_view kMessagesBeforeSql =
    "SELECT EXISTS (SELECT 1 FROM messages WHERE conversation_id = ?1 AND created_at < ?2)";
#undef LUMORA_OLDER_MESSAGES_WHERE

#undef LUMORA_MESSAGE_COLUMNS
#undef LUMORA_MESSAGE_STATUS

db::DbResult<NumberedMessage> map_numbered_row(const db::Row& row) {
  NumberedMessage numbered;
  numbered.message = LUMORA_TRY(map_message_row(row));
  numbered.rowid = LUMORA_TRY(row.column_int(10));
  return numbered;
}

static_assert(db::kLearningMessagesCondition.find(kManualSender) != std::string_view::npos,
              "the learning messages' condition leaves out the operator's replies");

}  // namespace

std::string_view message_role(std::string_view direction, std::string_view sender) {
  if (direction == kInboundDirection) return "customer";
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

Result<std::vector<ConversationMessage>> load_snapshot_messages(db::DbConnection& connection) {
  return db::query_rows(connection, kSnapshotMessagesSql, {db::SqlValue(kSnapshotMessagesPerConversation)},
                        map_message_row);
}

Status visit_learning_messages(db::DbConnection& connection, const std::optional<std::vector<std::string>>& ids,
                               const std::function<void(NumberedMessage)>& visit) {
  const db::SqlValue params[] = {db::SqlValue(ids ? json::to_text(*ids) : std::string())};
  // Up to this many answers a question's step back costs less than reading
  // every question.
  constexpr std::int64_t kFewAnswers = 2000;
  auto answers = db::query_single_row(connection, ids ? kLearningAnswerCountOfSql : kLearningAnswerCountSql,
                                      {params[0], db::SqlValue(kFewAnswers)}, db::int_column0);
  if (!answers) return fail(db::db_error_text(answers.error()));
  const bool few = *answers < kFewAnswers;
  const std::string& sql = ids ? (few ? kAnsweredLearningMessagesOfSql : kLearningMessagesOfSql)
                               : (few ? kAnsweredLearningMessagesSql : kLearningMessagesSql);
  auto statement = db::prepare_statement(connection, sql);
  if (!statement) return fail(db::db_error_text(statement.error()));
  auto bound = statement->bind(std::span<const db::SqlValue>(params, ids ? 1 : 0));
  if (!bound) return fail(db::db_error_text(bound.error()));
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return fail(db::db_error_text(stepped.error()));
    if (!*stepped) return {};
    auto message = map_numbered_row(static_cast<const db::Row&>(*statement));
    if (!message) return fail(db::db_error_text(message.error()));
    visit(std::move(*message));
  }
}

Result<std::vector<NumberedMessage>> load_learning_messages_after(db::DbConnection& connection,
                                                                 std::span<const std::string> ids,
                                                                 std::int64_t after_rowid) {
  return db::query_rows(connection, kLearningMessagesAfterSql,
                        {db::SqlValue(json::to_text(std::vector<std::string>(ids.begin(), ids.end()))),
                         db::SqlValue(after_rowid)},
                        map_numbered_row);
}

Result<std::optional<LearningPlace>> latest_learning_place(db::DbConnection& connection, std::string_view id,
                                                           std::int64_t through_rowid) {
  auto place = db::query_single_row(connection, kLatestLearningPlaceSql,
                                    {db::SqlValue(id), db::SqlValue(through_rowid)},
                                    [](const db::Row& row) -> db::DbResult<LearningPlace> {
                                      return LearningPlace{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_int(1))};
                                    });
  if (!place) {
    if (place.error().is_no_rows()) return std::optional<LearningPlace>();
    return fail(db::db_error_text(place.error()));
  }
  return std::optional<LearningPlace>(std::move(*place));
}

Result<std::vector<UpdatedRow>> load_updated_rows(db::DbConnection& connection, std::int64_t after_update) {
  return db::query_rows(connection, kUpdatedRowsSql, {db::SqlValue(after_update)},
                        [](const db::Row& row) -> db::DbResult<UpdatedRow> {
                          UpdatedRow updated;
                          updated.rowid = LUMORA_TRY(row.column_int(11));
                          if (!row.column_is_null(10)) updated.message = LUMORA_TRY(map_message_row(row));
                          return updated;
                        });
}

Result<bool> has_learning_answers(db::DbConnection& connection, std::int64_t after_rowid,
                                  std::span<const std::string> ids) {
  auto after = db::query_single_row(connection, kLearningAnswersAfterSql, {db::SqlValue(after_rowid)}, db::int_column0);
  if (!after) return fail(db::db_error_text(after.error()));
  if (*after != 0 || ids.empty()) return *after != 0;
  auto of = db::query_single_row(connection, kLearningAnswersOfSql,
                                 {db::SqlValue(json::to_text(std::vector<std::string>(ids.begin(), ids.end())))},
                                 db::int_column0);
  if (!of) return fail(db::db_error_text(of.error()));
  return *of != 0;
}

Result<std::vector<NumberedMessage>> load_numbered_snapshot_messages(
    db::DbConnection& connection, const std::optional<std::vector<std::string>>& ids) {
  if (!ids) {
    return db::query_rows(connection, kSnapshotMessagesSql, {db::SqlValue(kSnapshotMessagesPerConversation)},
                          map_numbered_row);
  }
  return db::query_rows(connection, kSnapshotMessagesOfSql,
                        {db::SqlValue(kSnapshotMessagesPerConversation), db::SqlValue(json::to_text(*ids))},
                        map_numbered_row);
}

Result<std::vector<ConversationMessage>> load_customer_messages_after(db::DbConnection& connection,
                                                                   std::int64_t after_rowid) {
  return db::query_rows(connection, kCustomerMessagesAfterSql, {db::SqlValue(after_rowid)}, map_message_row);
}

Result<std::vector<ConversationMessage>> load_updated_messages(db::DbConnection& connection,
                                                             std::int64_t after_update) {
  return db::query_rows(connection, kUpdatedMessagesSql, {db::SqlValue(after_update)}, map_message_row);
}

Result<OlderMessages> load_older_messages(db::DbConnection& connection, std::string_view conversation_id,
                                          std::string_view before_message_id, std::int64_t page,
                                          std::optional<std::string_view> through_created_at) {
  auto known = db::query_single_row(connection, kConversationExistsSql, {db::SqlValue(conversation_id)},
                                    db::int_column0);
  if (!known) return fail(db::db_error_text(known.error()));
  if (*known == 0) return fail("会话 " + std::string(conversation_id) + " 不存在");
  auto place = db::query_single_row(connection, kMessagePlaceSql,
                                    {db::SqlValue(before_message_id), db::SqlValue(conversation_id)},
                                    [](const db::Row& row) -> db::DbResult<std::pair<std::string, std::int64_t>> {
                                      return std::pair(LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_int(1)));
                                    });
  if (!place && place.error().is_no_rows()) {
    return fail("消息 " + std::string(before_message_id) + " 不在会话 " + std::string(conversation_id) + " 中");
  }
  if (!place) return fail(db::db_error_text(place.error()));
  OlderMessages older;
  std::vector<ConversationMessage> rows;
  if (through_created_at) {
    rows = LUMORA_TRY(db::query_rows(connection, kOlderMessagesThroughSql,
                                     {db::SqlValue(conversation_id), db::SqlValue(place->first),
                                      db::SqlValue(place->second), db::SqlValue(std::int64_t{-1}),
                                      db::SqlValue(*through_created_at)},
                                     map_message_row));
    auto before = LUMORA_TRY(db::with_error_text(db::query_single_row(
        connection, kMessagesBeforeSql, {db::SqlValue(conversation_id), db::SqlValue(*through_created_at)},
        db::int_column0)));
    older.has_more = before != 0;
  } else {
    rows = LUMORA_TRY(db::query_rows(
        connection, kOlderMessagesSql,
        {db::SqlValue(conversation_id), db::SqlValue(place->first), db::SqlValue(place->second), db::SqlValue(page + 1)},
        map_message_row));
    older.has_more = static_cast<std::int64_t>(rows.size()) > page;
    if (older.has_more) rows.pop_back();
  }
  older.messages.assign(std::make_move_iterator(rows.rbegin()), std::make_move_iterator(rows.rend()));
  return older;
}

}  // namespace lumora::conversations

namespace lumora {
template struct json::Codec<conversations::ConversationMessage>;
template struct json::Codec<conversations::OlderMessages>;
}  // namespace lumora
