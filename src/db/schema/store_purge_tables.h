// Schema step of the staged store removal: the stores whose rows are still
// being deleted, and the indexes the deletion finds those rows through.
//
// store_purges holds one row per removed store from the moment its removal
// commits until the last of its rows is gone; store_purge_accounts the ids
// of that store's accounts, whose tasks and inbox rows go with it. The
// conversations and tasks of such a store stay in their tables meanwhile,
// with no store row above them: readers take them for gone.
//
// Runs on the caller's connection (one thread at a time), is harmless when
// repeated and returns SQLite's error text on failure.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_store_purge_tables(DbConnection& connection);

}  // namespace lumora::db
