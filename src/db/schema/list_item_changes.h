// Which items of the record lists the poll answers by item (rules,
// knowledge, replacements, products) changed since a reader last looked: one
// change feed (change_feed.h) over all of them, keyed by "<table>:<id>", with
// the number of the item's latest change, written by triggers on every
// insert, update and delete of its row inside the writer's transaction,
// whichever connection or process writes. A deleted item keeps its row, so a
// reader learns it is gone; an insert that replaces a row under its id marks
// that id like any insert.
//
// Set-up is idempotent and runs on the caller's connection, after the
// tables exist.
#pragma once

#include <array>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// The tables the feed follows; an item's key is the table, ':' and its id.
inline constexpr std::array<std::string_view, 4> kListItemTables = {"rules", "knowledge", "replacements",
                                                                    "products"};

Status ensure_list_item_changes(DbConnection& connection);

}  // namespace lumora::db
