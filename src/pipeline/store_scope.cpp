/*
 * Turns the store choice of a save into a clean list, checks each id against the stores table, and
 * answers later whether a record serves a store. An empty list has meaning only together with
 * all_stores, so resolve_store_scope returns one in that case alone. The same string list can be
 * written as a JSON value or as text, the text being built from the value.
 */
#include "pipeline/store_scope.h"

#include <algorithm>

#include "common/json/json.h"
#include "common/text.h"
#include "db/row_readers.h"

namespace lumora::pipeline {
namespace {

constexpr std::string_view kStoreExistsSql = "SELECT 1 FROM stores WHERE id = ?1";

}  // namespace

Result<std::vector<std::string>> resolve_store_scope(db::DbConnection& connection, bool all_stores,
                                                     const std::vector<std::string>& store_ids,
                                                     std::optional<std::string_view> fallback_store_id,
                                                     const std::vector<std::string>& listed_before) {
  if (all_stores) return std::vector<std::string>{};
  std::vector<std::string> scope;
  for (const std::string& id : store_ids) {
    std::string_view trimmed = trim(id);
    if (!trimmed.empty()) scope.emplace_back(trimmed);
  }
  // Sorting must come before the unique step below, which drops only neighbouring equals: {" b",
  // "a", "b "} is trimmed to b, a, b, sorted to a, b, b and cut to a, b.
  std::ranges::sort(scope);
  if (scope.empty() && fallback_store_id) {
    std::string_view fallback = trim(*fallback_store_id);
    if (!fallback.empty()) scope.emplace_back(fallback);
  }
  scope.erase(std::ranges::unique(scope).begin(), scope.end());
  if (scope.empty()) return fail(std::string(kNoStoreChosenText));
  std::vector<std::string> existing;
  existing.reserve(scope.size());
  for (std::string& id : scope) {
    auto found = LUMORA_TRY(db::query_optional_row(connection, kStoreExistsSql, {id}, db::int_column0));
    if (found) {
      // The id is moved only once it is found, since the other branch still needs its text.
      existing.push_back(std::move(id));
    } else if (std::ranges::find(listed_before, id) == listed_before.end()) {
      return fail("店铺 " + id + " 不存在");
    }
  }
  // Reached with nothing left when each id was a removed store from listed_before.
  if (existing.empty()) return fail(std::string(kNoStoreChosenText));
  return existing;
}

json::Value string_list_value(const std::vector<std::string>& texts) {
  json::Array items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.emplace_back(text);
  return json::Value(std::move(items));
}

std::string string_list_to_json(const std::vector<std::string>& texts) {
  return json::to_text(string_list_value(texts));
}

bool applies_to_store(bool all_stores, const std::vector<std::string>& store_ids, std::string_view store_id) {
  return all_stores || std::ranges::find(store_ids, store_id) != store_ids.end();
}

}  // namespace lumora::pipeline
