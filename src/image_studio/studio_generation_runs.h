// The three runs that turn a planned studio task into images: the sample
// (the first planned image alone, for the seller to confirm), the set (every
// planned image; the view's normal road and, after a replan, its redo) and
// the remaining images after a confirmed sample. A run makes its images one
// after the other, records each image or its failure in the task and saves
// the task after every image, so a second connection (the polling view)
// sees the progress; then the set and remaining runs check the set's
// consistency with one redo per failing image, compose the detail-page long
// image and write their summary.
//
// Blocking, for minutes: run them on the outside lane. Each run holds the
// task's guard from its load to its last save, so no other step changes the
// task meanwhile, in this process or another; every save writes only the
// row the run itself saved last.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "image_studio/set_image_generation.h"
#include "image_studio/studio_image_context.h"
#include "image_studio/studio_records.h"
#include "image_studio/studio_task_table.h"
#include "platform/paths.h"

namespace lumora::image_studio {

inline constexpr std::string_view kSampleNeedsPlan = "请先生成套图计划，再生成首图样片";
inline constexpr std::string_view kSamplePlanEmpty = "套图计划为空";
inline constexpr std::string_view kSetNeedsConfirmedFacts = "请先确认商品资料，再生成整套商品图";
inline constexpr std::string_view kSetPlanEmpty = "这套商品图还没有分镜，请先重新策划一次";
inline constexpr std::string_view kRemainingNeedsConfirmedSample = "请先人工确认首图样片，再生成整套图片";

// The summary a set or remaining run leaves in `error` when it has notes:
// "{not made} 张未生成，其余已完成：" and the notes joined by "；", or, when
// the task holds no image made (`made` 0), "{not made} 张未生成：" and the
// notes.
std::string set_run_summary(std::size_t not_made, std::size_t made, const std::vector<std::string>& notes);

// The first planned image alone: from PLANNING with a plan, and again
// after a sample that failed or never ended (BLOCKED without a confirmed
// sample, or SAMPLE_GENERATING found while holding the guard); saved as
// SAMPLE_GENERATING before the image; ends SAMPLE_REVIEW with the sample, or
// BLOCKED with the image's failure in `error`. Refusals: the guard's busy
// text, kStudioTaskMissing, kSampleNeedsPlan, kSamplePlanEmpty; then load
// texts; a refused last save answers its text with the row put back as it
// was loaded and the new picture removed.
Result<ImageStudioTask> generate_image_studio_sample(db::DbConnection& connection, const platform::AppPaths& paths,
                                                     std::string_view task_id, const StudioImageContext& context,
                                                     const SetImageTools& tools = {}, StudioStepAudit* audit = nullptr);

// Every planned image, from any status after ANALYZING: the sample is
// cleared and every item starts PLANNED, saved as BATCH_GENERATING before
// the first image and after each one. Ends COMPLETED when an image was made
// or nothing went wrong, else BLOCKED; the summary in `error` when there are
// notes. Refusals: the guard's busy text, kStudioTaskMissing,
// kSetNeedsConfirmedFacts, kSetPlanEmpty; then load and save texts (a failed
// save ends the run; the row keeps the last successful save).
Result<ImageStudioTask> generate_image_studio_set(db::DbConnection& connection, const platform::AppPaths& paths,
                                                  std::string_view task_id, const StudioImageContext& context,
                                                  const SetImageTools& tools = {}, StudioStepAudit* audit = nullptr);

// The images after a confirmed sample, from BATCH_GENERATING or BLOCKED with
// the sample confirmed: images an earlier run made whose files are still
// there are kept, the others are made; ends as the set run does. A plan of one item ends
// COMPLETED at once, with nothing else changed. Refusals: the guard's busy
// text, kStudioTaskMissing, kRemainingNeedsConfirmedSample; then load and
// save texts.
Result<ImageStudioTask> generate_image_studio_remaining(db::DbConnection& connection,
                                                        const platform::AppPaths& paths, std::string_view task_id,
                                                        const StudioImageContext& context,
                                                        const SetImageTools& tools = {}, StudioStepAudit* audit = nullptr);

}  // namespace lumora::image_studio
