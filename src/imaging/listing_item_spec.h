// The working record of one planned listing image, made from its plan item
// (a JSON object in a listing draft's image plan) with a fixed default for
// every key that is missing or holds the wrong JSON type. Rendering,
// compositing, typesetting and the local repair read it; building it never
// fails and never changes the plan item. Plain record; safe to copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "imaging/listing_image_records.h"

namespace lumora::imaging {

// The background the image model draws when the plan item brings no usable
// background prompt of its own.
inline constexpr std::string_view kDefaultBackgroundPrompt =
    "生成真实高级的无字商业摄影背景，保留清晰的商品落位、合理接地阴影和本地排字安全区；"
    "不生成商品主体、商品替身、包装、文字、字母、数字、Logo、水印、标签或界面元素；"
    "不能只是空白渐变、空椭圆展台或占位模板。";

inline constexpr std::size_t kHeadlineMaxChars = 18;
inline constexpr std::size_t kSupportingCopyMaxChars = 30;

struct ListingImageItem {
  std::string kind = "image";
  std::string prompt;
  std::string background_prompt = std::string(kDefaultBackgroundPrompt);
  std::string headline;         // trimmed, at most kHeadlineMaxChars characters
  std::string supporting_copy;  // trimmed, at most kSupportingCopyMaxChars characters
  std::string layout_template = "hero_bottom";
  std::vector<ListingDimension> dimensions;
  std::optional<std::string> source_ref;
  std::uint64_t index = 1;  // position within its kind, from 1
  std::uint32_t width = 800;
  std::uint32_t height = 800;
  bool preserve_source_pixels = false;

  friend bool operator==(const ListingImageItem&, const ListingImageItem&) = default;
};

// The listing images name the same record by its role.
using ListingImageJob = ListingImageItem;

// Reads a plan item; any value that is not an object gives the all-default
// record.
ListingImageItem listing_image_job_from_plan_item(const json::Value& item);

// The item's "sourceTextRegions" when it is an array whose every element
// reads as a region; any other value gives the empty list.
std::vector<ListingSourceTextRegion> read_source_text_regions(const json::Value& item);

// Whether a draft in `status` may start its sample stage: exactly
// "STRATEGY_READY" or "SAMPLE_BLOCKED".
bool sample_stage_allowed(std::string_view status);

}  // namespace lumora::imaging
