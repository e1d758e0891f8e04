// A platform's request for approval ("input" of ingest_approval_event), read
// from a JSON object by its snake_case keys (other keys skipped) or from an
// array of its fields in this order, of which the first three must be given.
// Only the JSON shape is checked here; trimming and blank checks belong to
// the ingestion.
#pragma once

#include <optional>
#include <string>

#include "approvals/workflow_task_input.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "domain/enumerations.h"

namespace lumora::approvals {

struct IngestApprovalEventInput {
  std::string platform;
  std::string external_id;
  // The approval kind as the platform names it.
  std::string kind;
  std::optional<WorkflowRiskLevel> risk_level;
  std::optional<std::string> store_id;
  std::optional<std::string> account_id;
  json::Value payload;
  std::string requested_by = default_operator_name();

  friend constexpr auto json_record(const IngestApprovalEventInput*) {
    using I = IngestApprovalEventInput;
    return json::record<I>(
        "IngestApprovalEventInput", json::field("platform", &I::platform),
        json::field("external_id", &I::external_id), json::field("kind", &I::kind),
        json::defaulted("risk_level", &I::risk_level), json::defaulted("store_id", &I::store_id),
        json::defaulted("account_id", &I::account_id), json::defaulted("payload", &I::payload),
        json::defaulted("requested_by", &I::requested_by, &default_operator_name));
  }
};

}  // namespace lumora::approvals
