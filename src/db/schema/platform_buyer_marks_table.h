// Schema step of platform_buyer_conversations: every conversation that ever
// held a platform buyer's message (an "INBOUND" message whose task
// "task-customer-" + its id came from "platform_message"), so that asking
// whether a conversation holds one is an indexed look-up for the many that
// never did (a long test conversation) instead of a reading of each of its
// buyer messages.
//
// Triggers on messages and tasks mark the conversation whenever a write makes
// a message and its task such a pair, whoever writes them and in whichever
// order: a task inserted or given that id or source, a message inserted or
// given that id, conversation or direction. A mark is never taken away (a
// message deleted, a task changed back): it says the conversation may hold
// one, which the reader then asks of its messages. It goes only with its
// conversation, whoever deletes that (a removed store's purge, a demo
// clean-up), so that no mark outlives its conversation.
//
// Runs on the caller's connection (one thread at a time), is harmless when
// repeated and returns SQLite's error text on failure. On the run that
// creates the table, every conversation already holding such a message is
// marked; on the run that adds the deletion's trigger to a file that had the
// marks, the marks of conversations already gone are deleted.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

Status ensure_platform_buyer_marks_table(DbConnection& connection);

}  // namespace lumora::db
