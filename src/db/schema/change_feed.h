// The shape every change feed of the schema shares: a table of one row per
// key with the number of its latest change, an index on that number, and
// triggers that give a key the next number (one above the highest, found
// through the index) inside the writer's transaction. The feeds themselves
// (conversation_changes.h, listing_draft_changes.h) say which writes mark
// which key.
//
// Pure text builders; safe on any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumora::db {

struct ChangeFeed {
  std::string_view table;  // "conversation_changes"
  std::string_view key;    // its key column, "conversation_id"
};

// CREATE TABLE and its index on the change number, both IF NOT EXISTS.
std::string change_feed_table_sql(ChangeFeed feed);

// The trigger "<table>_<name>" AFTER `event` (its table and any WHEN, e.g.
// "UPDATE OF id ON conversations WHEN OLD.id IS NOT NEW.id") that marks the
// key `key_expression` ("NEW.id") changed.
std::string change_feed_trigger_sql(ChangeFeed feed, std::string_view name, std::string_view event,
                                    std::string_view key_expression);

// The four triggers that mark a row of `table` changed: on insert and update
// its key, on a change of its id the old key too, on delete the old key;
// named "<table of the feed>_<prefix>insert", "…update", "…update_id",
// "…delete". `key_of("NEW")` gives the key expression of a row.
std::string change_feed_row_triggers_sql(ChangeFeed feed, std::string_view prefix, std::string_view table,
                                         const std::function<std::string(std::string_view row)>& key_of);

}  // namespace lumora::db
