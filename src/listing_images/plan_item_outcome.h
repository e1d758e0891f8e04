// One finished plan item of a listing draft, summarised for product
// creative, which pairs each item of an executed draft with the number of a
// creative image and hands the summaries to its own quality gate. Reading
// never fails: a missing or mistyped key gives the field's default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"

namespace lumora::listing_images {

struct ListingPlanItemOutcome {
  std::string output_ref;
  std::string output_path;  // as stored (platform/asset_reference.h: relative or an older full path)
  bool real_file = false;  // the output path names an existing file inside listing-assets
  std::string quality_gate = "FAILED";
  std::vector<std::string> issues;
  std::string generation_route = "UNKNOWN";
  std::string actual_model;
  std::optional<bool> same_product;
  double consistency_confidence = 0.0;
  bool unexpected_text = false;
  bool text_safe = false;
  bool layout_quality = false;
  std::uint8_t quality_score = 0;  // 0 to 100
  std::uint32_t image_number = 0;
  friend bool operator==(const ListingPlanItemOutcome&, const ListingPlanItemOutcome&) = default;
};

ListingPlanItemOutcome read_plan_item_outcome(const json::Value& item, std::uint32_t image_number,
                                              const std::filesystem::path& listing_assets_dir);

}  // namespace lumora::listing_images
