// The policy a seller saves: the "input" argument of upsert_approval_policy.
//
// Read from a JSON object by its exact keys (other keys skipped) or from an
// array of the members in declaration order, which must reach "action";
// nothing is trimmed or checked here, the command does that.
//
// Thread-safety: a plain value record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"

namespace lumora::approvals {

struct UpsertApprovalPolicyInput {
  std::optional<std::string> id;  // none: a new policy
  std::string name;
  bool enabled = true;
  std::int64_t priority = 0;
  std::string action;
  std::vector<std::string> task_types;
  json::Value conditions;  // null when not given
  std::string note;

  static bool enabled_by_default() { return true; }

  friend constexpr auto json_record(const UpsertApprovalPolicyInput*) {
    using I = UpsertApprovalPolicyInput;
    return json::record<I>(
        "UpsertApprovalPolicyInput", json::field("id", &I::id), json::field("name", &I::name),
        json::defaulted("enabled", &I::enabled, &I::enabled_by_default), json::defaulted("priority", &I::priority),
        json::field("action", &I::action), json::defaulted("task_types", &I::task_types),
        json::defaulted("conditions", &I::conditions), json::defaulted("note", &I::note));
  }
};

}  // namespace lumora::approvals
