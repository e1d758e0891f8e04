#include "conversations/message_commit.h"

#include <functional>

#include "conversations/conversation_mode_status.h"
#include "conversations/intake_claim.h"
#include "conversations/intake_material_cache.h"
#include "conversations/intake_steps.h"
#include "conversations/outgoing_hold.h"
#include "conversations/reply_decision.h"
#include "conversations/reply_withdrawal.h"
#include "db/audit_writer.h"
#include "db/constraint_failure.h"
#include "db/row_readers.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kInsertConversationSql =
    "INSERT INTO conversations (id, store_id, customer_name, customer_ref, product_title, mode, status, "
    "last_message, draft, confidence, decision_source, last_activity, unread_count, platform_account_id, "
    "external_conversation_id, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 1, ?13, ?14, ?12) ON CONFLICT (id) DO NOTHING";
constexpr std::string_view kUpdateConversationSql =
    "UPDATE conversations SET mode = ?1, status = ?2, last_message = ?3, draft = ?4, confidence = ?5, "
    "decision_source = ?6, last_activity = ?7, product_title = ?8, unread_count = unread_count + 1 "
    "WHERE id = ?9 AND store_id = ?10";
constexpr std::string_view kInsertInboundSql =
    "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, "
    "idempotency_key, created_at) VALUES (?1, ?2, 'INBOUND', ?3, ?4, 'RECEIVED', 'CUSTOMER', NULL, ?5, ?6)";
constexpr std::string_view kInsertReplySql =
    "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at, "
    "run_started_at) VALUES (?1, ?2, 'OUTBOUND', ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kCurrentModeSql = "SELECT mode FROM conversations WHERE id = ?1";
constexpr std::string_view kClearUnreadSql = "UPDATE conversations SET unread_count = 0 WHERE id = ?1";
// A newer reply goes instead of the suggestions still waiting: the
// snapshot would otherwise offer the newest of them as the draft again.
constexpr std::string_view kSupersedeDraftsSql =
    "UPDATE messages SET status = 'SUPERSEDED' WHERE conversation_id = ?1 AND status = 'DRAFT'";
constexpr std::string_view kRuleHitSql = "UPDATE rules SET hit_count = hit_count + 1 WHERE id = ?1";

constexpr std::string_view kGatewayCalledAction = "customer.gateway_called";
constexpr std::string_view kProcessedAction = "message.incoming_processed";
constexpr std::string_view kReminderAction = "customer.human_review_reminder_created";
constexpr std::string_view kTaskFailedAction = "customer.message_task_failed";
constexpr std::string_view kPlanFailedAction = "customer_engine.plan_failed";

constexpr std::string_view kForeignConversationText = "会话不属于所选店铺";
constexpr std::string_view kDuplicateKeyConstraint = "messages.idempotency_key";

CommitError commit_error(const db::DbError& error) {
  const bool duplicate_key =
      db::is_constraint_failure(error) && error.message.find(kDuplicateKeyConstraint) != std::string::npos;
  return CommitError{.kind = duplicate_key ? CommitFailure::kDuplicateKey : CommitFailure::kOther,
                     .text = db::db_error_text(error)};
}

CommitError text_error(std::string text) { return CommitError{.kind = CommitFailure::kOther, .text = std::move(text)}; }

db::SqlValue optional_number(const std::optional<double>& value) {
  if (!value) return db::SqlValue();
  return db::SqlValue(*value);
}

// The mode the seller set while the run planned (read under the commit's
// write lock): none when the mode is still the one the run read, or the
// seller set it to automatic.
Result<std::optional<std::string>, CommitError> seller_mode_meanwhile(db::DbConnection& connection,
                                                                      const ConversationWrite& row) {
  if (row.is_new || !row.mode_read) return std::nullopt;
  auto current = db::query_optional_row(connection, kCurrentModeSql, {db::SqlValue(row.id)}, db::text_column0);
  if (!current) return std::unexpected(text_error(current.error()));
  if (!*current || **current == *row.mode_read || !withdrawal_for_mode(**current)) return std::nullopt;
  return *current;
}

// Why the seller overruled the run's reply while it planned (read under the
// commit's write lock), or none. A test message's reply recorded as sent
// counts as the answer its buyer got, so it is overruled as a platform
// reply is: the seller's hand wins on both roads alike.
Result<std::optional<WithdrawalReason>, CommitError> overrule_meanwhile(db::DbConnection& connection,
                                                                        const MessageCommit& commit) {
  if (!commit.reply || (commit.reply->status != kReplyQueuedPlatform && commit.reply->status != kReplySent)) {
    return std::nullopt;
  }
  auto reason = read_seller_overrule(connection, commit.conversation.id, commit.conversation.store_id,
                                     commit.run_started_at);
  if (!reason) return std::unexpected(text_error(reason.error()));
  return *reason;
}

// Whether a test conversation gave up the binding the buyer's new
// conversation needs (looked for only once the insert met the binding).
Result<bool, CommitError> released_test_binding(db::DbConnection& connection, const ConversationWrite& row) {
  if (!row.from_platform || !row.account_id || !row.external_conversation_id) return false;
  auto released = release_test_binding(connection, *row.account_id, *row.external_conversation_id, row.id);
  if (!released) return std::unexpected(text_error(std::move(released).error()));
  return *released;
}

Result<void, CommitError> write_conversation(db::DbConnection& connection, const ConversationWrite& row,
                                             std::string_view now) {
  if (row.is_new) {
    const auto insert = [&] {
      return db::execute_sql(connection, kInsertConversationSql,
                             {row.id, row.store_id, row.customer_name, row.customer_ref, row.product_title, row.mode,
                              row.status, row.last_message, row.draft, optional_number(row.confidence),
                              row.decision_source, now, row.account_id, row.external_conversation_id});
    };
    auto inserted = insert();
    if (!inserted && db::is_constraint_failure(inserted.error())) {
      auto released = released_test_binding(connection, row);
      if (!released) return std::unexpected(std::move(released).error());
      if (*released) inserted = insert();
    }
    if (!inserted) return std::unexpected(commit_error(inserted.error()));
    if (*inserted == 1) return {};
    // Another process created the conversation after this run looked for
    // it: the message joins that conversation instead of being lost.
  }
  auto updated = db::execute_sql(connection, kUpdateConversationSql,
                                 {row.mode, row.status, row.last_message, row.draft, optional_number(row.confidence),
                                  row.decision_source, now, row.product_title, row.id, row.store_id});
  if (!updated) return std::unexpected(commit_error(updated.error()));
  if (*updated == 0) return std::unexpected(text_error(std::string(kForeignConversationText)));
  return {};
}

// An overruled reply is written as waiting (the state a withdrawal takes
// a reply from) and withdrawn in the same transaction, so nobody ever sees
// it as sent; its buyer's message stays unread.
db::DbResult<void> write_messages(db::DbConnection& connection, const MessageCommit& commit, bool overruled) {
  const std::string& conversation_id = commit.conversation.id;
  LUMORA_TRY(db::execute_sql(connection, kInsertInboundSql,
                             {commit.inbound_message_id, conversation_id, commit.customer_name, commit.text,
                              commit.idempotency_key, commit.now}));
  if (!commit.reply) return {};
  const ReplyWrite& reply = *commit.reply;
  const std::string_view status = overruled ? kReplyQueuedPlatform : std::string_view(reply.status);
  if (!commit.conversation.is_new) LUMORA_TRY(db::execute_sql(connection, kSupersedeDraftsSql, {conversation_id}));
  LUMORA_TRY(db::execute_sql(connection, kInsertReplySql,
                             {reply.id, conversation_id, reply.sender, reply.text, status, reply.source,
                              reply.confidence, commit.now, commit.run_started_at}));
  if (status == kReplySent) LUMORA_TRY(db::execute_sql(connection, kClearUnreadSql, {conversation_id}));
  if (commit.matched_rule_id) LUMORA_TRY(db::execute_sql(connection, kRuleHitSql, {*commit.matched_rule_id}));
  return {};
}

// How the follow-up records are written. Together: with the message and
// nothing around them, so a failing one fails the whole try (and the
// message is written again, each record alone). Each alone: each in a
// savepoint of its own, so a failing one is undone alone, noted on the
// message, and the message is stored all the same. A savepoint copies every
// page its writes touch aside, which is most of what the records cost, and
// the records fail all but never.
enum class FollowUps { kTogether, kEachAlone };

// Runs one follow-up step as `mode` says; sets `failed` when the step (not
// its savepoint) failed in a try without savepoints. Only a failure of the
// savepoint itself ends a run of each alone.
Result<void, CommitError> follow_up(db::DbConnection& connection, FollowUps mode, bool& failed,
                                    std::string_view savepoint_name, std::string_view failed_action,
                                    std::string_view message_id, const std::function<Status()>& step) {
  if (mode == FollowUps::kTogether) {
    if (Status done = step(); !done) {
      failed = true;
      return std::unexpected(text_error(done.error()));
    }
    return {};
  }
  auto savepoint = db::Savepoint::begin(connection, savepoint_name);
  if (!savepoint) return std::unexpected(commit_error(savepoint.error()));
  if (Status done = step(); !done) {
    { auto undone = std::move(*savepoint); }
    (void)db::write_audit_event(connection, failed_action, "message", message_id,
                                json::Value::object({{"error", json::Value(done.error())}}));
    return {};
  }
  if (auto released = savepoint->release(); !released) return std::unexpected(commit_error(released.error()));
  return {};
}

// One try of the message's transaction.
Result<void, CommitError> write_incoming_message(db::DbConnection& connection, const MessageCommit& commit,
                                                 FollowUps follow_ups, bool& follow_up_failed) {
  auto transaction = db::Transaction::begin(connection, db::Transaction::Mode::kImmediate);
  if (!transaction) return std::unexpected(commit_error(transaction.error()));

  if (commit.inbox) {
    // Passed over as the separate write was: a receipt never costs the
    // message. A statement that fails is undone alone.
    (void)runtime::record_inbox_message(connection, commit.inbox->platform, commit.inbox->key,
                                        commit.inbox->account_id, commit.inbox->text);
  }
  if (commit.reply_material_at || commit.settings_at) {
    auto counters = IntakeMaterialCache::read_counters(connection);
    if (!counters) return std::unexpected(text_error(counters.error()));
    if (commit.reply_material_at && IntakeMaterialCache::reply_material_at(*counters) != *commit.reply_material_at) {
      return std::unexpected(CommitError{.kind = CommitFailure::kMaterialChanged, .text = {}});
    }
    if (commit.settings_at && IntakeMaterialCache::settings_at(*counters) != *commit.settings_at) {
      return std::unexpected(CommitError{.kind = CommitFailure::kSettingsChanged, .text = {}});
    }
  }
  auto cited_stand = product_knowledge::knowledge_versions_stand(connection, commit.cited_knowledge);
  if (!cited_stand) return std::unexpected(text_error(cited_stand.error()));
  if (!*cited_stand) return std::unexpected(CommitError{.kind = CommitFailure::kKnowledgeChanged, .text = {}});
  auto seller_mode = seller_mode_meanwhile(connection, commit.conversation);
  if (!seller_mode) return std::unexpected(seller_mode.error());
  const auto overruled = overrule_meanwhile(connection, commit);
  if (!overruled) return std::unexpected(overruled.error());
  ConversationWrite conversation = commit.conversation;
  runtime::CustomerMessageTask task = commit.task;
  if (*overruled) {
    // The reply is not the seller's answer: the mode the seller left stands.
    if (!conversation.is_new && conversation.mode_read) {
      auto current = db::query_optional_row(connection, kCurrentModeSql, {db::SqlValue(conversation.id)},
                                            db::text_column0);
      if (!current) return std::unexpected(text_error(current.error()));
      if (*current) seller_mode = **current;
    }
    if (!*seller_mode) seller_mode = conversation.mode;
    conversation.decision_source = std::string(withdrawal_reason_text(**overruled));
    task.queue_platform_reply = false;
  }
  if (*seller_mode) {
    // The seller's mode and its status stand over what the run decided.
    conversation.mode = **seller_mode;
    conversation.status = std::string(conversation_status_for_mode(parse_conversation_mode(**seller_mode)));
  }
  if (auto written = write_conversation(connection, conversation, commit.now); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto written = write_messages(connection, commit, overruled->has_value()); !written) {
    return std::unexpected(commit_error(written.error()));
  }
  if (*overruled) {
    const WithdrawalReason reason = **overruled;
    auto withdrawn = withdraw_reply(connection, commit.reply->id, withdrawal_reason_code(reason),
                                    withdrawal_reason_text(reason));
    if (!withdrawn) return std::unexpected(text_error(withdrawn.error()));
  } else if (*seller_mode) {
    auto withdrawn = withdraw_conversation_replies(connection, conversation.id, *withdrawal_for_mode(**seller_mode));
    if (!withdrawn) return std::unexpected(text_error(withdrawn.error()));
  }
  const std::optional<std::string> key_claim = commit.key_claimed ? commit.idempotency_key : std::nullopt;
  for (const std::optional<std::string>& claim : {key_claim, commit.conversation_claim}) {
    if (!claim) continue;
    if (Status dropped = drop_intake_claim(connection, *claim); !dropped) {
      return std::unexpected(text_error(dropped.error()));
    }
  }
  // A failing event fails the whole try, which is dropped: the events need
  // no savepoints of their own. They are the message's at one moment.
  db::AuditEventBatch events(connection);
  const auto audit = [&](std::string_view action, std::string_view entity_type, std::string_view entity_id,
                         const auto& detail) -> Result<void, CommitError> {
    if (Status audited = events.write(action, entity_type, entity_id, detail); !audited) {
      return std::unexpected(text_error(audited.error()));
    }
    return {};
  };
  if (commit.gateway_called_detail) {
    LUMORA_TRY(audit(kGatewayCalledAction, "conversation", commit.conversation.id, *commit.gateway_called_detail));
  }
  LUMORA_TRY(audit(kProcessedAction, "conversation", commit.conversation.id, commit.processed_detail));
  if (commit.outgoing_held_detail && commit.reply) {
    LUMORA_TRY(audit(kOutgoingHeldAction, "message", commit.reply->id, *commit.outgoing_held_detail));
  }
  if (commit.reminder_detail) {
    LUMORA_TRY(audit(kReminderAction, "conversation", commit.conversation.id, *commit.reminder_detail));
  }
  LUMORA_TRY(follow_up(connection, follow_ups, follow_up_failed, "intake_task", kTaskFailedAction,
                       commit.inbound_message_id, [&] { return runtime::record_customer_message_task(connection, task); }));
  LUMORA_TRY(follow_up(connection, follow_ups, follow_up_failed, "intake_plan", kPlanFailedAction,
                       commit.inbound_message_id, [&]() -> Status {
                         LUMORA_TRY(pipeline::create_customer_reply_plan(connection, commit.plan));
                         return {};
                       }));

  if (auto committed = transaction->commit(); !committed) return std::unexpected(commit_error(committed.error()));
  return {};
}

}  // namespace

Result<void, CommitError> commit_incoming_message(db::DbConnection& connection, const MessageCommit& commit) {
  bool follow_up_failed = false;
  auto written = write_incoming_message(connection, commit, FollowUps::kTogether, follow_up_failed);
  if (written || !follow_up_failed) return written;
  // The failed try was rolled back whole; the message is written again with
  // each follow-up record alone, so the failing one is undone by itself and
  // noted on the message.
  return write_incoming_message(connection, commit, FollowUps::kEachAlone, follow_up_failed);
}

}  // namespace lumora::conversations
