// The product copy and visual system plan of one listing draft: a title, at
// least three selling points, a detail-page description and one image
// brief per main and detail image the draft asks for, in one call to the
// text planning model (planning client, 8 s / 180 s). The answer is read
// strictly and checked for completeness and the exact brief counts before it
// is returned.
//
// Blocking, one request, no retry; safe to run on several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_center/settings.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::ai_tasks {

inline constexpr std::string_view kProductCopyLabel = "商品文案模型";

struct GeneratedListingImageBrief {
  std::string kind;  // "main" or "detail", as the model wrote it
  std::uint64_t index = 0;
  std::string goal;
  std::string scene;
  std::string composition;
  std::string visual_focus;
  std::string headline;
  std::string color_direction;
  std::string avoid;

  friend constexpr auto json_record(const GeneratedListingImageBrief*) {
    using B = GeneratedListingImageBrief;
    return json::record<B>(
        "GeneratedListingImageBrief", json::defaulted("kind", &B::kind), json::defaulted("index", &B::index),
        json::defaulted("goal", &B::goal), json::defaulted("scene", &B::scene),
        json::defaulted("composition", &B::composition), json::defaulted("visual_focus", &B::visual_focus),
        json::defaulted("headline", &B::headline), json::defaulted("color_direction", &B::color_direction),
        json::defaulted("avoid", &B::avoid));
  }
};

struct GeneratedListingContent {
  std::string title;
  std::vector<std::string> selling_points;
  std::string detail_description;
  std::vector<GeneratedListingImageBrief> image_briefs;

  friend constexpr auto json_record(const GeneratedListingContent*) {
    using C = GeneratedListingContent;
    return json::record<C>("GeneratedListingContent", json::field("title", &C::title),
                           json::defaulted("selling_points", &C::selling_points),
                           json::field("detail_description", &C::detail_description),
                           json::defaulted("image_briefs", &C::image_briefs));
  }
};

// What the draft asks the copy to be about.
struct ProductCopyBrief {
  std::string product_name;
  std::string category;
  std::string target_audience;
  std::string tone;
  std::vector<std::string> manufacturers;
  json::Value variants = json::Array{};  // the draft's variant objects
  std::string facts;                     // verified and still-to-verify facts
  std::string platform;
  std::int64_t main_image_count = 0;
  std::int64_t detail_image_count = 0;
  std::string visual_style;
};

// The user text of the call.
std::string product_copy_user_text(const ProductCopyBrief& brief);

// True when every brief has kind "main" or "detail" (ASCII case ignored), an
// index above 0, non-blank goal, scene, composition and visual focus, and no
// two briefs share a (lower-cased kind, index) pair.
bool check_image_brief_set(std::span<const GeneratedListingImageBrief> briefs);

// Refuses the rules source ("规则模式不调用模型") and, unless the source is
// Ollama, a missing or blank key ("尚未配置 API 密钥"); then one call, the
// plain rule, and the checks of the title and description, the selling
// points, the brief count, the brief set and the per-kind counts, each with
// its own text. The record is returned exactly as read.
Result<GeneratedListingContent> plan_product_copy(const ai_model_center::Settings& settings,
                                                  const std::optional<std::string>& api_key,
                                                  const ProductCopyBrief& brief);

}  // namespace lumora::ai_tasks

// The records' codecs are compiled once, in product_copy_task.cpp.
namespace lumora {
extern template struct json::Codec<ai_tasks::GeneratedListingImageBrief>;
extern template struct json::Codec<ai_tasks::GeneratedListingContent>;
}  // namespace lumora
