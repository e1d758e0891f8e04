// Approval policies as stored in `approval_policies`, and the query that
// lists them in the order the policy evaluation tries them.
//
// Readers only; the policy commands write the rows. The operations snapshot
// normalises task types and conditions afterwards; the evaluation uses them
// as read. Runs on the caller's connection, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

// One row of `approval_policies`.
struct ApprovalPolicy {
  std::string id;
  std::string name;
  bool enabled = false;
  std::int64_t priority = 0;
  std::string action;
  std::vector<std::string> task_types;
  json::Value conditions;
  std::string note;
  std::string updated_at;
  // Its stored task types or conditions do not read as what a save writes
  // (a list of texts, an object): as read, the policy would fit tasks its
  // seller never meant it for. The view says so and never saves it back as
  // read (no types, no conditions would then fit every task).
  bool unreadable = false;

  friend constexpr auto json_record(const ApprovalPolicy*) {
    using P = ApprovalPolicy;
    return json::record<P>(
        "ApprovalPolicy", json::field("id", &P::id), json::field("name", &P::name),
        json::field("enabled", &P::enabled), json::field("priority", &P::priority),
        json::field("action", &P::action), json::field("task_types", &P::task_types),
        json::field("conditions", &P::conditions), json::field("note", &P::note),
        json::field("updated_at", &P::updated_at), json::field("unreadable", &P::unreadable));
  }
};

// Every policy, highest priority first, then most recently updated, then by
// id. task_types_json that is not a JSON list of texts reads as empty;
// conditions_json that does not parse reads as the empty object; either
// marks the policy unreadable, as does conditions_json that is no object.
// A NULL or wrongly typed column fails the whole list.
Result<std::vector<ApprovalPolicy>> load_approval_policies(db::DbConnection& connection);

}  // namespace lumora::approvals

// The record's codec is compiled once, in approval_policy.cpp.
namespace lumora {
extern template struct json::Codec<approvals::ApprovalPolicy>;
}  // namespace lumora
