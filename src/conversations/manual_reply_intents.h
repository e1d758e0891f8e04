// The kept record of what each of the seller's own replies answered: for
// every outbound "MANUAL" message, the intent of the buyer message just
// before it in its conversation (the latest "INBOUND" row inserted before
// it; none when the reply came first). The table, and the trigger that adds
// a row not read yet for every such message whoever inserts it, are
// db/schema/manual_reply_intents_table.h.
//
// The stored intents hold for the intent reading whose fingerprint the
// table keeps (pipeline::intent_reading_fingerprint): a start-up that reads
// another one reads them all again. A row not read yet is read where it is
// needed, so the record answers exactly as a walk over the whole
// conversation does, whoever wrote the messages.
//
// A reply's buyer message is fixed once the reply is stored: rows only ever
// join a conversation after every row already in it, and buyer messages
// leave only with their conversation (a reply whose send was not clicked
// leaves alone, its row with it). A writer deleting one buyer message on its
// own would have to mark the intents after it not read. A message stored
// without an id has no row.
//
// Each function runs on the caller's connection and thread.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::conversations {

// Reads the intent of the manual reply `message_id`, just inserted on this
// connection, into its row; to be called in the transaction that inserted
// it. Leaves the row not read yet while the table keeps the intents of
// another reading. Fails with the database's text.
Status record_manual_reply_intent(db::DbConnection& connection, std::string_view message_id);

// The start-up's part, in one transaction: when the table keeps the intents
// of another reading, all of them count as not read; then every row not
// read yet is read. Fails with the database's text, changing nothing.
Status read_pending_manual_reply_intents(db::DbConnection& connection);

// Whether a manual reply of the conversation that was sent ("SENT")
// answers a buyer message of `intent`. Only reads; fails with the
// database's text.
Result<bool> has_sent_manual_reply_for_intent(db::DbConnection& connection, std::string_view conversation_id,
                                              CustomerIntent intent);

}  // namespace lumora::conversations
