#include "approvals/approval_policy_cache.h"

#include <string_view>
#include <utility>

#include "command/app_state.h"
#include "db/row_readers.h"

namespace lumora::approvals {
namespace {

constexpr std::string_view kPolicyCounterSql =
    "SELECT revision FROM snapshot_revisions WHERE name = 'approval_policies'";

}  // namespace

Result<KeptPolicies> ApprovalPolicyCache::policies(db::DbConnection& connection) {
  std::lock_guard lock(mutex_);
  const std::optional<std::int64_t> at =
      LUMORA_TRY(db::query_optional_row(connection, kPolicyCounterSql, {}, db::int_column0));
  if (policies_ && at && at == at_) return policies_;
  policies_ = std::make_shared<const std::vector<PreparedPolicy>>(
      prepare_policies(LUMORA_TRY(load_approval_policies(connection))));
  at_ = at;
  return policies_;
}

ApprovalPolicyCache& approval_policy_cache(command::AppState& state) {
  return state.kept().get<ApprovalPolicyCache>();
}

}  // namespace lumora::approvals
