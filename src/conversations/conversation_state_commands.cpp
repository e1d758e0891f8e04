#include "conversations/conversation_state_commands.h"

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "conversations/reply_withdrawal.h"
#include "db/audit_writer.h"
#include "db/transaction_writes.h"

namespace lumora::conversations {
namespace {

// A conversation whose store row is gone (a removed store still being
// purged) changes no row, so it answers as missing.
constexpr std::string_view kSetModeSql =
    "UPDATE conversations SET mode = ?1, status = ?2, last_activity = ?3 "
    "WHERE id = ?4 AND store_id IN (SELECT id FROM stores)";
constexpr std::string_view kResetUnreadSql =
    "UPDATE conversations SET unread_count = 0 WHERE id = ?1 AND store_id IN (SELECT id FROM stores)";
// Filters on the stored mode text exactly, as the review-pending test does.
constexpr std::string_view kMarkHandledSql =
    "UPDATE conversations SET status = 'HANDLED', unread_count = 0 "
    "WHERE id = ?1 AND mode = 'HUMAN' AND COALESCE(status, '') NOT IN ('HANDLED', 'HUMAN_REVIEWED') "
    "AND store_id IN (SELECT id FROM stores)";

}  // namespace

std::string missing_conversation_text(std::string_view conversation_id) {
  return "会话 " + std::string(conversation_id) + " 不存在";
}

Status reset_unread_count(db::DbConnection& connection, std::string_view conversation_id) {
  const std::int64_t changed =
      LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kResetUnreadSql, {conversation_id})));
  if (changed == 0) return fail(missing_conversation_text(conversation_id));
  return {};
}

Status mark_human_conversation_handled(db::DbConnection& connection, std::string_view conversation_id) {
  const std::int64_t changed =
      LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kMarkHandledSql, {conversation_id})));
  if (changed == 0) return fail(std::string(kNothingToReviewText));
  return {};
}

Result<command::SnapshotAnswer> set_conversation_mode(command::CommandContext& context, std::string conversation_id,
                                               ConversationMode mode) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::string_view mode_name = json::enum_text(mode);
  const std::string_view status = conversation_status_for_mode(mode);
  // The mode, the withdrawal of replies it overrules and the event commit
  // together: a reply queued before the change never goes out after it.
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const std::int64_t changed =
      LUMORA_TRY(db::with_error_text(
          db::execute_sql(connection, kSetModeSql, {mode_name, status, now_text(), conversation_id})));
  if (changed == 0) return fail(missing_conversation_text(conversation_id));
  if (const auto reason = withdrawal_for_mode(mode_name)) {
    LUMORA_TRY(withdraw_conversation_replies(connection, conversation_id, *reason));
  }
  LUMORA_TRY(db::write_audit_event(connection, "conversation.mode_changed", "conversation", conversation_id,
                                   json::Object{{"mode", mode_name}, {"status", status}}));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> mark_conversation_read(command::CommandContext& context, std::string conversation_id) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(reset_unread_count(connection, conversation_id));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> mark_conversation_reviewed(command::CommandContext& context, std::string conversation_id) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(mark_human_conversation_handled(connection, conversation_id));
  LUMORA_TRY(db::write_audit_event(connection, "customer.human_reviewed", "conversation", conversation_id,
                                   json::Object{{"unreadCleared", true}}));
  return command::answer_with_app_snapshot(std::move(connection));
}

}  // namespace lumora::conversations
