// The approval policies as the evaluation tries them, read, parsed and
// prepared (prepared_policy.h) once and kept while the policy table's
// change counter ("approval_policies" in snapshot_revisions,
// db/schema/snapshot_revisions.h) stands still. The
// counter moves inside every writer's own transaction, whichever connection
// or process writes, so a policy saved or removed by another process
// (lumora-invoke) is read again by the next evaluation.
//
// The counter is read before the policies, on the caller's connection and in
// its transaction: a change committed between the two is read with the older
// counter and read once more next time, never missed. A file without the
// counter's row reads the policies every time.
//
// Thread-safety: one per application state (AppState::kept()); any thread
// may call it. A call holds the cache's lock while it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "approvals/prepared_policy.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::command {
class AppState;
}  // namespace lumora::command

namespace lumora::approvals {

using KeptPolicies = std::shared_ptr<const std::vector<PreparedPolicy>>;

class ApprovalPolicyCache {
 public:
  // The policies as load_approval_policies lists them, prepared, read on
  // `connection` when not kept or changed since. Fails with the database's
  // text.
  Result<KeptPolicies> policies(db::DbConnection& connection);

 private:
  std::mutex mutex_;
  std::optional<std::int64_t> at_;
  KeptPolicies policies_;
};

// The cache of the state's policy evaluations.
ApprovalPolicyCache& approval_policy_cache(command::AppState& state);

}  // namespace lumora::approvals
