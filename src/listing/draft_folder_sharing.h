// Whether a draft's folders (generated pictures, downloaded references) are
// its own. A folder is named by the draft id with every character outside
// [A-Za-z0-9-] turned to "_", so ids of Chinese characters or punctuation
// ("茶杯", "茶壶") name one folder; whatever a step removes from a folder as
// its own must not be removed when another draft's id names the folder too.
//
// Runs on the caller's connection, inside whatever transaction it holds.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::listing {

// True when a draft other than `draft_id` has an id naming the same folder.
// Errors are the database layer's text.
Result<bool> draft_folder_shared(db::DbConnection& connection, std::string_view draft_id);

}  // namespace lumora::listing
