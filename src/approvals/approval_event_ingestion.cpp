/*
 * Turns one approval event into a workflow task, an audit entry and a side record.
 * store_approval_event drives the rest: it trims the texts, settles the store from the given ids,
 * works out the kind, completes the payload, and only then inserts the task under a key built from
 * platform, store and external id. Each step feeds the next, so the store must be resolved before
 * the key is built, and the kind before the payload is completed. Nothing is kept between calls;
 * the database rows, found again by the key, are what makes a repeated event answer the earlier
 * task.
 */
#include "approvals/approval_event_ingestion.h"

#include "approvals/approval_kind.h"
#include "approvals/workflow_task_references.h"
#include "approvals/workflow_task_text.h"
#include "common/text.h"
#include "db/audit_writer.h"
#include "db/row_readers.h"
#include "domain/platform_names.h"
#include "runtime/foundation_records.h"

namespace lumora::approvals {
namespace {

// Both lookups go by id alone, so an account whose enabled flag is off is still found here.
constexpr std::string_view kStorePlatformSql = "SELECT platform FROM stores WHERE id = ?1";
constexpr std::string_view kAccountSql = "SELECT store_id, platform FROM platform_accounts WHERE id = ?1";

struct StoredAccount {
  std::string store_id;
  std::string platform;
};

// The column numbers follow the select order of kAccountSql. Both members are strings, so swapping
// the columns in the SQL would still compile and would compare a store id with a platform.
db::DbResult<StoredAccount> read_account(const db::Row& row) {
  return StoredAccount{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1))};
}

// A blank id counts as not given: "  " for the store leaves the choice to the account, rather than
// being looked up and refused as a missing store.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The trimmed event texts, checked in this order.
struct EventTexts {
  std::string platform;
  std::string external_id;
  std::string kind;
};

Result<EventTexts> trimmed_event_texts(const IngestApprovalEventInput& input) {
  EventTexts texts{std::string(trim(input.platform)), std::string(trim(input.external_id)),
                   std::string(trim(input.kind))};
  if (texts.platform.empty()) return fail("平台不能为空");
  if (texts.external_id.empty()) return fail("平台审批 ID不能为空");
  if (texts.kind.empty()) return fail("审批类型不能为空");
  return texts;
}

// The store the task belongs to: the given one, else the given account's,
// else none. Refuses a store or account that is missing, of another
// platform, or (both given) not each other's.
Result<std::optional<std::string>> resolve_event_store(db::DbConnection& connection, std::string_view platform,
                                                       const std::optional<std::string>& store_id,
                                                       const std::optional<std::string>& account_id) {
  // The store is tested before the account, so when both are wrong the store's message is the one
  // returned.
  if (store_id) {
    const auto store_platform =
        LUMORA_TRY(db::query_optional_row(connection, kStorePlatformSql, {*store_id}, db::text_column0));
    if (!store_platform) return fail("店铺 " + *store_id + " 不存在");
    if (!domain::same_platform(platform, *store_platform)) {
      return fail("审批事件平台 " + std::string(platform) + " 与店铺平台 " + *store_platform + " 不匹配");
    }
  }
  // With no account, the store is either already checked or absent; an absent one gives a task
  // without a store.
  if (!account_id) return store_id;
  const auto account = LUMORA_TRY(db::query_optional_row(connection, kAccountSql, {*account_id}, read_account));
  if (!account) return fail("账号档案 " + *account_id + " 不存在");
  if (!domain::same_platform(platform, account->platform)) {
    return fail("审批事件平台 " + std::string(platform) + " 与账号平台 " + account->platform + " 不匹配");
  }
  // Two ids can both fit the platform and still belong to different stores, so the platform checks
  // above do not cover this case.
  if (store_id && account->store_id != *store_id) return fail("账号与店铺不匹配");
  if (store_id) return store_id;
  return std::optional<std::string>(account->store_id);
}

}  // namespace

json::Value payload_as_object(const json::Value& payload) {
  if (payload.is_object()) return payload;
  // Starting from an empty object lets the caller set members whatever was sent: null stays {},
  // and the text "x" becomes {"source_payload": "x"}.
  json::Value wrapped{json::Object{}};
  if (!payload.is_null()) wrapped["source_payload"] = payload;
  return wrapped;
}

std::string approval_event_key(std::string_view platform, const std::optional<std::string>& store_id,
                               std::string_view external_id) {
  // One platform under its Chinese, pinyin or product name ("美团",
  // "meituan", "美团外卖") raises one event, so they must share one key.
  const std::optional<std::string_view> canonical = domain::canonical_platform(platform);
  // A platform with no canonical name still gets a usable key from its normalised text. With no
  // store and external id A1, the key ends in ":unscoped:A1".
  const std::string platform_key =
      canonical ? std::string(*canonical) : domain::normalize_platform_key(platform);
  return "approval-event:" + platform_key + ":" + store_id.value_or("unscoped") + ":" + std::string(external_id);
}

json::Value normalize_approval_payload(const json::Value& payload, std::string_view approval_kind,
                                       std::string_view source_kind, std::string_view platform,
                                       std::string_view external_id) {
  json::Value normalized = payload_as_object(payload);
  // These assignments come after the copy so that the event's own values win. For "order_audit" on
  // JD, approval_kind becomes "jd_order_audit" while source_approval_kind keeps "order_audit", the
  // word the platform used.
  normalized["approval_kind"] = approval_kind;
  normalized["source_approval_kind"] = source_kind;
  normalized["platform"] = platform;
  normalized["external_id"] = external_id;
  return normalized;
}

Result<WorkflowTaskInsertOutcome> store_approval_event(db::DbConnection& connection,
                                                       const IngestApprovalEventInput& input,
                                                       ApprovalPolicyCache* cache) {
  // All checks come before the first write, so a refused event leaves no task and no audit entry.
  const EventTexts event = LUMORA_TRY(trimmed_event_texts(input));
  const std::optional<std::string> store_id = trimmed_or_none(input.store_id);
  const std::optional<std::string> account_id = trimmed_or_none(input.account_id);
  const std::optional<std::string> resolved_store =
      LUMORA_TRY(resolve_event_store(connection, event.platform, store_id, account_id));

  // The kind is read from the payload as sent (only defaulted or wrapped),
  // the task type once more from the completed payload.
  const json::Value sent = payload_as_object(input.payload);
  // This must precede normalize_approval_payload, which overwrites the payload's approval_kind and
  // would hide a kind sent there. With kind "other" and payload {"kind": "refund"}, the result is
  // "refund_after_sales"; the second reading below then finds that value under approval_kind,
  // ahead of "kind".
  const std::string approval_kind = approvals::approval_kind_for_task(event.kind, event.platform, &sent);
  const json::Value payload =
      normalize_approval_payload(input.payload, approval_kind, event.kind, event.platform, event.external_id);
  const WorkflowTaskType task_type =
      approvals::workflow_task_type_for_kind(approvals::approval_kind_for_task(event.kind, event.platform, &payload));

  CreateWorkflowTaskInput task;
  task.task_type = task_type;
  task.risk_level = input.risk_level;
  task.store_id = resolved_store;
  task.account_id = account_id;
  // The key takes the resolved store, not the given one, so an event naming only its account and
  // the same event naming account and store share one task.
  task.idempotency_key = approval_event_key(event.platform, resolved_store, event.external_id);
  task.payload = payload;
  task.requested_by = input.requested_by;
  auto inserted = insert_workflow_task(connection, task, cache);
  // Looking for the missing reference only after a failed insert gives the caller a readable text;
  // if nothing is missing, the insert's own error is passed on.
  if (!inserted) {
    // The store or account was removed after it was checked above.
    if (auto missing = missing_task_reference(connection, task)) return fail(std::move(*missing));
    return fail(std::move(inserted).error());
  }
  const WorkflowTaskInsertOutcome outcome = *inserted;

  const bool created = outcome.kind == WorkflowTaskInsertOutcome::Kind::kCreated;
  // A failure here returns before the side record is attempted. Ingesting the event again finds
  // the task by its key, audits it as a duplicate and then reaches the side record.
  LUMORA_TRY(db::write_audit_event(
      connection, "approval_event.ingested", "approval_event", event.external_id,
      json::Value::object({{"kind", approval_kind},
                           {"platform", event.platform},
                           {"result", created ? "approval event normalized" : "duplicate approval event ignored"}})));
  // The side record only mirrors the task; its failure is not the event's.
  (void)runtime::record_platform_approval_task(connection, outcome.task_id, event.platform, resolved_store,
                                               account_id, approval_kind);
  return outcome;
}

}  // namespace lumora::approvals
