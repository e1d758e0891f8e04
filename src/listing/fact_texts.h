// Short Chinese lines built from product data for the seller: the recognised
// facts of a photo, one labelled line per fact, and plain default selling
// points from the draft's form. Pure functions without failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/recognized_listing_photo.h"
#include "common/json/value.h"

namespace lumora::listing {

// visible_facts unchanged (empty entries too), then "可见品牌：", "可见型号：",
// "商品类型：", "明确功能：", "材质：", "包装可见规格：" lines of the non-blank
// trimmed fields, then "图片可见文字：" and "外观特征：" lines of the non-blank
// trimmed entries. Nothing is de-duplicated.
std::vector<std::string> recognized_fact_lines(const ai_tasks::RecognizedListingPhoto& product);

// The inputs arrive trimmed and de-duplicated; `variants` is the draft's
// variants as a list.
std::vector<std::string> default_selling_points(std::string_view category, std::string_view target_audience,
                                                const std::vector<std::string>& manufacturers,
                                                const json::Array& variants);

}  // namespace lumora::listing
