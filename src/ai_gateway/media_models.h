// The vision and image model rules of the media service: normalising its
// base address, recognising SiliconFlow's hosted image families, replacing
// retired vision model ids, and the price note of an image model, with the
// fixed addresses and model ids those rules compare with.
//
// Pure computation on texts: safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "db/schema/core_tables.h"

namespace lumora::ai_gateway {

// The default media service (SiliconFlow), the host name that identifies
// it in an address, and the OpenAI official API address: the same
// constants the settings and their migrations use.
inline constexpr std::string_view kDefaultMediaBaseUrl = db::kDefaultMediaBaseUrl;
inline constexpr std::string_view kDefaultMediaHost = "siliconflow";
inline constexpr std::string_view kOpenAiOfficialBaseUrl = "https://api.openai.com/v1";

inline constexpr std::string_view kPreferredVisionModel = "Qwen/Qwen3-VL-30B-A3B-Instruct";
inline constexpr std::string_view kSecondVisionModel = "Qwen/Qwen3-VL-32B-Instruct";
inline constexpr std::string_view kThirdVisionModel = "Qwen/Qwen3-VL-8B-Instruct";
inline constexpr std::string_view kRetiredQwenVisionModel = "Qwen/Qwen2.5-VL-72B-Instruct";
inline constexpr std::string_view kRetiredOpenAiVisionModel = "gpt-4.1-mini";
inline constexpr std::string_view kDefaultImageModel = "Kwai-Kolors/Kolors";
inline constexpr std::string_view kRetiredImageModel = "black-forest-labs/FLUX.1-schnell";
inline constexpr std::string_view kImageEditModel = "Qwen/Qwen-Image-Edit-2509";

// True when the address contains the default media service's host name
// (as written, case-sensitive).
bool names_default_media_host(std::string_view address);

// Trimmed and without trailing "/"; the OpenAI official address (ASCII case
// ignored) becomes the default media service address when the image model
// is a SiliconFlow image model.
std::string normalize_media_base_url(std::string_view base_url, std::string_view image_model);

// The trimmed, ASCII lower-cased id starts with "black-forest-labs/",
// "kwai-kolors/" or "qwen/qwen-image".
bool is_siliconflow_image_model(std::string_view model);

// The trimmed vision model id; on the default media service the retired
// ids "Qwen/Qwen2.5-VL-72B-Instruct" and "gpt-4.1-mini" (exactly) become
// "Qwen/Qwen3-VL-30B-A3B-Instruct". The address is tested as stored.
std::string effective_vision_model(std::string_view media_base_url, std::string_view vision_model);

struct ImageModelPriceNote {
  bool free = false;
  std::string note;

  friend bool operator==(const ImageModelPriceNote&, const ImageModelPriceNote&) = default;
};

// "免费" for Kolors; "约 ¥0.10/张" for the two turbo models; "约 ¥0.30/张" for
// the Qwen image models; otherwise "以服务商计价为准".
ImageModelPriceNote image_model_price_note(std::string_view model);

}  // namespace lumora::ai_gateway
