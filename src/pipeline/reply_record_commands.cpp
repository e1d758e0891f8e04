/*
 * Saves and deletes the rules, knowledge entries and replacements that replies are built from, and
 * answers each command with a fresh app snapshot. A save trims and checks its input, picks the
 * given id or a new one, then upserts the row and writes its audit event in one transaction. The
 * three delete commands share one function that looks up its statement and audit texts by record
 * kind. Saving a knowledge entry does more: it skips an identical new entry and, after the
 * transaction, records feedback on the reply task the entry came from. The connection is moved
 * into the snapshot answer, so that must be its last use.
 */
#include "pipeline/reply_record_commands.h"

#include <array>
#include <optional>
#include <string>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/row_readers.h"
#include "db/seed/default_prompts.h"
#include "db/transaction_writes.h"
#include "pipeline/customer_feedback.h"
#include "pipeline/json_string_list.h"
#include "pipeline/rule_matcher.h"
#include "pipeline/store_scope.h"

namespace lumora::pipeline {
namespace {

// What a delete needs to know about one kind. The entity type serves twice, as the audit event's
// entity and as the start of the error text for an id that isn't stored.
struct RecordTable {
  std::string_view entity_type;
  std::string_view delete_sql;
  std::string_view deleted_action;
};

// One fixed statement per kind, indexed by ReplyRecordKind.
constexpr std::array<RecordTable, 3> kRecordTables = {{
    {"rule", "DELETE FROM rules WHERE id = ?1", "rule.deleted"},
    {"knowledge", "DELETE FROM knowledge WHERE id = ?1", "knowledge.deleted"},
    {"replacement", "DELETE FROM replacements WHERE id = ?1", "replacement.deleted"},
}};

// The exists statements select a constant, since only the presence of a row matters to row_exists.
// For rules, knowledge and replacements the answer decides between the "created" and "updated"
// audit action; for tasks it decides whether feedback can name the task.
constexpr std::string_view kRuleExistsSql = "SELECT 1 FROM rules WHERE id = ?1";
constexpr std::string_view kKnowledgeExistsSql = "SELECT 1 FROM knowledge WHERE id = ?1";
constexpr std::string_view kTaskExistsSql = "SELECT 1 FROM tasks WHERE id = ?1";
constexpr std::string_view kReplacementExistsSql = "SELECT 1 FROM replacements WHERE id = ?1";
// Both give the stored JSON list of store ids as text, which stored_store_list parses.
constexpr std::string_view kRuleStoresSql = "SELECT store_ids_json FROM rules WHERE id = ?1";
constexpr std::string_view kKnowledgeStoresSql = "SELECT store_ids_json FROM knowledge WHERE id = ?1";
// The buyer message a reply answered: the nearest one before it in its
// conversation, in the order the conversation is shown.
constexpr std::string_view kAnsweredQuestionSql =
    "SELECT q.id FROM messages r JOIN messages q ON q.conversation_id = r.conversation_id "
    "AND q.direction = 'INBOUND' AND (q.created_at, q.rowid) < (r.created_at, r.rowid) "
    "WHERE r.id = ?1 AND r.direction <> 'INBOUND' ORDER BY q.created_at DESC, q.rowid DESC LIMIT 1";

// The update part leaves out hit_count and created_at, so saving a rule again keeps its hits and
// its first date. ?11 fills both times on insert, while on conflict only updated_at takes it.
constexpr std::string_view kUpsertRuleSql =
    "INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send, "
    "applies_to_all_stores, store_ids_json, hit_count, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0, ?11, ?11) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, match_type = excluded.match_type, "
    "pattern = excluded.pattern, response = excluded.response, priority = excluded.priority, "
    "enabled = excluded.enabled, auto_send = excluded.auto_send, "
    "applies_to_all_stores = excluded.applies_to_all_stores, store_ids_json = excluded.store_ids_json, "
    "updated_at = excluded.updated_at";

// ?14 goes into both enabled and approved, so a save always sets the two to the same value;
// kSameKnowledgeSql relies on this by comparing both with its ?13. created_at is missing from the
// update part and survives a later save.
constexpr std::string_view kUpsertKnowledgeSql =
    "INSERT INTO knowledge (id, store_id, knowledge_type, product_id, product_title, title, category, question, "
    "answer, guidance, source_message_id, incorrect_reply, keywords_json, enabled, approved, "
    "applies_to_all_stores, store_ids_json, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14, ?15, ?16, ?17, ?17) "
    "ON CONFLICT(id) DO UPDATE SET store_id = excluded.store_id, knowledge_type = excluded.knowledge_type, "
    "product_id = excluded.product_id, product_title = excluded.product_title, title = excluded.title, "
    "category = excluded.category, question = excluded.question, answer = excluded.answer, "
    "guidance = excluded.guidance, source_message_id = excluded.source_message_id, "
    "incorrect_reply = excluded.incorrect_reply, keywords_json = excluded.keywords_json, "
    "enabled = excluded.enabled, approved = excluded.approved, "
    "applies_to_all_stores = excluded.applies_to_all_stores, store_ids_json = excluded.store_ids_json, "
    "updated_at = excluded.updated_at";

// A new entry the same in every field as one stored: the same save sent
// again (a second click, a second window, a retry).
constexpr std::string_view kSameKnowledgeSql =
    "SELECT id FROM knowledge WHERE store_id = ?1 AND knowledge_type = ?2 AND product_id = ?3 "
    "AND product_title = ?4 AND title = ?5 AND category = ?6 AND question = ?7 AND answer = ?8 "
    "AND guidance = ?9 AND source_message_id = ?10 AND incorrect_reply = ?11 AND keywords_json = ?12 "
    "AND enabled = ?13 AND approved = ?13 AND applies_to_all_stores = ?14 AND store_ids_json = ?15 "
    "ORDER BY created_at, rowid LIMIT 1";

// ?6 is both times of a new row; a row saved again keeps its created_at.
constexpr std::string_view kUpsertReplacementSql =
    "INSERT INTO replacements (id, source, target, scope, enabled, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT(id) DO UPDATE SET source = excluded.source, "
    "target = excluded.target, scope = excluded.scope, enabled = excluded.enabled, "
    "updated_at = excluded.updated_at";

// In upper case, because knowledge_kind compares them with the upper-cased input. A kind not
// listed here is stored as FREEFORM.
constexpr std::array<std::string_view, 3> kNamedKnowledgeKinds = {"PRINCIPLE", "COACHING", "PRODUCT"};

// The error for a required field left blank: the label "规则名称" gives "规则名称不能为空".
std::string empty_text(std::string_view label) { return std::string(label) + "不能为空"; }

// No row is a plain false; an error comes back only when the query itself fails. The statement
// must take the id as its one parameter and give an integer in its first column.
Result<bool> row_exists(db::DbConnection& connection, std::string_view sql, std::string_view id) {
  auto found = LUMORA_TRY(db::query_optional_row(connection, sql, {id}, db::int_column0));
  return found.has_value();
}

// The reply task an entry taught from message `source` gives its feedback
// to: the task of that buyer message, or, taught on a reply (the
// conversation's "纠正回复"), the task of the buyer message the reply
// answered. A lookup that fails leaves the feedback without a task.
std::optional<std::string> reply_task_of(db::DbConnection& connection, const std::string& source) {
  // A reply task is found by building its id from the message id: message "m1" is looked up as
  // "task-reply-m1". A failed query and a missing row both end as no task.
  const auto task_if_stored = [&](const std::string& message_id) -> std::optional<std::string> {
    std::string task = "task-reply-" + message_id;
    if (auto found = row_exists(connection, kTaskExistsSql, task); found && *found) return task;
    return std::nullopt;
  };
  // The message itself is tried first, which covers an entry taught on a buyer message. Only when
  // it has no task is it treated as a reply and the question before it looked up.
  if (auto task = task_if_stored(source)) return task;
  auto question = db::query_optional_row(connection, kAnsweredQuestionSql, {source}, db::text_column0);
  // Two different cases end here: the query failed, or it ran and found no earlier buyer message.
  if (!question || !*question) return std::nullopt;
  return task_if_stored(**question);
}

// The store list a record being saved again was stored with (empty for a
// new one); a store removed since may leave it on this save.
Result<std::vector<std::string>> stored_store_list(db::DbConnection& connection, std::string_view sql,
                                                   const std::optional<std::string>& id) {
  // A record without an id has never been stored, so no query is made.
  if (!id) return std::vector<std::string>{};
  auto stored = LUMORA_TRY(db::query_optional_row(connection, sql, {*id}, db::text_column0));
  // An id may be given for a row that isn't stored; it then counts as new, with an empty list.
  return stored ? parse_json_string_list(*stored) : std::vector<std::string>{};
}

// Letter case and surrounding blanks don't matter: " product " gives "PRODUCT". An empty or
// unknown kind is no error and becomes "FREEFORM".
std::string knowledge_kind(std::string_view sent) {
  const std::string upper = ascii_upper(trim(sent));
  for (std::string_view kind : kNamedKnowledgeKinds) {
    if (upper == kind) return upper;
  }
  return "FREEFORM";
}

// The keywords text split at ",", "，" and "|", pieces trimmed, blank ones
// dropped, order and repeats kept.
std::vector<std::string> split_keywords(std::string_view text) {
  // Several bytes long in UTF-8, so it is matched as a string and skipped by its full size, unlike
  // the two one-byte separators.
  static constexpr std::string_view kFullWidthComma = "，";
  std::vector<std::string> keywords;
  std::size_t start = 0;
  std::size_t at = 0;
  // Takes the piece from `start` up to `end`. It doesn't move `start`, so the caller must set it
  // past the separator afterwards. For "尺码, 颜色，|M" the pieces are "尺码", "颜色", an empty one that is
  // dropped, and "M".
  auto take = [&](std::size_t end) {
    std::string_view piece = trim(text.substr(start, end - start));
    if (!piece.empty()) keywords.emplace_back(piece);
  };
  while (at < text.size()) {
    if (text[at] == ',' || text[at] == '|') {
      take(at);
      start = ++at;
    } else if (text.substr(at).starts_with(kFullWidthComma)) {
      take(at);
      at += kFullWidthComma.size();
      start = at;
    } else {
      // Stepping by single bytes is fine inside a multi-byte character: in UTF-8 its later bytes
      // equal neither an ASCII separator nor the first byte of the full-width comma.
      ++at;
    }
  }
  // The last piece has no separator after it, so the loop never takes it. For an empty text this
  // is an empty piece, and the list stays empty.
  take(text.size());
  return keywords;
}

}  // namespace

// Deletes one record of any kind. The kind's numeric value is the index into kRecordTables, so the
// enum's order and the table's must stay the same. It takes the app state rather than a command
// context, which lets code without a context call it too.
Result<command::SnapshotAnswer> delete_reply_record(command::AppState& state, ReplyRecordKind kind, std::string_view id) {
  const RecordTable& table = kRecordTables[static_cast<std::size_t>(kind)];
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    const std::int64_t deleted = LUMORA_TRY(db::with_error_text(db::execute_sql(connection, table.delete_sql, {id})));
    // Deleting an id that isn't stored is an error, such as "rule r1 不存在", and returning here
    // keeps an audit event from being written for a deletion that didn't happen.
    if (deleted == 0) return fail(std::string(table.entity_type) + " " + std::string(id) + " 不存在");
    // Done in the deletion's own transaction, so the entry can't be gone without its id being
    // remembered, nor remembered while it is still there.
    if (kind == ReplyRecordKind::kKnowledge) LUMORA_TRY(db::remember_deleted_knowledge(connection, id));
    return db::write_audit_event(connection, table.deleted_action, table.entity_type, id,
                                 json::Object{{"deleted", true}});
  }));
  return command::answer_with_app_snapshot(std::move(connection));
}

// Creates a rule, or replaces the editable fields of the one with the given id. The text checks
// come before the database is opened, so a bad input costs no connection. An id that isn't stored
// yet is accepted: the row is inserted under it and audited as created.
Result<command::SnapshotAnswer> upsert_rule(command::CommandContext& context, UpsertRuleInput input) {
  const std::string name(trim(input.name));
  if (name.empty()) return fail(empty_text("规则名称"));
  const std::string pattern(trim(input.pattern));
  // A fallback rule is the one kind that may be saved without a pattern.
  if (pattern.empty() && input.match_kind != MatchType::kFallback) return fail(empty_text("匹配内容"));
  const std::string response(trim(input.response));
  // Only regex rules have their pattern compiled as a check; for the other kinds, characters such
  // as "(" are plain text here. The trimmed pattern is checked, the same one that is stored.
  if (input.match_kind == MatchType::kRegex) {
    if (auto error = regex_pattern_error(pattern)) return fail("正则表达式无效: " + *error);
  }

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  // The nullopt is the place of the single home store, which upsert_knowledge passes and a rule
  // doesn't have.
  const std::vector<std::string> store_ids = LUMORA_TRY(
      resolve_store_scope(connection, input.applies_to_all_stores, input.store_ids, std::nullopt,
                          LUMORA_TRY(stored_store_list(connection, kRuleStoresSql, input.id))));
  const std::string id = input.id ? *input.id : new_row_id("rule-");
  const std::string now = now_text();
  const std::string match_kind(json::enum_text(input.match_kind));
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // Has to be read before the upsert: afterwards the row exists either way, and each save would
    // be audited as an update.
    const bool existed = LUMORA_TRY(row_exists(connection, kRuleExistsSql, id));
    LUMORA_TRY(db::execute(connection, kUpsertRuleSql,
                           {id, name, match_kind, pattern, response, input.priority, input.enabled, input.auto_send,
                            input.applies_to_all_stores, string_list_to_json(store_ids), now}));
    return db::write_audit_event(connection, existed ? "rule.updated" : "rule.created", "rule", id,
                                 json::Object{{"name", name},
                                              {"matchKind", match_kind},
                                              {"pattern", pattern},
                                              {"priority", input.priority},
                                              {"enabled", input.enabled},
                                              {"autoSend", input.auto_send},
                                              {"appliesToAllStores", input.applies_to_all_stores},
                                              {"storeIds", string_list_value(store_ids)}});
  }));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> delete_rule(command::CommandContext& context, std::string rule_id) {
  return delete_reply_record(context.state(), ReplyRecordKind::kRule, rule_id);
}

// Creates or updates a knowledge entry. The kind is settled first, because the product title is
// required for PRODUCT entries only. Failing to store the entry or its audit event fails the
// command, while the feedback at the end can't.
Result<command::SnapshotAnswer> upsert_knowledge(command::CommandContext& context, UpsertKnowledgeInput input) {
  const std::string kind = knowledge_kind(input.knowledge_type);
  const std::string title(trim(input.title));
  if (title.empty()) return fail(empty_text("知识标题"));
  const std::string answer(trim(input.answer));
  if (answer.empty()) return fail(empty_text("知识答案"));

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::string sent_store(trim(input.store_id));
  const std::vector<std::string> store_ids = LUMORA_TRY(resolve_store_scope(
      connection, input.applies_to_all_stores, input.store_ids,
      sent_store.empty() ? std::nullopt : std::optional<std::string_view>(sent_store),
      LUMORA_TRY(stored_store_list(connection, kKnowledgeStoresSql, input.id))));
  // The store sent wins; without one, the first of the resolved stores is the home. With nothing
  // sent and stores "s2" and "s5" it is "s2"; with no stores either it stays empty.
  const std::string home_store = !sent_store.empty() ? sent_store : store_ids.empty() ? "" : store_ids.front();
  const std::string product_title(trim(input.product_title));
  if (kind == "PRODUCT" && product_title.empty()) return fail("产品知识必须填写产品名称");

  // For a new entry the id is made before the search for an identical one, and goes unused if one
  // is found.
  const std::string id = input.id ? *input.id : new_row_id("knowledge-");
  const std::vector<std::string> keywords = split_keywords(input.keywords);
  const std::string incorrect_reply(trim(input.incorrect_reply));
  // Both lists are turned to JSON once, so the search for an identical entry compares the very
  // text the upsert would store. Order counts in that comparison: keywords "a,b" and "b,a" make
  // two different entries.
  const std::string keywords_json = string_list_to_json(keywords);
  const std::string store_ids_json = string_list_to_json(store_ids);
  const std::string now = now_text();
  // A new entry already stored exactly so (a candidate confirmed twice) is
  // not stored a second time; the check and the write hold one write lock,
  // so two processes saving it at once store it once.
  bool stored_already = false;
  // The entry and its audit event stand or fall together: an entry stored
  // under an answered error would be stored again by the seller's retry.
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // Only a save without an id is checked for a twin. With an id the seller is editing a known
    // entry, which is written even if nothing changed.
    if (!input.id) {
      auto same = LUMORA_TRY(db::query_optional_row(
          connection, kSameKnowledgeSql,
          {home_store, kind, trim(input.product_id), product_title, title, trim(input.category), trim(input.question),
           answer, trim(input.guidance), trim(input.source_message_id), incorrect_reply, keywords_json,
           input.approved, input.applies_to_all_stores, store_ids_json},
          db::text_column0));
      stored_already = same.has_value();
      // Ends the transaction as a success with nothing written: no row, no audit event. The flag
      // lives outside the lambda because the feedback step below reads it too.
      if (stored_already) return {};
    }
    const bool existed = LUMORA_TRY(row_exists(connection, kKnowledgeExistsSql, id));
    LUMORA_TRY(db::execute(connection, kUpsertKnowledgeSql,
                           {id, home_store, kind, trim(input.product_id), product_title, title, trim(input.category),
                            trim(input.question), answer, trim(input.guidance), trim(input.source_message_id),
                            incorrect_reply, keywords_json, input.approved, input.applies_to_all_stores,
                            store_ids_json, now}));
    // The event says whether there was an incorrect reply but leaves out its text, and the answer
    // isn't in it either.
    return db::write_audit_event(connection, existed ? "knowledge.updated" : "knowledge.created", "knowledge", id,
                                 json::Object{{"title", title},
                                              {"storeId", home_store},
                                              {"storeIds", string_list_value(store_ids)},
                                              {"appliesToAllStores", input.applies_to_all_stores},
                                              {"knowledgeType", kind},
                                              {"productTitle", product_title},
                                              {"category", input.category},
                                              {"guidance", input.guidance},
                                              {"sourceMessageId", input.source_message_id},
                                              {"hasIncorrectReply", !incorrect_reply.empty()},
                                              {"keywords", string_list_value(keywords)},
                                              {"approved", input.approved}});
  }));
  // An entry taught from a conversation records the correction (or the
  // approval) as feedback on the reply task it came from; a failure here
  // does not undo the saved entry.
  const std::string source_message(trim(input.source_message_id));
  // A repeated save adds no second feedback. An entry with neither a source message nor an
  // incorrect reply was written by hand, not taught, and gives none.
  if (!stored_already && (!source_message.empty() || !incorrect_reply.empty())) {
    std::optional<std::string> task_id;
    // With only an incorrect reply given, the feedback is still recorded, without a task. Its id
    // comes from the entry's id, and its type is a correction when there is an incorrect reply,
    // otherwise an approval.
    if (!source_message.empty()) task_id = reply_task_of(connection, source_message);
    (void)record_customer_feedback(
        connection, {.id = "feedback-" + id,
                     .task_id = std::move(task_id),
                     .original_question = std::string(trim(input.question)),
                     .ai_reply = incorrect_reply,
                     .human_reply = answer,
                     .feedback_type = incorrect_reply.empty() ? FeedbackType::kApproved : FeedbackType::kCorrected,
                     .created_at = now});
  }
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> delete_knowledge(command::CommandContext& context, std::string knowledge_id) {
  return delete_reply_record(context.state(), ReplyRecordKind::kKnowledge, knowledge_id);
}

// Creates or updates a text replacement. The source is trimmed, but the target is stored exactly
// as sent: it may be empty, which replaces the source with nothing, or have blanks at its ends
// that matter.
Result<command::SnapshotAnswer> upsert_replacement(command::CommandContext& context, UpsertReplacementInput input) {
  const std::string source(trim(input.source));
  if (source.empty()) return fail(empty_text("原文本"));
  // Compares the trimmed source with the untrimmed target, so "a" to "a" is refused while "a" to
  // "a " is a real change and passes.
  if (source == input.target) return fail("原文本与替换文本不能相同");

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::string id = input.id ? *input.id : new_row_id("replacement-");
  const std::string scope(json::enum_text(input.scope));
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    const bool existed = LUMORA_TRY(row_exists(connection, kReplacementExistsSql, id));
    LUMORA_TRY(
        db::execute(connection, kUpsertReplacementSql, {id, source, input.target, scope, input.enabled, now_text()}));
    return db::write_audit_event(connection, existed ? "replacement.updated" : "replacement.created", "replacement",
                                 id,
                                 json::Object{{"source", source},
                                              {"target", input.target},
                                              {"scope", scope},
                                              {"enabled", input.enabled}});
  }));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> delete_replacement(command::CommandContext& context, std::string replacement_id) {
  return delete_reply_record(context.state(), ReplyRecordKind::kReplacement, replacement_id);
}

}  // namespace lumora::pipeline
