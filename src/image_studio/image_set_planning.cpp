#include "image_studio/image_set_planning.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ai_tasks/image_set_plan_task.h"
#include "common/time_text.h"
#include "image_studio/image_plan_answer.h"
#include "image_studio/local_image_plan.h"
#include "image_studio/shot_angles.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"

namespace lumora::image_studio {

namespace {

struct ChosenPlan {
  std::vector<ImageStudioPlanItem> items;
  std::string note;
};

// The model's plan when it is asked and answers enough; else the local plan,
// with a note that says which and why.
ChosenPlan choose_plan(const ImageStudioTask& task, const PlanningContext* context) {
  const bool economy = context != nullptr && context->route == ImageStudioRoute::kLocalComposition;
  LocalImagePlan local = build_local_image_plan(task, economy);
  if (context == nullptr || economy) return ChosenPlan{std::move(local.items), std::move(local.note)};

  auto answer = ai_tasks::plan_product_image_set(context->settings, context->text_model_key, image_plan_request(task));
  if (!answer) {
    std::string note = fmt::format("策划模型暂不可用（{}），已回退本地规则分镜：{} 张", answer.error(), local.items.size());
    return ChosenPlan{std::move(local.items), std::move(note)};
  }
  auto mapped = map_image_plan_answer(*answer, task, local.items);
  if (!mapped) {
    std::string note =
        fmt::format("策划模型返回的分镜不完整（{}），已回退本地规则分镜：{} 张", mapped.error(), local.items.size());
    return ChosenPlan{std::move(local.items), std::move(note)};
  }
  std::string note = fmt::format("由策划模型 {} 生成 {} 张具体分镜（每张写明台面、道具、光线方向与色温）",
                                 context->settings.ai_model, mapped->size());
  return ChosenPlan{std::move(*mapped), std::move(note)};
}

// The planning step proper; the caller holds the task's guard.
Result<ImageStudioTask> plan_guarded(db::DbConnection& connection, const platform::AppPaths& paths,
                                     std::string_view task_id, const PlanningContext* context,
                                     StudioStepAudit* audit) {
  ImageStudioTask task = LUMORA_TRY(require_image_studio_task(connection, task_id, paths.listing_assets_dir()));
  const std::string loaded_at = task.updated_at;
  if (task.status != ImageStudioStatus::kPlanning) return fail(std::string(kPlanNeedsConfirmedFacts));
  if (!task.facts) return fail(std::string(kPlanFactsMissing));

  ChosenPlan chosen = choose_plan(task, context);
  task.plan = std::move(chosen.items);
  task.error = retarget_and_refresh_angles(task);
  task.plan_note = std::move(chosen.note);
  task.status = ImageStudioStatus::kPlanning;
  task.updated_at = now_offset_text();
  LUMORA_TRY(save_loaded_image_studio_task(connection, task, loaded_at, audit, paths.listing_assets_dir()));
  return task;
}

}  // namespace

Result<ImageStudioTask> plan_image_studio_task(db::DbConnection& connection, const platform::AppPaths& paths,
                                               std::string_view task_id, const PlanningContext* context,
                                               StudioStepAudit* audit) {
  StudioTaskGuard guard = LUMORA_TRY(StudioTaskGuard::take(paths.local_data_dir, task_id));
  return plan_guarded(connection, paths, task_id, context, audit);
}

Result<ImageStudioTask> replan_image_studio_task(db::DbConnection& connection, const platform::AppPaths& paths,
                                                 std::string_view task_id, const PlanningContext* context,
                                                 StudioStepAudit* audit) {
  StudioTaskGuard guard = LUMORA_TRY(StudioTaskGuard::take(paths.local_data_dir, task_id));
  ImageStudioTask task = LUMORA_TRY(require_image_studio_task(connection, task_id, paths.listing_assets_dir()));
  const std::string loaded_at = task.updated_at;
  if (status_at_most(task.status, ImageStudioStatus::kAnalyzing)) return fail(std::string(kReplanTooEarly));
  if (!task.facts) return fail(std::string(kReplanFactsMissing));

  // Saved before the model call, so the polling view shows the redo at once
  // and a failing plan leaves a task that can be planned again. The pictures
  // made before stay until a run made on the new plan replaces them with its
  // first picture: a redo that fails, or is cut short before that, leaves the
  // seller the earlier set.
  task.status = ImageStudioStatus::kPlanning;
  task.sample_confirmed = false;
  task.error.reset();
  for (ImageStudioPlanItem& item : task.plan) item.status = "PLANNED";
  task.updated_at = now_offset_text();
  LUMORA_TRY(save_loaded_image_studio_task(connection, task, loaded_at, nullptr, paths.listing_assets_dir()));
  return plan_guarded(connection, paths, task_id, context, audit);
}

}  // namespace lumora::image_studio
