// Start-up migration of the AI reply defaults and of store-less knowledge.
//
// Brings the settings row's system prompt and fallback reply to the current
// defaults when they are blank (empty once spaces are removed) or still hold
// a default of an earlier version; a text the user wrote is never touched.
// Makes sure the built-in knowledge entry exists (unless the seller deleted
// it through the knowledge view), and gives every knowledge
// entry without a store one: the first chosen store takes the entry itself,
// every further store gets its own copy with the id
// "<entry id>__store__<store id>".
//
// Runs at every start on the set-up connection; a second run changes nothing.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// The statements run one by one, with no transaction around them; on the
// first failure returns its database error text and the next start completes
// what is left.
Status migrate_default_prompts(DbConnection& connection);

// Called in the transaction that deletes a knowledge entry: when it is the
// built-in entry, later starts no longer put it back.
Status remember_deleted_knowledge(DbConnection& connection, std::string_view knowledge_id);

}  // namespace lumora::db
