// The planning step of a studio task: turns the seller-confirmed facts into
// the task's numbered plan of images, each "PLANNED", with a one-line plan
// note saying how the plan was made, the real photo angles it still lacks,
// and the notes of items moved onto the seller's extra photo angles.
//
// The local rules always plan first. The planning model is asked only when a
// planning context is given and the images will be made by an image model
// (not the local-composition route, which plans in economy mode); when it
// fails or answers too little, the local plan stands and the note says why.
//
// Each step holds the task's guard (studio_task_guard.h) from its load to
// its save and saves only the row it loaded, so a second step on the same
// task, here or in another process, is refused instead of overwritten.
//
// Blocking (a model call); call from a worker thread with its own
// connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_model_center/settings.h"
#include "common/result.h"
#include "db/connection.h"
#include "image_studio/studio_records.h"
#include "image_studio/studio_task_table.h"
#include "image_studio/studio_route.h"
#include "platform/paths.h"

namespace lumora::image_studio {

inline constexpr std::string_view kPlanNeedsConfirmedFacts = "请先确认商品资料，再生成套图计划";
inline constexpr std::string_view kPlanFactsMissing = "商品资料尚未确认";
inline constexpr std::string_view kReplanTooEarly = "请先确认商品资料，再重新策划整套图";
inline constexpr std::string_view kReplanFactsMissing = "商品资料尚未确认，无法重新策划";

// What a planning run is given: the settings row (its text model is asked
// and named in the note), the text-model key (sent when not blank), and the
// image route chosen for the task's images.
struct PlanningContext {
  ai_model_center::Settings settings;
  std::optional<std::string> text_model_key;
  ImageStudioRoute route;
};

// Plans the task in PLANNING with facts and saves it; without a context the
// model is not asked. Refusals, tested in order and changing nothing: the
// guard's busy text, the load's error, "商品图片任务不存在",
// kPlanNeedsConfirmedFacts, kPlanFactsMissing. A model failure is no error:
// the local plan is saved with a note. Returns the task as saved, or the
// save's error text (the stored plan then stays as it was).
Result<ImageStudioTask> plan_image_studio_task(db::DbConnection& connection, const platform::AppPaths& paths,
                                               std::string_view task_id, const PlanningContext* context,
                                               StudioStepAudit* audit = nullptr);

// Plans a task again from any status after ANALYZING that has facts: first
// saves it in PLANNING with the sample and generated images cleared and
// every item "PLANNED", then plans it as plan_image_studio_task does, all
// under one hold of the guard. Refusals: the guard's busy text, the load's
// error, "商品图片任务不存在", kReplanTooEarly, kReplanFactsMissing. A failing
// plan leaves the task as the first save left it.
Result<ImageStudioTask> replan_image_studio_task(db::DbConnection& connection, const platform::AppPaths& paths,
                                                 std::string_view task_id, const PlanningContext* context,
                                                 StudioStepAudit* audit = nullptr);

}  // namespace lumora::image_studio
