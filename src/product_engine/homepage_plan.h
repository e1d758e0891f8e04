// How a product's homepage is to be laid out: the first screen's strategy,
// the main selling point, the conversion goal and an ordered list of
// sections. Only the sections (and a section's first five members) must be
// given; the rest read as empty when left out. Plain records; safe to copy.
#pragma once

#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::product_engine {

struct HomepageSection {
  std::string key;
  std::string title;
  std::string purpose;
  std::vector<std::string> text_suggestions;
  std::string visual_suggestion;
  std::vector<std::string> image_needs;
  std::string copy_direction;
  std::string design_recommendation;
  std::string conversion_goal;

  friend bool operator==(const HomepageSection&, const HomepageSection&) = default;

  friend constexpr auto json_record(const HomepageSection*) {
    using S = HomepageSection;
    return json::record<S>(
        "HomepageSection", json::identifier(json::field("key", &S::key)), json::field("title", &S::title),
        json::field("purpose", &S::purpose), json::field("text_suggestions", &S::text_suggestions),
        json::field("visual_suggestion", &S::visual_suggestion), json::defaulted("image_needs", &S::image_needs),
        json::defaulted("copy_direction", &S::copy_direction),
        json::defaulted("design_recommendation", &S::design_recommendation),
        json::defaulted("conversion_goal", &S::conversion_goal));
  }
};

struct HomepagePlan {
  std::string first_screen_visual_strategy;
  std::string main_selling_point;
  std::string conversion_goal;
  std::vector<std::string> recommended_image_types;
  std::string recommended_copy_direction;
  std::vector<HomepageSection> sections;

  friend bool operator==(const HomepagePlan&, const HomepagePlan&) = default;

  friend constexpr auto json_record(const HomepagePlan*) {
    using P = HomepagePlan;
    return json::record<P>("HomepagePlan",
                           json::defaulted("first_screen_visual_strategy", &P::first_screen_visual_strategy),
                           json::defaulted("main_selling_point", &P::main_selling_point),
                           json::defaulted("conversion_goal", &P::conversion_goal),
                           json::defaulted("recommended_image_types", &P::recommended_image_types),
                           json::defaulted("recommended_copy_direction", &P::recommended_copy_direction),
                           json::field("sections", &P::sections));
  }
};

}  // namespace lumora::product_engine
