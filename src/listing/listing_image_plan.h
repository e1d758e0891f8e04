// The image plan of a listing draft: one JSON object per image to be made,
// with its role, size, layout template, headline and copy, image-model
// prompt, render strategy and first status; and the template description a
// draft keeps when no copy model answered.
//
// Built from local rules and fixed texts only: no model, file or database.
// Prompts ask for a text-free base because every headline, copy line and
// measurement is drawn later by the program; sizes and weight appear only on
// the dimension screen and only from firm facts, and a dimension screen
// without them waits for the seller ("HUMAN_FACTS_REQUIRED"). Pure
// functions; safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/product_copy_task.h"
#include "common/json/value.h"
#include "listing/listing_inputs.h"

namespace lumora::listing {

struct ListingImagePlanInput {
  std::string product_name;
  std::string category;
  std::vector<std::string> selling_points;
  std::vector<std::string> fact_texts;     // the source of the dimensions
  std::vector<std::string> source_images;  // only the first one is referenced
  std::string platform;                    // as the seller wrote it
  std::int64_t main_image_count = 1;       // raised to 1 when below
  std::int64_t detail_image_count = 0;     // none when 0 or below
  std::string image_style;
  std::vector<ai_tasks::GeneratedListingImageBrief> image_briefs;
  bool detail_facts_allowed = true;  // false: every detail item waits for facts
  // When given, one request per item, main, scene and detail requests in
  // the order of their items; the detail screens follow the requests'
  // usages instead of their positions.
  std::vector<ListingImageRequest> image_requests;
};

// The plan-item keys that name the requesting image.
inline constexpr std::string_view kRequestedImageIdKey = "requestedImageId";
inline constexpr std::string_view kRequestedImageNumberKey = "requestedImageNumber";

// Main items (index 1..n), then detail items (index 1..m); the dimension
// screen is detail item min(m, 4). Never fails; at least one main item.
json::Value build_listing_image_plan(const ListingImagePlanInput& input);

// The plan with `scene_image_count` scene items (relabelled main items of a
// second run without details or briefs) before the first detail item. With
// image requests, each item carries its request's id and number.
json::Value build_listing_strategy(const ListingImagePlanInput& input, std::int64_t scene_image_count);

// Where the image model keeps the typesetting area free, per template key
// (exact, case-sensitive); unknown keys get the "editorial_bottom" text.
std::string_view layout_template_instruction(std::string_view template_key);

struct FactSupplementInput {
  std::string product_name;
  std::string category;
  std::string target_audience;
  std::string tone;
  std::vector<std::string> manufacturers;
  json::Value variants;
  std::string planning_notes;
};

// The template product description: lines joined by "\n", none at the end.
std::string build_fact_supplement(const FactSupplementInput& input);

}  // namespace lumora::listing
