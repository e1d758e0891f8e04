#include "image_studio/studio_generation_runs.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ai_tasks/vision/vision_service.h"
#include "common/text.h"
#include "common/time_text.h"
#include "image_studio/detail_page.h"
#include "image_studio/set_consistency.h"
#include "image_studio/studio_run_recovery.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"
#include "image_studio/studio_typesetting.h"

namespace lumora::image_studio {

namespace {

constexpr std::string_view kPlanned = "PLANNED";
constexpr std::string_view kGenerated = "GENERATED";
constexpr std::string_view kBlocked = "BLOCKED";
constexpr std::string_view kEarlierImagesKept = "之前生成的图片已保留";

// Whether the asset names a picture that was made: an output file with no
// error, and the file still there.
bool names_made_file(const ImageStudioAsset& asset) {
  if (asset.error || !asset.output_path) return false;
  std::error_code ignored;
  return std::filesystem::is_regular_file(std::filesystem::path(*asset.output_path), ignored);
}

// One run's hold on its task: the guard, the task as the run has it, and
// the stamp of the run's last save, so each save writes only the row the
// run itself left.
class RunTask {
 public:
  static Result<RunTask> load(db::DbConnection& connection, const platform::AppPaths& paths,
                              std::string_view task_id, StudioStepAudit* audit) {
    StudioTaskGuard guard = LUMORA_TRY(StudioTaskGuard::take(paths.local_data_dir, task_id));
    ImageStudioTask task = LUMORA_TRY(require_image_studio_task(connection, task_id, paths.listing_assets_dir()));
    return RunTask(connection, paths, std::move(guard), std::move(task), audit);
  }

  ImageStudioTask& task() { return task_; }
  const platform::AppPaths& paths() const { return paths_; }
  const ImageStudioTask& loaded() const { return loaded_; }

  // The saves along the way; the run's last save is last_save().
  Status save() { return save_with(nullptr); }
  // The save that ends the run, with the run's audit event in it.
  Status last_save() { return save_with(audit_); }

  // A set made again keeps the pictures of the set before it (and its
  // sample) in the row until it has a picture of its own: a run that makes
  // no picture, or is killed or closed before its first, or whose disk
  // refuses a save, leaves the seller the earlier set rather than nothing.
  // The run's own progress is its plan items' statuses meanwhile. Nothing
  // is held when the task has no picture yet.
  void hold_earlier_images() {
    const bool any = (task_.sample_asset && names_made_file(*task_.sample_asset)) ||
                     std::ranges::any_of(task_.remaining_assets, names_made_file);
    if (any) held_ = EarlierImages{task_.sample_asset, task_.remaining_assets};
  }
  bool holds_earlier_images() const { return held_.has_value(); }
  // The run made a picture: its own replace the earlier set from the next save on.
  void release_earlier_images() { held_.reset(); }
  // The run made none: the earlier set stays the task's.
  void restore_earlier_images() {
    if (!held_) return;
    task_.sample_asset = std::move(held_->sample);
    task_.remaining_assets = std::move(held_->remaining);
    held_.reset();
  }

 private:
  RunTask(db::DbConnection& connection, const platform::AppPaths& paths, StudioTaskGuard guard, ImageStudioTask task,
          StudioStepAudit* audit)
      : connection_(connection),
        paths_(paths),
        guard_(std::move(guard)),
        task_(std::move(task)),
        loaded_(task_),
        saved_at_(task_.updated_at),
        audit_(audit) {}

 public:
  // After a failed save of a run that must change nothing when it answers
  // an error: the row as the run loaded it, byte for byte, best effort (a
  // disk that refused the save may refuse this too; the next opening of
  // the home then finds the running status with its guard free).
  void put_back() {
    if (save_loaded_image_studio_task(connection_, loaded_, saved_at_, nullptr, paths_.listing_assets_dir())) {
      saved_at_ = loaded_.updated_at;
    }
  }

 private:
  db::DbConnection& connection_;
  const platform::AppPaths& paths_;
  StudioTaskGuard guard_;
  ImageStudioTask task_;
  ImageStudioTask loaded_;
  std::string saved_at_;
  StudioStepAudit* audit_;
  struct EarlierImages {
    std::optional<ImageStudioAsset> sample;
    std::vector<ImageStudioAsset> remaining;
  };
  std::optional<EarlierImages> held_;

  Status save_with(StudioStepAudit* audit) {
    task_.updated_at = now_offset_text();
    // While the earlier set is held the row keeps it in place of the run's own.
    std::optional<ImageStudioTask> with_held;
    if (held_) {
      with_held = task_;
      with_held->sample_asset = held_->sample;
      with_held->remaining_assets = held_->remaining;
    }
    LUMORA_TRY(save_loaded_image_studio_task(connection_, with_held ? *with_held : task_, saved_at_, audit,
                                             paths_.listing_assets_dir()));
    saved_at_ = task_.updated_at;
    return {};
  }
};

// Whether a remaining run may keep this image of an earlier, interrupted or
// partly failed run: its item was made and its file is still there.
bool keeps_made_image(const ImageStudioTask& task, const ImageStudioAsset& asset) {
  if (asset.kind == "detail_page" || !names_made_file(asset)) return false;
  for (const ImageStudioPlanItem& item : task.plan) {
    if (item.index == asset.index) return item.status == "GENERATED";
  }
  return false;
}

// The record of an image that could not be made.
ImageStudioAsset failed_image_asset(const ImageStudioPlanItem& item, std::string error) {
  ImageStudioAsset asset;
  asset.kind = item.kind;
  asset.index = item.index;
  asset.error = std::move(error);
  asset.confirmed = false;
  return asset;
}

// Records the asset of a plan item among the run's assets in plan order:
// before the first asset of an item planned after it. A remaining run that
// keeps the images of an earlier run would otherwise put an image drawn
// again (one that failed before them) after them, in the set and on the
// detail page alike.
void record_in_plan_order(ImageStudioTask& task, ImageStudioAsset asset) {
  const auto position = [&](std::uint32_t index) {
    const auto item = std::ranges::find_if(task.plan, [&](const ImageStudioPlanItem& it) { return it.index == index; });
    return static_cast<std::size_t>(item - task.plan.begin());
  };
  const std::size_t own = position(asset.index);
  const auto later = std::ranges::find_if(
      task.remaining_assets, [&](const ImageStudioAsset& recorded) { return position(recorded.index) > own; });
  task.remaining_assets.insert(later, std::move(asset));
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
  // Images kept from an earlier run count as made.
  auto made = static_cast<std::size_t>(std::ranges::count_if(
      task.remaining_assets, [](const ImageStudioAsset& asset) { return !asset.error && asset.output_path; }));
  std::size_t not_made = 0;
  // At the program's close before an image the run ends as a killed one
  // would: the row as last saved, for the next start to mark interrupted,
  // the earlier set kept.
  const auto closing = [&given] { return given.closing != nullptr && given.closing->requested(); };
  for (const ImageStudioPlanItem& item : items) {
    if (closing()) return fail(std::string(kStudioRunClosed));
    auto image = generate_set_image(task, item, context, tools.tools);
    if (image) {
      set_item_status(task, item.index, kGenerated);
      record_in_plan_order(task, std::move(*image));
      ++made;
      // The run's first picture begins the new set in the row: a close or a
      // kill from here on leaves the seller the pictures made and paid for
      // so far, as the view counted them, not the set they were replacing.
      run.release_earlier_images();
    } else {
      notes.push_back(fmt::format("第 {} 张（{}）：{}", item.index, plan_item_kind_label(item.kind), image.error()));
      set_item_status(task, item.index, kBlocked);
      record_in_plan_order(task, failed_image_asset(item, image.error()));
      ++not_made;
    }
    LUMORA_TRY(run.save());
  }

  // A close asked for while the last image was being made keeps the set:
  // every image is made and paid for. Only the review, which sends the set
  // out again, is left for the seller to run.
  if (!closing()) {
    const ai_tasks::VisionService vision{context.base_url, context.vision_model, context.api_key, context.pinned_host};
    const StudioImageRedo redo = [&](const ImageStudioTask& current,
                                     const ImageStudioPlanItem& item) -> Result<ImageStudioAsset> {
      return generate_set_image(current, item, context, tools.tools);
    };
    for (std::string& note : verify_set_consistency_with_redo(task, vision, redo, given.closing)) {
      notes.push_back(std::move(note));
    }
  }

  if (made > 0) {
    // The sample of the sample-first road is the set's first main image:
    // the page opens with it as it would after a whole set run.
    std::vector<ImageStudioAsset> assets;
    if (task.sample_asset && task.sample_asset->output_path && !task.sample_asset->error) {
      assets.push_back(*task.sample_asset);
    }
    assets.insert(assets.end(), task.remaining_assets.begin(), task.remaining_assets.end());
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
  // Still held: the run made no picture, and the earlier set stays.
  if (run.holds_earlier_images()) {
    run.restore_earlier_images();
    notes.push_back(std::string(kEarlierImagesKept));
  }
  if (notes.empty()) {
    task.error.reset();
  } else {
    task.error = set_run_summary(not_made, made, notes);
  }
  LUMORA_TRY(run.last_save());
  remove_files_no_image_names(run.paths(), task);
  return task;
}

}  // namespace

std::string set_run_summary(std::size_t not_made, std::size_t made, const std::vector<std::string>& notes) {
  // With no image made there is no rest that was completed.
  if (made == 0) return fmt::format("{} 张未生成：{}", not_made, fmt::join(notes, "；"));
  return fmt::format("{} 张未生成，其余已完成：{}", not_made, fmt::join(notes, "；"));
}

Result<ImageStudioTask> generate_image_studio_sample(db::DbConnection& connection, const platform::AppPaths& paths,
                                                     std::string_view task_id, const StudioImageContext& context,
                                                     const SetImageTools& tools, StudioStepAudit* audit) {
  RunTask run = LUMORA_TRY(RunTask::load(connection, paths, task_id, audit));
  ImageStudioTask& task = run.task();
  // A sample status seen while this run holds the guard was left by a run
  // that ended without its last save; a blocked task without a confirmed
  // sample is a sample that failed. Both may be tried again.
  const bool retry = task.status == ImageStudioStatus::kSampleGenerating ||
                     (task.status == ImageStudioStatus::kBlocked && !task.sample_confirmed && !task.plan.empty());
  if (task.status != ImageStudioStatus::kPlanning && !retry) return fail(std::string(kSampleNeedsPlan));
  if (task.plan.empty()) return fail(std::string(kSamplePlanEmpty));

  const ImageStudioPlanItem first = task.plan.front();
  task.status = ImageStudioStatus::kSampleGenerating;
  task.error.reset();
  LUMORA_TRY(run.save());

  const RunTools prepared = run_tools(tools);
  auto image = generate_set_image(task, first, context, prepared.tools);
  if (image) {
    // A new sample begins a new set: the pictures of an earlier one go.
    task.sample_asset = std::move(*image);
    task.remaining_assets.clear();
    task.sample_confirmed = false;
    task.status = ImageStudioStatus::kSampleReview;
    task.plan.front().status = std::string(kGenerated);
  } else {
    task.status = ImageStudioStatus::kBlocked;
    task.error = image.error();
  }
  if (Status saved = run.last_save(); !saved) {
    // Every file this run made goes, the layers of an image it could not
    // finish too: the row keeps naming only what it named before.
    run.put_back();
    remove_files_no_image_names(run.paths(), run.loaded());
    return fail(saved.error());
  }
  remove_files_no_image_names(run.paths(), task);
  return task;
}

Result<ImageStudioTask> generate_image_studio_set(db::DbConnection& connection, const platform::AppPaths& paths,
                                                  std::string_view task_id, const StudioImageContext& context,
                                                  const SetImageTools& tools, StudioStepAudit* audit) {
  RunTask run = LUMORA_TRY(RunTask::load(connection, paths, task_id, audit));
  ImageStudioTask& task = run.task();
  if (status_at_most(task.status, ImageStudioStatus::kAnalyzing)) return fail(std::string(kSetNeedsConfirmedFacts));
  if (task.plan.empty()) return fail(std::string(kSetPlanEmpty));

  const std::vector<ImageStudioPlanItem> items = task.plan;
  run.hold_earlier_images();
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
                                                        const SetImageTools& tools, StudioStepAudit* audit) {
  RunTask run = LUMORA_TRY(RunTask::load(connection, paths, task_id, audit));
  ImageStudioTask& task = run.task();
  const bool resumable =
      task.status == ImageStudioStatus::kBatchGenerating || task.status == ImageStudioStatus::kBlocked;
  if (!resumable || !task.sample_confirmed) return fail(std::string(kRemainingNeedsConfirmedSample));

  if (task.plan.size() <= 1) {
    task.status = ImageStudioStatus::kCompleted;
    LUMORA_TRY(run.last_save());
    return task;
  }
  // Images an earlier run made and paid for stay; only the rest are made.
  std::vector<ImageStudioAsset> kept;
  for (const ImageStudioAsset& asset : task.remaining_assets) {
    if (keeps_made_image(task, asset)) kept.push_back(asset);
  }
  std::vector<ImageStudioPlanItem> items;
  for (auto item = task.plan.begin() + 1; item != task.plan.end(); ++item) {
    const bool made = std::ranges::any_of(kept, [&](const ImageStudioAsset& asset) { return asset.index == item->index; });
    if (!made) items.push_back(*item);
  }
  task.remaining_assets = std::move(kept);
  task.status = ImageStudioStatus::kBatchGenerating;
  task.error.reset();
  LUMORA_TRY(run.save());
  return make_images(run, items, context, tools);
}

}  // namespace lumora::image_studio
