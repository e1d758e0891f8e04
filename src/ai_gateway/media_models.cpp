/*
 * Compares model ids and addresses with fixed texts to choose a base address, a replacement vision
 * model or a price note. The id is trimmed in each of these rules, but only the image rules also
 * ignore its case.
 */
#include "ai_gateway/media_models.h"

#include "ai_gateway/api_address.h"
#include "common/text.h"

namespace lumora::ai_gateway {

bool names_default_media_host(std::string_view address) {
  return address.find(kDefaultMediaHost) != std::string_view::npos;
}

std::string normalize_media_base_url(std::string_view base_url, std::string_view image_model) {
  const std::string_view address = trimmed_api_base(base_url);
  if (ascii_lower(address) == ascii_lower(kOpenAiOfficialBaseUrl) && is_siliconflow_image_model(image_model)) {
    return std::string(kDefaultMediaBaseUrl);
  }
  return std::string(address);
}

bool is_siliconflow_image_model(std::string_view model) {
  const std::string id = ascii_lower(trim(model));
  // The last prefix has no closing slash, so it takes in "Qwen/Qwen-Image-Edit-2509" but not
  // "Qwen/Qwen3-VL-8B-Instruct".
  return id.starts_with("black-forest-labs/") || id.starts_with("kwai-kolors/") || id.starts_with("qwen/qwen-image");
}

std::string effective_vision_model(std::string_view media_base_url, std::string_view vision_model) {
  const std::string_view model = trim(vision_model);
  // On any other host a retired id passes through unchanged.
  if (names_default_media_host(media_base_url) &&
      (model == kRetiredQwenVisionModel || model == kRetiredOpenAiVisionModel)) {
    return std::string(kPreferredVisionModel);
  }
  return std::string(model);
}

ImageModelPriceNote image_model_price_note(std::string_view model) {
  const std::string id = ascii_lower(trim(model));
  if (id.find("kolors") != std::string::npos) return {true, "免费"};
  if (id.find("z-image-turbo") != std::string::npos || id.find("ernie-image-turbo") != std::string::npos) {
    return {false, "约 ¥0.10/张"};
  }
  if (id.find("qwen-image") != std::string::npos) return {false, "约 ¥0.30/张"};
  return {false, "以服务商计价为准"};
}

}  // namespace lumora::ai_gateway
