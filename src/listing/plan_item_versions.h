// Image plan items and their versions. A plan is a JSON array of item
// objects addressed by (kind, index). Before an item's image is replaced its
// state is archived in "previousVersions" (oldest first, at most 10): a
// version is a copy of the 26 versioned keys plus "instruction" (its label)
// and "archivedAt". Restoring writes every versioned key back, so keys the
// item lacked at snapshot time become null, and makes the item GENERATED
// with no error. Pure functions over JSON values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace lumora::listing {

inline constexpr std::array<std::string_view, 26> VERSIONED_PLAN_ITEM_KEYS = {
    "outputRef",         "outputPath",         "modelLayerRef",           "modelLayerPath",
    "productCutoutPath", "productMaskPath",    "maskQualityScore",        "backgroundContaminationScore",
    "preservationMode",  "renderStrategy",     "preserveSourcePixels",    "backgroundPrompt",
    "backgroundModel",   "cutoutModel",        "sourceTextRegions",       "commercialFusionQuality",
    "generatedAt",       "qualityScore",       "qualityWarnings",         "qualityGate",
    "qualityChecks",     "localQualityChecks", "retryCount",              "prompt",
    "headline",          "supportingCopy",
};

inline constexpr std::size_t kMaxPlanItemVersions = 10;
inline constexpr std::string_view kRestoreLabel = "恢复前的当前版本";
inline constexpr std::string_view kPlanItemCorrupt = "指定图片计划格式损坏";
inline constexpr std::string_view kPlanNotList = "商品草稿图片计划不是有效列表";

// "商品草稿图片计划损坏: {}" with the JSON reader's message.
std::string plan_corrupt_error(std::string_view reader_message);

// The first object item whose "kind" is the text `kind` (byte for byte) and
// whose "index" is an integer equal to `index`; a fraction never matches.
json::Value* find_plan_item(std::string_view kind, std::int64_t index, json::Array& plan);
const json::Value* find_plan_item(std::string_view kind, std::int64_t index, const json::Array& plan);

// A new version of the item labelled `instruction`: each versioned key
// copied when present (a present null stays null), else null, except
// "sourceTextRegions" and "qualityWarnings" ([]) and "retryCount" (0).
// Any value works; a non-object takes every default.
json::Value snapshot_plan_item_version(const json::Value& item, std::string_view instruction);

// Archives a snapshot taken before the item changes: appended to
// "previousVersions" (created when absent), the oldest dropped beyond 10; a
// "previousVersions" that is not an array is left alone and the snapshot
// dropped.
void archive_plan_item_version(json::Object& item, json::Value snapshot);

// Writes each versioned key from the version (null when the version lacks it
// or is no object), then "status" GENERATED and "error" null.
void restore_plan_item_version(json::Object& item, const json::Value& version);

// Swaps the item with its newest version: kNoEarlierVersion unless
// "previousVersions" is a non-empty array; the newest record is replaced by
// a snapshot labelled kRestoreLabel and then restored. The count stays.
Status restore_newest_plan_item_version(json::Object& item);

}  // namespace lumora::listing
