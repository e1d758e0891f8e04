// One image an analysis proposes for the product's image set: its place and
// kind, the texts laid over it, the facts it rests on, how it is shot and
// what must not appear in it, and whether it waits for confirmed facts.
// Plain record; safe to copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"

namespace lumora::product_engine {

struct ImagePlan {
  std::uint32_t image_number = 0;
  std::string image_type;
  std::string purpose;
  std::string description;
  std::vector<std::string> text_overlay;
  std::vector<std::string> required_facts;
  std::string scene;
  std::string camera_angle;
  std::string content;
  std::string text_area;
  std::string background;
  std::vector<std::string> forbidden_elements;
  std::string visual_risk;
  std::vector<std::string> source_evidence;
  bool required_confirmation = false;

  friend bool operator==(const ImagePlan&, const ImagePlan&) = default;

  friend constexpr auto json_record(const ImagePlan*) {
    using P = ImagePlan;
    return json::record<P>(
        "ImagePlan", json::defaulted("image_number", &P::image_number), json::field("image_type", &P::image_type),
        json::field("purpose", &P::purpose), json::field("description", &P::description),
        json::field("text_overlay", &P::text_overlay), json::field("required_facts", &P::required_facts),
        json::defaulted("scene", &P::scene), json::defaulted("camera_angle", &P::camera_angle),
        json::defaulted("content", &P::content), json::defaulted("text_area", &P::text_area),
        json::defaulted("background", &P::background), json::defaulted("forbidden_elements", &P::forbidden_elements),
        json::defaulted("visual_risk", &P::visual_risk), json::defaulted("source_evidence", &P::source_evidence),
        json::defaulted("required_confirmation", &P::required_confirmation));
  }
};

// A whole JSON text holding a list of image plans.
inline json::ReadResult<std::vector<ImagePlan>> read_image_plan_list(std::string_view text) {
  return json::from_text<std::vector<ImagePlan>>(text);
}

}  // namespace lumora::product_engine
