/*
 * Turns stored JSON text into a list of strings, in a strict form that reports failure and a
 * lenient one that wraps it and yields an empty list.
 */
#include "pipeline/json_string_list.h"

#include "common/json/text_reader.h"

namespace lumora::pipeline {

std::optional<std::vector<std::string>> read_json_string_list(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> items;
  items.reserve(parsed->size());
  for (const json::Value& element : parsed->as_array()) {
    // One wrong element drops the whole list: ["a", 1] gives none.
    if (!element.is_string()) return std::nullopt;
    items.push_back(element.as_string());
  }
  return items;
}

std::vector<std::string> parse_json_string_list(std::string_view text) {
  return read_json_string_list(text).value_or(std::vector<std::string>());
}

}  // namespace lumora::pipeline
