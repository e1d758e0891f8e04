#include "approvals/approval_channel_monitor.h"

#include <chrono>
#include <optional>
#include <utility>

#include "approvals/approval_attempt.h"
#include "approvals/approval_event_ingestion.h"
#include "approvals/workflow_task_text.h"
#include "common/hashing.h"
#include "common/json/json.h"
#include "common/json/member.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/schema/lookup_indexes.h"
#include "db/transaction_writes.h"
#include "domain/enumerations.h"

namespace lumora::approvals {
namespace {

// The entry's payload as the task keeps it: an object (or no payload) is
// marked as the channel's own, so no approval policy decides it; any other
// value is handed on as it is.
json::Value task_payload(const json::Value& entry, std::string_view channel_id) {
  const json::Value* given = entry.find("payload");
  if (given != nullptr && !given->is_object()) return *given;
  json::Value payload = given != nullptr ? *given : json::Value::object();
  payload["approval_authority"] = json::Value(kChannelSwitchAuthority);
  payload["approval_channel_id"] = json::Value(channel_id);
  return payload;
}

struct OrderTask {
  std::string id;
  std::string status;
  std::string updated_at;
};

// The three conditions that make a task one of this channel's tasks for the
// order. A payload that is not JSON belongs to no order (and fails no query).
// They are the columns of idx_workflow_tasks_channel_order, which finds them
// without reading the channel's other tasks.
constexpr std::string_view kOrderTaskCondition =
    "account_id = ?1 AND " LUMORA_TASK_APPROVAL_CHANNEL_SQL " = ?2 AND " LUMORA_TASK_APPROVAL_ORDER_SQL " = ?3";

// The newest task of the order; none also when the lookup fails.
std::optional<OrderTask> newest_order_task(db::DbConnection& connection, const MonitoredChannel& channel,
                                           std::string_view order_key) {
  const std::string sql = "SELECT id, status, updated_at FROM workflow_tasks WHERE " +
                          std::string(kOrderTaskCondition) + " ORDER BY created_at DESC, rowid DESC LIMIT 1";
  auto row = db::query_single_row(connection, sql, {channel.account_id, channel.channel_id, order_key},
                                  [](const db::Row& r) -> db::DbResult<OrderTask> {
                                    OrderTask task;
                                    task.id = LUMORA_TRY(r.column_text(0));
                                    task.status = LUMORA_TRY(r.column_text(1));
                                    task.updated_at = LUMORA_TRY(r.column_text(2));
                                    return task;
                                  });
  if (!row) return std::nullopt;
  return std::move(*row);
}

// True when an earlier task of the order was handed to a person because its
// click may have approved it (clicked without a receipt, or interrupted
// mid-action), when the seller rejected it (a rejection stays local, so
// the platform goes on listing the order), or when it succeeded: an order
// listed again after a verified approval is one the platform did not take,
// and clicking again would only repeat an approval whose receipt the list
// contradicts. The order is the person's from then on, and no later task of
// it is approved automatically while the platform lists it. Also true when
// the lookup fails.
bool order_handed_over(db::DbConnection& connection, const MonitoredChannel& channel, std::string_view order_key,
                       std::string_view task_id) {
  const std::string sql = "SELECT COUNT(*) FROM workflow_tasks WHERE " + std::string(kOrderTaskCondition) +
                          " AND id <> ?4 AND (status IN ('REJECTED', 'SUCCEEDED') OR "
                          "(status = 'FAILED' AND error_message IN (?5, ?6, ?7)))";
  auto count = db::query_single_row(connection, sql,
                                    {channel.account_id, channel.channel_id, order_key, task_id,
                                     kClickedUnconfirmedError, kInterruptedApprovalError, kInterruptedReviewError},
                                    db::int_column0);
  return !count || *count > 0;
}

// The occurrence number of a new task of the order: its tasks so far plus
// one, or 2 when they cannot be counted.
std::int64_t next_occurrence(db::DbConnection& connection, const MonitoredChannel& channel,
                             std::string_view order_key) {
  const std::string sql = "SELECT COUNT(*) FROM workflow_tasks WHERE " + std::string(kOrderTaskCondition);
  auto count = db::query_single_row(connection, sql, {channel.account_id, channel.channel_id, order_key},
                                    db::int_column0);
  return count ? *count + 1 : 2;
}

// True while a finished task is too fresh for its order to count as listed
// again (a time that does not parse never is).
bool finished_too_recently(std::string_view updated_at) {
  const auto finished = parse_rfc3339(updated_at);
  if (!finished) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock().now() - *finished);
  return elapsed.count() < kReappearanceSeconds;
}

std::optional<std::string> ingest(db::DbConnection& connection, const MonitoredChannel& channel,
                                  const json::Value& entry, const json::Value& payload, std::string external_id) {
  IngestApprovalEventInput input;
  input.platform = channel.platform;
  input.external_id = std::move(external_id);
  input.kind = json::string_member(entry, "kind").value_or("other");
  if (auto risk = json::string_member(entry, "riskLevel")) input.risk_level = parse_workflow_risk_level(*risk);
  input.store_id = channel.store_id;
  input.account_id = channel.account_id;
  input.payload = payload;
  input.requested_by = json::string_member(entry, "requestedBy").value_or(std::string(kDefaultChannelRequester));
  auto outcome = store_approval_event(connection, input);
  if (!outcome) return std::nullopt;
  return std::move(outcome->task_id);
}

// The entry's task: the order's active task, a new one for a new order, or a
// new occurrence of an order listed again; none when the row is to be left
// alone in this cycle.
std::optional<std::string> entry_task(db::DbConnection& connection, const MonitoredChannel& channel,
                                      const json::Value& entry, std::string_view external_id) {
  const std::string order_key = approval_order_key(entry, external_id);
  const std::string key = approval_occurrence_key(channel.account_id, external_id);
  const json::Value payload = task_payload(entry, channel.channel_id);

  const std::optional<OrderTask> newest = newest_order_task(connection, channel, order_key);
  if (!newest) return ingest(connection, channel, entry, payload, key);
  const std::string& status = newest->status;
  if (status == "PENDING_APPROVAL" || status == "APPROVED" || status == "EXECUTING") return newest->id;
  if (finished_too_recently(newest->updated_at)) return std::nullopt;

  const std::int64_t occurrence = next_occurrence(connection, channel, order_key);
  auto task_id = ingest(connection, channel, entry, payload, key + ":occurrence:" + std::to_string(occurrence));
  if (!task_id) return std::nullopt;
  (void)db::write_audit_event(connection, kApprovalReappearedAction, "workflow_task", *task_id,
                              json::Value::object({{"accountId", json::Value(channel.account_id)},
                                                   {"channelId", json::Value(channel.channel_id)},
                                                   {"orderId", json::Value(order_key)},
                                                   {"previousTaskId", json::Value(newest->id)},
                                                   {"occurrence", json::Value(occurrence)}}));
  return task_id;
}

struct TaskState {
  std::string status;
  std::string approved_by;
  std::string payload_json;
};

std::optional<TaskState> read_task(db::DbConnection& connection, std::string_view task_id) {
  auto row = db::query_single_row(connection,
                                  "SELECT status, COALESCE(approved_by, ''), payload_json FROM workflow_tasks "
                                  "WHERE id = ?1",
                                  {task_id}, [](const db::Row& r) -> db::DbResult<TaskState> {
                                    TaskState task;
                                    task.status = LUMORA_TRY(r.column_text(0));
                                    task.approved_by = LUMORA_TRY(r.column_text(1));
                                    task.payload_json = LUMORA_TRY(r.column_text(2));
                                    return task;
                                  });
  if (!row) return std::nullopt;
  return std::move(*row);
}

// Approves a waiting task in the channel's name; false when the task is no
// longer the channel's to act on.
bool take_task(db::DbConnection& connection, std::string_view task_id, const TaskState& task,
               std::string_view approver) {
  if (task.status == "APPROVED") return task.approved_by == approver;
  if (task.status != "PENDING_APPROVAL") return false;
  const std::string now = now_text();
  auto changed = db::execute_sql(connection,
                                 "UPDATE workflow_tasks SET status = 'APPROVED', approved_by = ?1, approved_at = ?2, "
                                 "error_message = NULL, updated_at = ?2 WHERE id = ?3 AND status = 'PENDING_APPROVAL'",
                                 {approver, now, task_id});
  return changed && *changed == 1;
}

// Writes the channel's outcome message; with `success` also its last success.
db::DbResult<std::int64_t> update_channel(db::DbConnection& connection, std::string_view channel_id,
                                          std::string_view message, const std::optional<std::string>& last_error,
                                          std::string_view now, bool success) {
  const std::string sql =
      success ? "UPDATE platform_approval_channels SET last_success_at = ?4, last_error = ?2, status_message = ?1, "
                "updated_at = ?4 WHERE id = ?3"
              : "UPDATE platform_approval_channels SET last_error = ?2, status_message = ?1, updated_at = ?4 "
                "WHERE id = ?3";
  return db::execute_sql(connection, sql, {message, last_error, channel_id, now});
}

json::Value result_record(const PlatformApprovalOutcome& outcome, bool verified,
                          const std::optional<std::string>& reason = std::nullopt) {
  json::Value record = json::Value::object({{"platformReceipt", outcome.receipt}, {"verified", json::Value(verified)}});
  if (reason) record["reason"] = json::Value(*reason);
  return record;
}

// After a click the window goes back to the list; an approval not yet
// confirmed is looked for once more there (the row gone from the ready
// list). The restore's failure text, if any.
std::optional<std::string> restore_and_recheck(const ApprovalChannelWindow& window, const MonitoredChannel& channel,
                                               const json::Value& platform_action, const ApprovalPageWork& work,
                                               PlatformApprovalOutcome& outcome) {
  if (auto restored = work.restore_list(window.shell, window.label, channel.target_url); !restored) {
    return restored.error();
  }
  if (!outcome.clicked || outcome.verified) return std::nullopt;
  auto receipt = work.read_receipt(window.shell, window.label, platform_action);
  if (!receipt) return std::nullopt;
  const std::string adapter = json::string_member(platform_action, "adapter").value_or("");
  if (!approval_receipt_confirmed(adapter, true, *receipt)) return std::nullopt;
  outcome.verified = true;
  if (outcome.receipt.is_object()) outcome.receipt["listRestoreVerification"] = *receipt;
  return std::nullopt;
}

// Every outcome moves the task off EXECUTING, so only an attempt whose
// process stopped stays there.
constexpr std::string_view kVerifiedSql =
    "UPDATE workflow_tasks SET status = 'SUCCEEDED', result_json = ?1, executed_at = ?2, updated_at = ?2 "
    "WHERE id = ?3 AND status = 'EXECUTING'";
constexpr std::string_view kClickedUnconfirmedSql =
    "UPDATE workflow_tasks SET status = 'FAILED', result_json = ?1, error_message = ?2, executed_at = ?3, "
    "updated_at = ?3 WHERE id = ?4 AND status = 'EXECUTING'";
constexpr std::string_view kNothingClickedSql =
    "UPDATE workflow_tasks SET status = 'FAILED', result_json = ?1, error_message = ?2, updated_at = ?3 "
    "WHERE id = ?4 AND status = 'EXECUTING'";

// The channel's message and the audit event of a dispatch that clicked
// nothing and left the task for the next cycle.
Status write_dispatch_failure(db::DbConnection& connection, const MonitoredChannel& channel,
                              std::string_view task_id, const std::string& error) {
  LUMORA_TRY(db::with_error_text(
      update_channel(connection, channel.channel_id, kChannelDispatchFailedMessage, error, now_text(), false)));
  return db::write_audit_event(connection, kApprovalDispatchFailedAction, "workflow_task", task_id,
                               json::Value::object({{"accountId", json::Value(channel.account_id)},
                                                    {"error", json::Value(error)}}));
}

Status write_outcome(db::DbConnection& connection, const MonitoredChannel& channel, std::string_view task_id,
                     const PlatformApprovalOutcome& outcome, const std::optional<std::string>& restore_error,
                     const std::string& now) {
  const json::Value account = json::Value(channel.account_id);
  if (outcome.verified) {
    LUMORA_TRY(db::execute(connection, kVerifiedSql,
                   {approvals::to_json_text_or_empty(result_record(outcome, true)), now, task_id}));
    LUMORA_TRY(db::write_audit_event(connection, kApprovalVerifiedAction, "workflow_task", task_id,
                                     json::Value::object({{"accountId", account}, {"receipt", outcome.receipt}})));
    LUMORA_TRY(db::with_error_text(
        update_channel(connection, channel.channel_id, kChannelVerifiedMessage, std::nullopt, now, true)));
    if (!restore_error) return {};
    return db::write_audit_event(connection, kApprovalListRestoreFailedAction, "workflow_task", task_id,
                                 json::Value::object({{"accountId", account},
                                                      {"error", json::Value(*restore_error)},
                                                      {"platformActionVerified", json::Value(true)}}));
  }
  if (outcome.clicked) {
    return db::execute(connection, kClickedUnconfirmedSql,
               {approvals::to_json_text_or_empty(result_record(outcome, false)), kClickedUnconfirmedError, now,
                task_id});
  }
  const std::string reason = approval_failure_reason(outcome).value_or("");
  LUMORA_TRY(db::execute(connection, kNothingClickedSql,
                 {approvals::to_json_text_or_empty(result_record(outcome, false, reason)),
                  "自动审核未执行：" + reason, now, task_id}));
  LUMORA_TRY(db::with_error_text(
      update_channel(connection, channel.channel_id, kChannelNotRunMessage, reason, now, false)));
  return db::write_audit_event(connection, kApprovalDispatchFailedAction, "workflow_task", task_id,
                               json::Value::object({{"accountId", account},
                                                    {"error", json::Value(reason)},
                                                    {"clicked", json::Value(false)},
                                                    {"verified", json::Value(false)}}));
}

// The outcome in one transaction: the task leaves EXECUTING exactly when
// its outcome is written. When the writes fail the task stays EXECUTING,
// and the next pass hands it to a person instead of clicking again.
void record_outcome(db::DbConnection& connection, const MonitoredChannel& channel, std::string_view task_id,
                    const PlatformApprovalOutcome& outcome, const std::optional<std::string>& restore_error) {
  (void)db::write_in_one_transaction(connection,
                 [&] { return write_outcome(connection, channel, task_id, outcome, restore_error, now_text()); });
}

// The page action failed before any of its scripts ran: the task goes back
// to APPROVED for the next cycle, with the channel's message and the audit
// event.
void record_not_started(db::DbConnection& connection, const MonitoredChannel& channel, std::string_view task_id,
                        const std::string& error) {
  (void)db::write_in_one_transaction(connection, [&]() -> Status {
    LUMORA_TRY(release_approval_attempt(connection, task_id));
    return write_dispatch_failure(connection, channel, task_id, error);
  });
}

}  // namespace

std::string approval_occurrence_key(std::string_view account_id, std::string_view external_id) {
  return fnv1a64_fields_hex({account_id, external_id});
}

std::string channel_approver(std::string_view channel_id) { return "channel:" + std::string(channel_id); }

std::string approval_order_key(const json::Value& entry, std::string_view external_id) {
  const json::Value* payload = entry.find("payload");
  const json::Value* found = nullptr;
  if (payload != nullptr && payload->is_object()) {
    const json::Value* action = payload->find("platform_action");
    if (action != nullptr && action->is_object()) found = action->find("orderId");
    if (found == nullptr) found = payload->find("order_id");
  }
  if (found != nullptr && found->is_string() && !is_blank(found->as_string())) return found->as_string();
  return std::string(external_id);
}

bool monitor_approval_channels(db::DbConnection& connection, const ApprovalChannelWindow& window,
                               const MonitoredChannel& channel, const json::Value& entry,
                               const ApprovalPageWork& work) {
  const std::optional<std::string> external_id = json::string_member(entry, "externalId");
  if (!external_id) return false;
  const std::optional<std::string> task_id = entry_task(connection, channel, entry, *external_id);
  if (!task_id || !channel.auto_approve) return false;
  if (order_handed_over(connection, channel, approval_order_key(entry, *external_id), *task_id)) return false;

  // From the approval to the recorded outcome the window is this task's:
  // review automation on the same window waits, so two actions never
  // replace each other's target in the page.
  const auto guard = window.locks.lock(window.label);
  const std::optional<TaskState> task = read_task(connection, *task_id);
  if (!task) return false;
  if (task->status == "EXECUTING") {
    // An earlier attempt whose outcome was never written: it may have
    // clicked, so it goes to a person and is never clicked again.
    hand_over_interrupted_approvals(connection, *task_id);
    return false;
  }
  const std::string approver = channel_approver(channel.channel_id);
  if (!take_task(connection, *task_id, *task, approver)) return false;

  const json::Value payload = json::parse(task->payload_json).value_or(json::Value::object());
  const json::Value* platform_action = payload.find("platform_action");
  if (platform_action == nullptr) return false;

  // The attempt is on record before the page is touched; without the
  // record nothing is clicked, and the task stays approved for next cycle.
  const json::Value attempt = json::Value::object({{"accountId", json::Value(channel.account_id)},
                                                   {"channelId", json::Value(channel.channel_id)},
                                                   {"orderId", json::Value(approval_order_key(entry, *external_id))}});
  if (auto started = record_approval_attempt(connection, *task_id, approver, attempt); !started) {
    (void)db::write_in_one_transaction(
        connection, [&] { return write_dispatch_failure(connection, channel, *task_id, started.error()); });
    return false;
  }

  auto outcome = work.run_action(window.shell, window.label, *platform_action);
  if (!outcome) {
    record_not_started(connection, channel, *task_id, outcome.error());
    return false;
  }
  if (outcome->clicked && work.after_click) work.after_click();
  std::optional<std::string> restore_error;
  if (outcome->clicked || outcome->verified) {
    restore_error = restore_and_recheck(window, channel, *platform_action, work, *outcome);
  }
  record_outcome(connection, channel, *task_id, *outcome, restore_error);
  return outcome->clicked || outcome->verified;
}

}  // namespace lumora::approvals
