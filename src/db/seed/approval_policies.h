// The built-in approval policies: prescription work and high-risk work go to
// a person, an address change on an order not yet shipped is approved
// automatically.
//
// Missing built-in rows are inserted under their fixed ids at every start; a
// row that exists, in whatever state the user left it, is never overwritten,
// except that the human-review priorities earlier versions gave (200 and 100)
// are moved below every user policy (-200 and -100) while the row still holds
// them as seeded (never saved since). Runs on the set-up connection; a second
// run changes nothing.
//
// The one exception to "missing rows come back": the automatic approval of
// address changes, once the seller has deleted it, stays deleted. Bringing
// it back would approve address changes again on its own after a restart;
// the two human reviews coming back only sends work to a person.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// The built-in policy that approves on its own.
inline constexpr std::string_view kAddressUnshippedPolicyId = "policy-default-address-unshipped-auto";

// Records, in the caller's transaction, that the seller deleted the policy
// `policy_id`, when it is the built-in automatic approval, so that no later
// start inserts it again; any other id records nothing.
Status remember_deleted_policy(DbConnection& connection, std::string_view policy_id);

// In one transaction: the inserts, the priority repair and, when a
// human-review row was inserted, the audit event
// "approval_policy.defaults_seeded". On the first failing statement
// everything is rolled back and its database error text returned.
Status seed_approval_policies(DbConnection& connection);

}  // namespace lumora::db
