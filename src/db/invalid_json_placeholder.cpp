/*
 * Parsing falls back to wrapping the rejected text, so callers get a value either way and see a
 * failure only as an invalidRaw object.
 */
#include "db/invalid_json_placeholder.h"

#include <utility>

#include "common/json/text_reader.h"

namespace lumora::db {

json::Value invalid_json_placeholder(std::string_view text) {
  return json::Value::object({{"invalidRaw", json::Value(text)}});
}

json::Value parse_stored_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return invalid_json_placeholder(text);
  return std::move(*parsed);
}

}  // namespace lumora::db
