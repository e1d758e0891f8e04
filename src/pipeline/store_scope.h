// Which stores a rule or knowledge entry serves: either every store (also
// stores added later) or an explicit list of store ids. This file checks and
// normalises the list when a record is saved, writes stored text lists as
// JSON, and holds the scope test that the loaders apply when they read
// records for one store.
//
// Thread-safety: stateless; resolve_store_scope runs on the caller's
// connection (one thread at a time), the others are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::pipeline {

inline constexpr std::string_view kNoStoreChosenText = "请至少选择一个适用店铺，或选择全部店铺（含以后新增）";

// The normalised store list of a save. With `all_stores` the list is empty
// and nothing is read. Otherwise every id is trimmed of Unicode white space,
// blank ones dropped, the rest sorted byte-wise and deduplicated; an empty
// list takes the trimmed fallback id when that is not blank. An id that
// names no store but is one of `listed_before` (the list the record was
// stored with: a store removed since) leaves the list, so a record that
// served a removed store can still be edited. Fails with
// kNoStoreChosenText when the list is or becomes empty, with
// "店铺 <id> 不存在" for the first other id that names no store, or with a
// database error's text.
Result<std::vector<std::string>> resolve_store_scope(db::DbConnection& connection, bool all_stores,
                                                     const std::vector<std::string>& store_ids,
                                                     std::optional<std::string_view> fallback_store_id,
                                                     const std::vector<std::string>& listed_before = {});

// The texts as a compact JSON array of strings, in list order ("[]" when
// empty), with standard JSON escaping.
std::string string_list_to_json(const std::vector<std::string>& texts);

// The same list as a JSON value, for audit details.
json::Value string_list_value(const std::vector<std::string>& texts);

// True when a record with this scope serves the store: it serves all stores,
// or its list holds a text byte-for-byte equal to the store id (no trimming
// or case folding at read time).
bool applies_to_store(bool all_stores, const std::vector<std::string>& store_ids, std::string_view store_id);

}  // namespace lumora::pipeline
