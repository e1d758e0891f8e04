/*
 * Supplies the checks, lookups and mode decisions from which the message intake is put together.
 * The queries go through a connection the caller passes in, and a database error comes back as a
 * failure with its text, while a missing row is an ordinary empty answer. Risk words are parsed
 * once into a list and then searched in each text. The conversation mode is settled in two steps:
 * first from the stored state, the store's reply mode and the message's origin, then from whether
 * a risk word was found.
 */
#include "conversations/intake_steps.h"

#include "common/ids.h"
#include "common/text.h"
#include "domain/message_texts.h"
#include "pipeline/simplified_characters.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kUnlinkedProductTitle = "未关联商品";
// The fourth column is worked out in SQL. COALESCE matters there: a NULL status would make NOT IN
// yield NULL, whereas as an empty text it counts as still waiting for a person.
constexpr std::string_view kConversationStateSql =
    "SELECT store_id, mode, product_title, "
    "mode = 'HUMAN' AND COALESCE(status, '') NOT IN ('HANDLED', 'HUMAN_REVIEWED') FROM conversations WHERE id = ?1";
// Also false for an account id without a row, so a false answer does not show that the account
// exists.
constexpr std::string_view kAccountOfAnotherStoreSql =
    "SELECT EXISTS (SELECT 1 FROM platform_accounts WHERE id = ?1 AND store_id <> ?2)";
constexpr std::string_view kBoundConversationSql =
    "SELECT id FROM conversations WHERE platform_account_id = ?1 AND external_conversation_id = ?2";
// Every buyer message is stored from "CUSTOMER"; what came from a platform
// shows in the message's own task record, which names its road. Asked only
// of a conversation marked as one that may hold such a message
// (db/schema/platform_buyer_marks_table.h): a test conversation, never
// marked, is not read message by message.
constexpr std::string_view kMarkedPlatformBuyerSql =
    "SELECT EXISTS (SELECT 1 FROM platform_buyer_conversations WHERE conversation_id = ?1)";
// The join rebuilds the task id from the message id: message "m1" is matched with task
// "task-customer-m1".
constexpr std::string_view kPlatformBuyerMessageSql =
    "SELECT EXISTS (SELECT 1 FROM messages m JOIN tasks t ON t.id = 'task-customer-' || m.id "
    "WHERE m.conversation_id = ?1 AND m.direction = 'INBOUND' AND t.source = 'platform_message')";

// Clears both halves of the binding, so kBoundConversationSql no longer finds the row; the
// conversation itself stays.
constexpr std::string_view kReleaseBindingSql =
    "UPDATE conversations SET platform_account_id = NULL, external_conversation_id = NULL WHERE id = ?1";

// The column positions follow the select list of kConversationStateSql, so the two must change
// together. Only the product title is read as a value that may be NULL.
db::DbResult<ConversationState> read_conversation_state(const db::Row& row) {
  ConversationState state;
  state.store_id = LUMORA_TRY(row.column_text(0));
  state.mode = parse_conversation_mode(LUMORA_TRY(row.column_text(1)));
  state.product_title = LUMORA_TRY(row.column_optional_text(2));
  state.awaits_person = LUMORA_TRY(row.column_int(3)) != 0;
  return state;
}

// Whether a "SELECT EXISTS (…)" holds; fails with the database's text.
Result<bool> holds(db::DbConnection& connection, std::string_view sql, std::initializer_list<db::SqlValue> params) {
  auto found = LUMORA_TRY(db::with_error_text(db::query_single_row(connection, sql, params, db::int_column0)));
  return found != 0;
}

}  // namespace

Result<std::string> required_trimmed_text(std::string_view label, std::string_view value) {
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return fail(std::string(label) + "不能为空");
  return std::string(trimmed);
}

// Cuts at whichever separator comes next and drops blank pieces. For "a， |b" the first cut is at
// byte 1 and the separator takes three bytes in UTF-8, so the next piece starts at 4; it is only a
// space and is dropped, and "b" ends the list.
std::vector<RiskKeyword> parse_risk_keywords(std::string_view keywords) {
  constexpr std::string_view kSeparators[] = {",", "，", "|"};
  std::vector<RiskKeyword> parsed;
  std::size_t start = 0;
  // A trailing separator leaves start equal to the size; that last round sees an empty piece,
  // finds no separator and stops.
  while (start <= keywords.size()) {
    std::size_t end = keywords.size();
    std::size_t separator_length = 0;
    for (std::string_view separator : kSeparators) {
      const std::size_t at = keywords.find(separator, start);
      // npos is larger than any position, so a separator that does not occur never wins, and the
      // earliest one does.
      if (at < end) {
        end = at;
        separator_length = separator.size();
      }
    }
    const std::string_view piece = trim(keywords.substr(start, end - start));
    // The simplified form is kept beside the keyword, so a search converts only the text.
    if (!piece.empty()) parsed.push_back({.keyword = std::string(piece), .simplified = pipeline::simplified_characters(piece)});
    if (separator_length == 0) break;
    start = end + separator_length;
  }
  return parsed;
}

std::optional<std::string> find_risk_keyword(std::span<const RiskKeyword> keywords, std::string_view text) {
  if (keywords.empty()) return std::nullopt;
  // A buyer writing "賠償" says what "赔偿" says, as the rules read it: the
  // text and each keyword are also compared with their traditional
  // characters read as simplified ones. The keyword found is the seller's.
  const std::string simplified_text = pipeline::simplified_characters(text);
  // The order of the list decides, not the position in the text: with "a" before "b", the text "b
  // a" gives "a".
  for (const RiskKeyword& keyword : keywords) {
    if (text.find(keyword.keyword) != std::string_view::npos ||
        simplified_text.find(keyword.simplified) != std::string::npos) {
      return keyword.keyword;
    }
  }
  return std::nullopt;
}

// Parses the list on every call; the span overload suits callers that keep a parsed one.
std::optional<std::string> find_risk_keyword(std::string_view keywords, std::string_view text) {
  return find_risk_keyword(parse_risk_keywords(keywords), text);
}

// The placeholder title counts as no title, just like an empty one.
std::optional<std::string> known_product_title(const std::optional<std::string>& title) {
  if (!title || title->empty() || *title == kUnlinkedProductTitle) return std::nullopt;
  return title;
}

// The dash is added here, so callers pass the prefix without it.
std::string new_prefixed_id(std::string_view prefix) { return new_row_id(std::string(prefix) + "-"); }

std::string new_conversation_id() { return new_prefixed_id("conversation"); }

std::string new_local_customer_ref() { return "LOCAL-" + uuid_simple(random_uuid_v4()).substr(0, 8); }

Result<std::optional<ConversationState>> load_conversation_state(db::DbConnection& connection,
                                                                 std::string_view conversation_id) {
  auto state = db::query_single_row(connection, kConversationStateSql, {db::SqlValue(conversation_id)},
                                    read_conversation_state);
  if (!state) {
    // No row is a successful empty answer; only other errors fail.
    if (state.error().is_no_rows()) return std::optional<ConversationState>();
    return fail(db::db_error_text(state.error()));
  }
  return std::optional<ConversationState>(std::move(*state));
}

Result<bool> account_of_another_store(db::DbConnection& connection, std::string_view account_id,
                                      std::string_view store_id) {
  return holds(connection, kAccountOfAnotherStoreSql, {db::SqlValue(account_id), db::SqlValue(store_id)});
}

Result<std::optional<std::string>> find_bound_conversation_id(db::DbConnection& connection,
                                                              std::string_view account_id,
                                                              std::string_view external_conversation_id) {
  auto found = db::query_single_row(connection, kBoundConversationSql,
                                    {db::SqlValue(account_id), db::SqlValue(external_conversation_id)},
                                    db::text_column0);
  if (!found) {
    if (found.error().is_no_rows()) return std::optional<std::string>();
    return fail(db::db_error_text(found.error()));
  }
  return std::optional<std::string>(std::move(*found));
}

Result<bool> has_platform_buyer_messages(db::DbConnection& connection, std::string_view conversation_id) {
  // The mark alone is not proof, so a marked conversation still has its messages checked.
  if (!LUMORA_TRY(holds(connection, kMarkedPlatformBuyerSql, {db::SqlValue(conversation_id)}))) return false;
  return holds(connection, kPlatformBuyerMessageSql, {db::SqlValue(conversation_id)});
}

// Frees the external conversation id from another conversation, unless that one holds platform
// buyer messages. False covers an unbound id, one already bound to this conversation, and a holder
// that must keep it.
Result<bool> release_test_binding(db::DbConnection& connection, std::string_view account_id,
                                  std::string_view external_conversation_id, std::string_view conversation_id) {
  const auto holder = LUMORA_TRY(find_bound_conversation_id(connection, account_id, external_conversation_id));
  if (!holder || *holder == conversation_id) return false;
  if (LUMORA_TRY(has_platform_buyer_messages(connection, *holder))) return false;
  const auto released = LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kReleaseBindingSql, {*holder})));
  return released > 0;
}

// The order of the checks is the precedence. A pause outlasts everything, and a store on draft or
// semi-automatic replies overrides both the platform origin and the stored mode. A new local
// conversation becomes automatic only when the store's mode and the default both say so; otherwise
// it waits as a draft.
ConversationMode initial_conversation_mode(const std::optional<ConversationState>& existing,
                                           std::string_view store_reply_mode, bool from_platform,
                                           std::string_view default_mode) {
  if (existing && existing->mode == ConversationMode::kPaused) return ConversationMode::kPaused;
  if (store_reply_mode == kDraftReplyMode) return ConversationMode::kDraftWait;
  if (store_reply_mode == kSemiAutoReplyMode) return ConversationMode::kSemiAuto;
  if (from_platform) return ConversationMode::kAuto;
  if (existing) return existing->mode;
  if (store_reply_mode == kAutoReplyMode && default_mode == kAutoReplyMode) return ConversationMode::kAuto;
  return ConversationMode::kDraftWait;
}

ConversationMode effective_conversation_mode(ConversationMode initial, bool risk_keyword_found) {
  // Semi-automatic conversations keep their mode despite a risk word; any other mode becomes
  // human.
  if (risk_keyword_found && initial != ConversationMode::kSemiAuto) return ConversationMode::kHuman;
  return initial;
}

}  // namespace lumora::conversations
