// The single-image adjustment plan: turns a seller's remark about one image
// of a listing's set into a visual instruction for the image model and the
// revised headline and supporting copy, in one call to the text model (text
// client, 4 s / 20 s). The answer's values are not checked: the character
// limits are only asked of the model.
//
// Blocking, one request, no retry; safe to run on several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_model_center/settings.h"
#include "common/json/record.h"
#include "common/result.h"

namespace lumora::ai_tasks {

inline constexpr std::string_view kImageAdjustmentLabel = "单图调整策划";
// The refusal of the rules source; the caller then goes on with the seller's
// instruction itself.
inline constexpr std::string_view kImageAdjustmentRulesRefusal = "规则模式不调用图片策划模型";

struct GeneratedListingImageRevision {
  std::string prompt_addition;
  std::string headline;
  std::string supporting_copy;

  friend constexpr auto json_record(const GeneratedListingImageRevision*) {
    using R = GeneratedListingImageRevision;
    return json::record<R>("GeneratedListingImageRevision", json::defaulted("prompt_addition", &R::prompt_addition),
                           json::defaulted("headline", &R::headline),
                           json::defaulted("supporting_copy", &R::supporting_copy));
  }
};

struct ImageAdjustmentRequest {
  std::string product;
  std::string current_shot;             // the image's current generation prompt
  std::string current_headline;
  std::string current_supporting_copy;
  std::string instruction;              // the seller's remark
};

// The user text of the call.
std::string image_adjustment_user_text(const ImageAdjustmentRequest& request);

// Refuses the rules source (kImageAdjustmentRulesRefusal) and, for DeepSeek
// and OpenAI-compatible sources, a missing or blank key ("尚未配置文字模型 API
// 密钥"); then one call and the plain rule. The revision is returned as read.
Result<GeneratedListingImageRevision> plan_single_image_adjustment(const ai_model_center::Settings& settings,
                                                                   const std::optional<std::string>& api_key,
                                                                   const ImageAdjustmentRequest& request);

}  // namespace lumora::ai_tasks

// The record's codec is compiled once, in image_adjustment_task.cpp.
namespace lumora {
extern template struct json::Codec<ai_tasks::GeneratedListingImageRevision>;
}  // namespace lumora
