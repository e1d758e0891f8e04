// One-time clean-up of the demo data that earlier versions put into the
// database file: the demo stores "002" and "003" with their demo accounts,
// conversations, products and workflow tasks, the demo ERP connection, demo
// rules, knowledge entries and text replacement.
//
// What the user used or changed stays. A demo account may hold a real login
// in its browser profile, so accounts are never deleted: a demo store's single
// account moves to the one real store of the same platform that has no
// account yet, or the accounts stay, logged out, in their store, which becomes
// a real store blocked until an account is claimed. The `meta` key
// "demo_cleanup_version" = "1" marks the file as done.
//
// Start-up only, on the set-up connection.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Returns at once when the marker is "1". Otherwise runs the whole clean-up,
// the marker and the audit event "demo.cleanup_completed" in one transaction:
// on the first failing statement nothing of the run remains and its database
// error text is returned, so the next start tries again.
Status cleanup_demo_data(DbConnection& connection);

}  // namespace lumora::db
