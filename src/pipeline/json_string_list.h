// The tolerant reader of stored JSON lists of texts (store ids, keywords,
// selling points, review reasons...).
//
// A stored list that is not exactly a JSON array of strings reads as the
// empty list instead of failing the row it belongs to. Pure, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::pipeline {

// The strings of a JSON array of strings (whitespace around it allowed);
// none for anything else: text that is not JSON, another kind of value, an
// element that is not a string, or text after the array.
std::optional<std::vector<std::string>> read_json_string_list(std::string_view text);

// The same with the empty list for anything that is not such an array.
std::vector<std::string> parse_json_string_list(std::string_view text);

}  // namespace lumora::pipeline
