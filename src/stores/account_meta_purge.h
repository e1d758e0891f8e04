// The rows of the key-value table `meta` that belong to a store's page
// accounts: the conversation each page showed last, each conversation's
// message baseline and the buyer messages handed to the intake, and the
// takes an account passed over to a twin of its store. They are named by
// hashes of the account id, so an account saved later under the same id
// (moving an account to another store is removing it and creating it again)
// would read them as its own: a rename read from a chat it never saw, a
// buyer message counted as seen. The removal deletes them with the store.
//
// Runs on the caller's connection inside its transaction, before the store's
// accounts and conversations are deleted; one thread at a time.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

// Deletes the page-session rows of `meta` of every account of `store_id`;
// fails with the database's text.
Status delete_store_account_meta(db::DbConnection& connection, std::string_view store_id);

}  // namespace lumora::stores
