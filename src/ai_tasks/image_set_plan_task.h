// The product image-set plan of the image studio: one item per screen to be
// made (kinds main, scene, selling, detail, sku), each with its buyer
// question, claim, evidence, picture kind, scene, composition, copy, aspect
// ratio and camera angle, in one call to the text planning model (planning
// client, 8 s / 180 s). The answer may have been cut off: it is extracted
// with repair and bounded by shorten_answer_value, then returned as the
// JSON object itself; only a non-empty "items" array is required.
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
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::ai_tasks {

inline constexpr std::string_view kImageSetPlanLabel = "商品套图策划";

// How many screens of one kind to plan.
struct ScreensWanted {
  std::string kind;
  std::uint32_t count = 0;
};

struct ImageSetPlanRequest {
  std::string product;
  std::string facts;     // the verified facts
  std::string platform;
  std::vector<ScreensWanted> screens;           // in the caller's order, zero counts included
  std::vector<std::string> available_angles;    // angles with real photos; empty: "front"
};

// "main 2 张、scene 0 张、..." in the given order.
std::string screens_text(std::span<const ScreensWanted> screens);

// The user text of the call.
std::string image_set_plan_user_text(const ImageSetPlanRequest& request);

// Refuses the rules source ("尚未配置文字策划模型"); the key is optional. One
// call; a failed status asks for the balance text first; the object is
// extracted with repair and shortened; no non-empty "items" array fails with
// "商品套图策划没有返回任何分镜".
Result<json::Value> plan_product_image_set(const ai_model_center::Settings& settings,
                                           const std::optional<std::string>& api_key,
                                           const ImageSetPlanRequest& request);

}  // namespace lumora::ai_tasks
