// Which conversations changed since a reader last looked: one row per
// conversation with the number of its latest change, written by triggers on
// every insert, update and delete of the conversation's own row or of one of
// its messages, inside the writer's transaction, whichever connection or
// process writes. Change numbers only grow; a reader that remembers the
// highest it saw reads the conversations changed after it through the index,
// whatever the number of conversations. A deleted conversation keeps its row,
// so a reader learns it is gone. An insert that replaces a stored message
// (same id or key) marks the conversation the old row leaves as well.
//
// Messages have no rowid of their own kept for ever: a delete that leaves no
// message above the deleted one lets the next insert take its rowid again.
// message_tail_cuts numbers each such delete (its `cut` only grows; rows
// are never removed) with the highest rowid left after it, so a reader that
// remembers the highest rowid and cut it saw finds every message stored since:
// those above the lowest rowid left by a later cut, or above its own highest.
//
// message_removals keeps every deleted message's id with its conversation
// and a number of its own that only grows (a reader that remembers the
// highest it saw reads the removals after it through the index): a reader
// holding older messages than it reads again learns which are gone. An
// insert that replaces a stored message under another id is not recorded
// there; no writer of the program replaces messages (each inserts with
// ON CONFLICT DO NOTHING or a plain insert).
//
// message_updates keeps the rowid of every message changed in place (a
// receipt, a withdrawal, a failed or handed-over send) with a number of its
// own that only grows: a reader holding older messages than it reads again
// learns which to read again. Only updates write it, never the intake's
// inserts; a deleted message's row goes with it, all but the one holding the
// highest number, which the next number is counted from.
//
// Beside it, the trigger that counts an insert replacing a stored message
// as a rewrite of the messages (snapshot_revisions.h).
//
// Set-up is idempotent and runs on the caller's connection; it comes after
// the change counters' table exists.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_conversation_changes(DbConnection& connection);

}  // namespace lumora::db
