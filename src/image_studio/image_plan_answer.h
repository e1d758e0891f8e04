// What the planning model is asked for a studio task's image set, and how
// its answer becomes plan items. The model writes free text behind a JSON
// answer, so every item is checked field by field: an item without a usable
// kind, number, scene or composition is dropped, long texts are cut, missing
// texts get defaults, angles are reduced to the canonical keys and a scene
// must describe a concrete setting. The answer counts only when at least two
// distinct items survive; otherwise the local plan stands.
//
// Thread-safety: pure; may be called from any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "ai_tasks/image_set_plan_task.h"
#include "common/json/value.h"
#include "common/result.h"
#include "image_studio/studio_records.h"

namespace lumora::image_studio {

inline constexpr std::string_view kPlanAnswerWithoutItems = "策划结果缺少 items";
inline constexpr std::string_view kTooFewPlanItems = "策划模型返回的有效分镜不足";

// The planning request of `task`: the product name of the local plan, the
// facts summary, the platform, the targets of the five kinds in plan order,
// and the allowed angles (the photos' canonical angles and the product
// type's recommended angles, each once, in byte order).
ai_tasks::ImageSetPlanRequest image_plan_request(const ImageStudioTask& task);

// Maps the model's answer to plan items, sorted by kind (main, scene,
// selling, detail, sku, others) then by the model's number, and numbered
// from 1. `local_plan` is the local plan of the same task (fallback
// headlines). Failures: kPlanAnswerWithoutItems when the answer has no
// "items" array, kTooFewPlanItems when fewer than two distinct items are
// usable.
Result<std::vector<ImageStudioPlanItem>> map_image_plan_answer(const json::Value& answer, const ImageStudioTask& task,
                                                               std::span<const ImageStudioPlanItem> local_plan);

}  // namespace lumora::image_studio
