// Small shared pieces of the listing-draft commands: the id of a new draft,
// the store and product lookups, the input's variants as a list, the first
// sample of an image plan, and the fixed texts several commands answer.
// Stateless; the lookups read on the caller's connection and write nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "listing/reference_candidate.h"

namespace lumora::listing {

inline constexpr std::string_view kSampleMissing = "首图样片不存在";
inline constexpr std::string_view kReferencesNotResearched = "尚未完成多角度参考图检索，不能确认使用";
inline constexpr std::string_view kImageContentInvalid = "图片文件内容不是有效的 JPEG、PNG 或 WebP";
inline constexpr std::string_view kImageNotFound = "找不到指定图片";
inline constexpr std::string_view kNoEarlierVersion = "这张图片没有可恢复的旧版本";

// "商品草稿资料无法读取: {}" and "商品草稿视觉策划无法读取: {}" with the JSON
// reader's text; "本地图片目录尚未建立: {}" and "导出 {} 失败: {}" with the
// file system's.
std::string raw_input_unreadable_text(std::string_view cause);
std::string image_plan_unreadable_text(std::string_view cause);
std::string image_folder_missing_text(std::string_view cause);
std::string export_failed_text(std::string_view path, std::string_view cause);
// "店铺 {} 不存在" and "商品 {} 不存在或不属于店铺 {}".
std::string store_missing_text(std::string_view store_id);
std::string product_not_in_store_text(std::string_view product_id, std::string_view store_id);

// "listing-draft-" and a random version-4 UUID as 32 lowercase hex digits.
std::string new_listing_draft_id();

// The store's platform text; none without the store; the database's text on
// failure.
Result<std::optional<std::string>> read_store_platform(db::DbConnection& connection, std::string_view store_id);
// Whether the product exists and belongs to the store.
Result<bool> product_in_store(db::DbConnection& connection, std::string_view product_id, std::string_view store_id);

// An array's elements, or those of an object's "variants" array; every other
// value gives the empty list.
json::Array variants_as_list(const json::Value& variants);
// True when some element is not an object with a non-blank text
// "manufacturer" (an empty list gives false).
bool variants_missing_manufacturer(const json::Array& variants);

// The bytes as text when they are valid UTF-8, else nothing.
std::optional<std::string> utf8_text_or_none(std::string_view bytes);

// The first item whose "kind" is the text "main" and whose "index" is the
// JSON integer 1 (not 1.0, not "1"); nothing when none.
const json::Value* find_sample_plan_item(const json::Array& items);
json::Value* find_sample_plan_item(json::Array& items);

// The candidates of an array whose every element reads; nothing otherwise.
std::optional<std::vector<ListingReferenceCandidate>> reference_candidates_from_value(const json::Value& value);

}  // namespace lumora::listing
