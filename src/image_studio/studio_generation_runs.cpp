#include "image_studio/studio_generation_runs.h"

#include <utility>

#include <fmt/format.h>

#include "ai_tasks/vision/vision_service.h"
#include "common/text.h"
#include "common/time_text.h"
#include "image_studio/detail_page.h"
#include "image_studio/set_consistency.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"
#include "image_studio/studio_typesetting.h"

namespace lumora::image_studio {

namespace {

constexpr std::string_view kPlanned = "PLANNED";
constexpr std::string_view kGenerated = "GENERATED";
constexpr std::string_view kBlocked = "BLOCKED";

// One run's hold on its task: the guard, the task as the run has it, and
// the stamp of the run's last save, so each save writes only the row the
// run itself left.
class RunTask {
 public:
  static Result<RunTask> load(db::DbConnection& connection, const platform::AppPaths& paths,
                              std::string_view task_id) {
    StudioTaskGuard guard = LUMORA_TRY(StudioTaskGuard::take(paths.local_data_dir, task_id));
    ImageStudioTask task = LUMORA_TRY(require_image_studio_task(connection, task_id));
    return RunTask(connection, std::move(guard), std::move(task));
  }

  ImageStudioTask& task() { return task_; }

  Status save() {
    task_.updated_at = now_offset_text();
    LUMORA_TRY(save_loaded_image_studio_task(connection_, task_, saved_at_));
    saved_at_ = task_.updated_at;
    return {};
  }

 private:
  RunTask(db::DbConnection& connection, StudioTaskGuard guard, ImageStudioTask task)
      : connection_(connection), guard_(std::move(guard)), task_(std::move(task)), saved_at_(task_.updated_at) {}

  db::DbConnection& connection_;
  StudioTaskGuard guard_;
  ImageStudioTask task_;
  std::string saved_at_;
};

// The record of an image that could not be made.
ImageStudioAsset failed_image_asset(const ImageStudioPlanItem& item, std::string error) {
  ImageStudioAsset asset;
  asset.kind = item.kind;
  asset.index = item.index;
  asset.error = std::move(error);
  asset.confirmed = false;
  return asset;
}

void set_item_status(ImageStudioTask& task, std::uint32_t index, std::string_view status) {
  for (ImageStudioPlanItem& item : task.plan) {
    if (item.index == index) {
      item.status = std::string(status);
      return;
    }
  }
}

// The font is parsed once per run; without one every image fails with the
// font lookup's own text, which generate_set_image reports.
struct RunTools {
  std::unique_ptr<imaging::ListingFont> font;
  SetImageTools tools;
};

RunTools run_tools(const SetImageTools& given) {
  RunTools run{.font = nullptr, .tools = given};
  if (run.tools.font == nullptr) {
    auto found = find_typesetting_font();
    if (found) {
      run.font = std::move(*found);
      run.tools.font = run.font.get();
    }
  }
  return run;
}

// Steps shared by the set and remaining runs, once their items are chosen
// and the assets of the run emptied: every image in order with a save after
// each, the consistency check, the detail page, the final status and the
// summary.
Result<ImageStudioTask> make_images(RunTask& run, const std::vector<ImageStudioPlanItem>& items,
                                    const StudioImageContext& context, const SetImageTools& given) {
  const RunTools tools = run_tools(given);
  ImageStudioTask& task = run.task();
  std::vector<std::string> notes;
  std::size_t made = 0;
  std::size_t not_made = 0;
  for (const ImageStudioPlanItem& item : items) {
    auto image = generate_set_image(task, item, context, tools.tools);
    if (image) {
      set_item_status(task, item.index, kGenerated);
      task.remaining_assets.push_back(std::move(*image));
      ++made;
    } else {
      notes.push_back(fmt::format("第 {} 张（{}）：{}", item.index, plan_item_kind_label(item.kind), image.error()));
      set_item_status(task, item.index, kBlocked);
      task.remaining_assets.push_back(failed_image_asset(item, image.error()));
      ++not_made;
    }
    LUMORA_TRY(run.save());
  }

  const ai_tasks::VisionService vision{context.base_url, context.vision_model, context.api_key};
  const StudioImageRedo redo = [&](const ImageStudioTask& current, const ImageStudioPlanItem& item) {
    return generate_set_image(current, item, context, tools.tools);
  };
  for (std::string& note : verify_set_consistency_with_redo(task, vision, redo)) notes.push_back(std::move(note));

  if (made > 0) {
    const std::vector<ImageStudioAsset> assets = task.remaining_assets;
    auto page = compose_detail_page(task, assets);
    if (page) {
      task.remaining_assets.push_back(std::move(*page));
    } else {
      notes.push_back(fmt::format("详情页长图：{}", page.error()));
      ++not_made;
    }
    task.status = ImageStudioStatus::kCompleted;
  } else {
    task.status = notes.empty() ? ImageStudioStatus::kCompleted : ImageStudioStatus::kBlocked;
  }
  if (notes.empty()) {
    task.error.reset();
  } else {
    task.error = set_run_summary(not_made, notes);
  }
  LUMORA_TRY(run.save());
  return task;
}

}  // namespace

std::string set_run_summary(std::size_t not_made, const std::vector<std::string>& notes) {
  return fmt::format("{} 张未生成，其余已完成：{}", not_made, fmt::join(notes, "；"));
}

Result<ImageStudioTask> generate_image_studio_sample(db::DbConnection& connection, const platform::AppPaths& paths,
                                                     std::string_view task_id, const StudioImageContext& context,
                                                     const SetImageTools& tools) {
  RunTask run = LUMORA_TRY(RunTask::load(connection, paths, task_id));
  ImageStudioTask& task = run.task();
  if (task.status != ImageStudioStatus::kPlanning) return fail(std::string(kSampleNeedsPlan));
  if (task.plan.empty()) return fail(std::string(kSamplePlanEmpty));

  const ImageStudioPlanItem first = task.plan.front();
  task.status = ImageStudioStatus::kSampleGenerating;
  task.error.reset();
  LUMORA_TRY(run.save());

  const RunTools prepared = run_tools(tools);
  auto image = generate_set_image(task, first, context, prepared.tools);
  if (image) {
    task.sample_asset = std::move(*image);
    task.sample_confirmed = false;
    task.status = ImageStudioStatus::kSampleReview;
    task.plan.front().status = std::string(kGenerated);
  } else {
    task.status = ImageStudioStatus::kBlocked;
    task.error = image.error();
  }
  LUMORA_TRY(run.save());
  return task;
}

Result<ImageStudioTask> generate_image_studio_set(db::DbConnection& connection, const platform::AppPaths& paths,
                                                  std::string_view task_id, const StudioImageContext& context,
                                                  const SetImageTools& tools) {
  RunTask run = LUMORA_TRY(RunTask::load(connection, paths, task_id));
  ImageStudioTask& task = run.task();
  if (status_at_most(task.status, ImageStudioStatus::kAnalyzing)) return fail(std::string(kSetNeedsConfirmedFacts));
  if (task.plan.empty()) return fail(std::string(kSetPlanEmpty));

  const std::vector<ImageStudioPlanItem> items = task.plan;
  task.remaining_assets.clear();
  task.sample_asset.reset();
  task.sample_confirmed = false;
  task.error.reset();
  task.status = ImageStudioStatus::kBatchGenerating;
  for (ImageStudioPlanItem& item : task.plan) item.status = std::string(kPlanned);
  LUMORA_TRY(run.save());
  return make_images(run, items, context, tools);
}

Result<ImageStudioTask> generate_image_studio_remaining(db::DbConnection& connection,
                                                        const platform::AppPaths& paths, std::string_view task_id,
                                                        const StudioImageContext& context,
                                                        const SetImageTools& tools) {
  RunTask run = LUMORA_TRY(RunTask::load(connection, paths, task_id));
  ImageStudioTask& task = run.task();
  const bool resumable =
      task.status == ImageStudioStatus::kBatchGenerating || task.status == ImageStudioStatus::kBlocked;
  if (!resumable || !task.sample_confirmed) return fail(std::string(kRemainingNeedsConfirmedSample));

  if (task.plan.size() <= 1) {
    task.status = ImageStudioStatus::kCompleted;
    LUMORA_TRY(run.save());
    return task;
  }
  const std::vector<ImageStudioPlanItem> items(task.plan.begin() + 1, task.plan.end());
  task.remaining_assets.clear();
  task.error.reset();
  return make_images(run, items, context, tools);
}

}  // namespace lumora::image_studio
