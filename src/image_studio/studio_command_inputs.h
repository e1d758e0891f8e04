// The two record arguments of the studio commands, both sent under the key
// "input": the request to create a task and the seller's confirmed facts.
// Taken as received: nothing is trimmed or limited here (the create step
// does that). Read from an object by key or from an array by position with
// the codec's exact error texts.
//
// Plain values; thread-safe as values are.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "image_studio/studio_records.h"

namespace lumora::image_studio {

struct CreateImageStudioInput {
  std::string store_id{};
  std::string platform{};
  std::string product_name{};
  // Optional without a default: the array form still needs their positions.
  std::optional<std::string> source_image_path{};
  std::optional<std::string> source_image_ref{};
  std::vector<ImageStudioSourceImage> source_images{};
  std::string known_brand{};
  std::string known_model{};
  std::string known_specification{};
  ImageStudioCounts counts = default_image_studio_counts();

  friend constexpr auto json_record(const CreateImageStudioInput*) {
    using I = CreateImageStudioInput;
    return json::record<I>("CreateImageStudioInput", json::field("storeId", &I::store_id),
                           json::defaulted("platform", &I::platform), json::field("productName", &I::product_name),
                           json::field("sourceImagePath", &I::source_image_path),
                           json::field("sourceImageRef", &I::source_image_ref),
                           json::defaulted("sourceImages", &I::source_images),
                           json::defaulted("knownBrand", &I::known_brand),
                           json::defaulted("knownModel", &I::known_model),
                           json::defaulted("knownSpecification", &I::known_specification),
                           json::defaulted("counts", &I::counts, &default_image_studio_counts));
  }
};

struct ConfirmImageStudioFactsInput {
  std::string task_id;
  ImageStudioFacts facts;

  friend constexpr auto json_record(const ConfirmImageStudioFactsInput*) {
    using I = ConfirmImageStudioFactsInput;
    return json::record<I>("ConfirmImageStudioFactsInput", json::field("taskId", &I::task_id),
                           json::field("facts", &I::facts));
  }
};

}  // namespace lumora::image_studio
