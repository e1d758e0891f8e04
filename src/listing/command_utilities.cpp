/*
 * Answers the small questions that several listing-draft commands share, and words their refusals
 * in one place so that the commands give the same text. Lookups tell a missing row, which is a
 * value, from a failed query, which is an error. The JSON helpers take loosely shaped input and
 * answer with an empty or missing result where it does not fit.
 */
#include "listing/command_utilities.h"

#include "common/ids.h"
#include "common/text.h"
#include "db/row_readers.h"

namespace lumora::listing {

std::string raw_input_unreadable_text(std::string_view cause) { return "商品草稿资料无法读取: " + std::string(cause); }

std::string image_plan_unreadable_text(std::string_view cause) {
  return "商品草稿视觉策划无法读取: " + std::string(cause);
}

std::string image_folder_missing_text(std::string_view cause) { return "本地图片目录尚未建立: " + std::string(cause); }

std::string export_failed_text(std::string_view path, std::string_view cause) {
  return "导出 " + std::string(path) + " 失败: " + std::string(cause);
}

std::string store_missing_text(std::string_view store_id) { return "店铺 " + std::string(store_id) + " 不存在"; }

std::string product_not_in_store_text(std::string_view product_id, std::string_view store_id) {
  return "商品 " + std::string(product_id) + " 不存在或不属于店铺 " + std::string(store_id);
}

std::string new_listing_draft_id() { return new_row_id("listing-draft-"); }

Result<std::optional<std::string>> read_store_platform(db::DbConnection& connection, std::string_view store_id) {
  return db::query_optional_row(connection, "SELECT platform FROM stores WHERE id = ?1", {store_id}, db::text_column0);
}

Result<bool> product_in_store(db::DbConnection& connection, std::string_view product_id, std::string_view store_id) {
  // Both conditions sit in one query, so an unknown product and one of another store give the same
  // false; the refusal text names both cases for that reason.
  auto found = LUMORA_TRY(db::query_optional_row(connection, "SELECT 1 FROM products WHERE id = ?1 AND store_id = ?2",
                                                 {product_id, store_id}, db::int_column0));
  return found.has_value();
}

json::Array variants_as_list(const json::Value& variants) {
  if (variants.is_array()) return variants.as_array();
  // The object form is unwrapped one level only: {"variants": [a, b]} gives a and b, while
  // {"variants": {"variants": [a]}} gives the empty list.
  if (const json::Value* inner = variants.find("variants"); inner && inner->is_array()) return inner->as_array();
  return {};
}

bool variants_missing_manufacturer(const json::Array& variants) {
  for (const auto& variant : variants) {
    const json::Value* manufacturer = variant.find("manufacturer");
    // One bad variant decides the answer; a text of white space counts as missing.
    if (!manufacturer || !manufacturer->is_string() || is_blank(manufacturer->as_string())) return true;
  }
  return false;
}

std::optional<std::string> utf8_text_or_none(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

namespace {

bool is_sample_item(const json::Value& item) {
  const json::Value* kind = item.find("kind");
  const json::Value* index = item.find("index");
  return kind && kind->is_string() && kind->as_string() == "main" && index && index->is_integer() &&
         index->int_if() == 1;
}

}  // namespace

const json::Value* find_sample_plan_item(const json::Array& items) {
  for (const auto& item : items) {
    if (is_sample_item(item)) return &item;
  }
  return nullptr;
}

// The pointer leads into the caller's array, so a change through it edits the plan in place. It
// holds only until the array is resized or destroyed.
json::Value* find_sample_plan_item(json::Array& items) {
  for (auto& item : items) {
    if (is_sample_item(item)) return &item;
  }
  return nullptr;
}

std::optional<std::vector<ListingReferenceCandidate>> reference_candidates_from_value(const json::Value& value) {
  auto read = reference_candidates_from_json(value);
  // The reader's error text is dropped here, so a caller learns that the list did not read but not
  // why.
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace lumora::listing
