// The built-in approval policies: prescription work and high-risk work go to
// a person, an address change on an order not yet shipped is approved
// automatically.
//
// Missing built-in rows are inserted under their fixed ids at every start; a
// row that exists, in whatever state the user left it, is never overwritten,
// except that the human-review priorities earlier versions gave (200 and 100)
// are moved below every user policy (-200 and -100) while the row still holds
// them. Runs on the set-up connection; a second run changes nothing.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// In one transaction: the inserts, the priority repair and, when a
// human-review row was inserted, the audit event
// "approval_policy.defaults_seeded". On the first failing statement
// everything is rolled back and its database error text returned.
Status seed_approval_policies(DbConnection& connection);

}  // namespace lumora::db
