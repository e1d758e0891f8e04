// The store id counter: the `meta` key "store_id_sequence_v1" holds the last
// store number handed out, as decimal text, and only ever grows, so the
// number of a removed store is never handed out again.
//
// `sync_store_id_sequence` raises it at every start to cover every numeric
// store id in use or ever removed; `next_store_id` takes the next number when
// a store is added. Both run on the caller's connection and share its
// single-thread rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

inline constexpr std::string_view kStoreIdSequenceKey = "store_id_sequence_v1";

// Reads a stored counter text as a signed 64-bit decimal integer: an optional
// leading "+" or "-", then digits only. Missing, empty, any other character
// (blanks included) or a value out of range reads as 0.
std::int64_t parse_store_id_sequence(const std::optional<std::string>& stored);

// Raises the counter to the largest of: the largest store id made of decimal
// digits only (of a store or of a removed store still being purged), the
// largest such id of a store removed together with its accounts (audit
// action "store.deleted_with_accounts"), and the stored counter. Creates the
// key when missing; never lowers it. No transaction of its own. Returns
// SQLite's error text on failure.
Status sync_store_id_sequence(DbConnection& connection);

// Takes the next store number, max(largest all-digit id of a store or of a
// removed store still being purged, counter) + 1, writes it back as the
// counter and returns it zero-padded to at least three digits ("001", "010",
// "1000"). Meant to run inside the caller's transaction, together with the
// insert of the store, so a rolled-back add leaves the counter as it was. Returns SQLite's error text on failure, or
// "店铺编号已用尽" when no larger number can be represented.
Result<std::string> next_store_id(DbConnection& connection);

}  // namespace lumora::db
