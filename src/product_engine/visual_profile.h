// The analysis's view of how the product looks and how it should be shown:
// predicted name and category, appearance, colours, material, proportions,
// the selling points a picture can show, angles, scenes, what is missing, a
// confidence, the source of the profile and whether the operator confirmed
// it. Every member must be given when read. Plain record; safe to copy.
#pragma once

#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::product_engine {

struct ProductVisualProfile {
  std::string product_name_prediction;
  std::string category_prediction;
  std::vector<std::string> appearance;
  std::string material_assessment;
  std::vector<std::string> colors;
  std::string proportion_assessment;
  std::vector<std::string> displayable_selling_points;
  std::vector<std::string> recommended_angles;
  std::vector<std::string> usage_scenarios;
  std::vector<std::string> missing_information;
  double confidence = 0;
  std::string source;
  bool confirmed = false;

  friend bool operator==(const ProductVisualProfile&, const ProductVisualProfile&) = default;

  friend constexpr auto json_record(const ProductVisualProfile*) {
    using P = ProductVisualProfile;
    return json::record<P>(
        "ProductVisualProfile", json::field("product_name_prediction", &P::product_name_prediction),
        json::field("category_prediction", &P::category_prediction), json::field("appearance", &P::appearance),
        json::field("material_assessment", &P::material_assessment), json::field("colors", &P::colors),
        json::field("proportion_assessment", &P::proportion_assessment),
        json::field("displayable_selling_points", &P::displayable_selling_points),
        json::field("recommended_angles", &P::recommended_angles),
        json::field("usage_scenarios", &P::usage_scenarios),
        json::field("missing_information", &P::missing_information), json::field("confidence", &P::confidence),
        json::field("source", &P::source), json::field("confirmed", &P::confirmed));
  }
};

// The profile an analysis carries when it was stored before profiles existed
// (and the placeholder of a fresh analysis): everything empty, source
// "legacy_task", not confirmed.
ProductVisualProfile legacy_visual_profile();

}  // namespace lumora::product_engine

// The record's codec is compiled once, in visual_profile.cpp.
namespace lumora {
extern template struct json::Codec<product_engine::ProductVisualProfile>;
}  // namespace lumora
