// Ingestion of approval events: a platform's request for approval (a
// prescription to review, an order to audit, an after-sales request)
// becomes exactly one workflow task. The event is trimmed and checked, the
// store and account it names must exist and belong to its platform, its
// payload is normalised and its kind mapped to a task type, and the task is
// created under the key "approval-event:<platform>:<store or
// "unscoped">:<external id>", so the same event ingested again answers the
// task made the first time.
//
// Runs on the caller's connection, which must hold no transaction; the
// creation is one transaction of its own, so two ingestions of one event
// at once make one task.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "approvals/approval_event_input.h"
#include "approvals/workflow_task_creation.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

// The task's idempotency key; the platform is its canonical name
// (domain::canonical_platform) when it has one, so every alias of a
// platform gives one key, and else domain::normalize_platform_key of it.
std::string approval_event_key(std::string_view platform, const std::optional<std::string>& store_id,
                               std::string_view external_id);

// An event's payload as an object: an object as given, null as {}, any
// other value as {"source_payload": value}.
json::Value payload_as_object(const json::Value& payload);

// The task payload: payload_as_object, then "approval_kind", "source_approval_kind",
// "platform" and "external_id" set over members of the same name.
json::Value normalize_approval_payload(const json::Value& payload, std::string_view approval_kind,
                                       std::string_view source_kind, std::string_view platform,
                                       std::string_view external_id);

// Creates (or finds) the event's task and writes "approval_event.ingested"
// for both outcomes. Refuses, writing nothing, with "平台不能为空",
// "平台审批 ID不能为空", "审批类型不能为空", "店铺 <id> 不存在",
// "审批事件平台 <p> 与店铺平台 <p> 不匹配", "账号档案 <id> 不存在",
// "审批事件平台 <p> 与账号平台 <p> 不匹配" or "账号与店铺不匹配"; other failures
// are the database's or the creation's texts. A failed audit write is
// reported although the task stays. The new task is evaluated by the
// policies `cache` keeps, or by policies read for it when there is none.
Result<WorkflowTaskInsertOutcome> store_approval_event(db::DbConnection& connection,
                                                       const IngestApprovalEventInput& input,
                                                       ApprovalPolicyCache* cache = nullptr);

}  // namespace lumora::approvals
