// Schema step of manual_reply_intents: for every outbound "MANUAL" message,
// the intent of the buyer message it answers (the latest "INBOUND" row of
// its conversation inserted before it), so that asking whether the seller
// has already answered a question of some intent by hand is one indexed
// look-up instead of a reading of the whole conversation.
//
// A trigger on messages adds the row of each such message as it is
// inserted, whoever inserts it, with the intent NULL ("not read yet"); the
// writer of the reply fills it in the same transaction, the start-up fills
// what others left (conversations/manual_reply_intents.h). The rows go with
// their messages. manual_reply_intent_reading holds the fingerprint of the
// intent reading the stored intents were made with.
//
// Runs on the caller's connection (one thread at a time), is harmless when
// repeated and returns SQLite's error text on failure. On the run that
// creates the table, every manual reply already stored gets its row, not
// read yet.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_manual_reply_intents_table(DbConnection& connection);

}  // namespace lumora::db
