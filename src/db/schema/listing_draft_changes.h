// Which listing drafts changed since a reader last looked: one row per draft
// with the number of its latest change, written by triggers on every insert,
// update and delete of its row, inside the writer's transaction, whichever
// connection or process writes. Change numbers only grow; a reader that
// remembers the highest it saw reads the drafts changed after it through the
// index, whatever the number of drafts. A deleted draft keeps its row, so a
// reader learns it is gone. An insert that replaces a draft under its id
// marks that id like any insert.
//
// Set-up is idempotent and runs on the caller's connection, after the
// drafts' table exists.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_listing_draft_changes(DbConnection& connection);

}  // namespace lumora::db
