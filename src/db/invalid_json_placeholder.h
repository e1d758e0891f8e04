// Reading of stored JSON columns that may hold text which does not parse.
//
// Such a column never fails the row that holds it: a JSON value column shows
// the placeholder object {"invalidRaw": text} with the whole stored text, so
// the seller can still see (and repair) what is there. Pure functions, safe
// on any thread.
#pragma once

#include <string_view>

#include "common/json/value.h"

namespace lumora::db {

// The object {"invalidRaw": text} for a stored text that is not JSON.
json::Value invalid_json_placeholder(std::string_view text);

// The stored text parsed as exactly one JSON value (whitespace around it
// allowed, nothing else); the placeholder of the whole text otherwise, the
// empty text included.
json::Value parse_stored_json(std::string_view text);

}  // namespace lumora::db
