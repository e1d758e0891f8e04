// Executing a creative task's images through the listing chain, sample
// first. The sample phase prepares the task (its product DNA, the route of
// its first image, the first image and the task GENERATING), drives the
// task's execution draft through identify, correct and plan and generates
// the first main image; the remaining phase, once the seller confirmed that
// sample, generates the rest. Both end in the finish: the executed draft's
// plan items of the stage are read back, judged by the creative quality gate
// and stored on the task, or the failure is recorded honestly (the running
// images and the task FAILED, a decision, a side record, an audit event).
//
// A seller's decision stands: every read-change-save of the task (the stage
// preparation, the finish, the failure record) runs in one immediate
// transaction (a refused preparation stores nothing), and the finish writes the gate's outcome only onto a task
// that is still GENERATING and not rejected; otherwise the outcome is kept
// as a decision and the task stays as the seller left it.
//
// Blocking: a phase waits on the listing chain (model and media calls) for
// minutes; no database connection of this module is open meanwhile, and the
// listing draft's own guard is taken by the listing bodies, never here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "listing/web_reference_services.h"
#include "platform/paths.h"
#include "product_creative/creative_records.h"
#include "product_creative/stage_transitions.h"

namespace lumora::product_creative {

inline constexpr std::string_view kNoFirstImageTask = "没有可执行的首图任务";
inline constexpr std::string_view kNoExecutionDraft = "缺少旧品图执行草稿";
inline constexpr std::string_view kIdentifyReturnedNoDraft = "旧品图识别阶段没有返回执行草稿";
inline constexpr std::string_view kChainReturnedNoDraft = "旧品图执行链路没有返回对应草稿";
inline constexpr std::string_view kPlanNotAList = "旧品图图片计划不是有效列表";
inline constexpr std::string_view kExecutionFailedReason = "旧品图真实执行链路失败，V5 未伪造生成成功";
inline constexpr std::string_view kOutcomeKeptReason =
    "图片已生成并完成质检，但任务已被人工改变状态，质检结果仅记录为决策，未回写任务";

// What the listing chain left behind: the executed draft's stored image
// plan as JSON text, none when the draft is gone.
struct ExecutedDraft {
  std::optional<std::string> image_plan_json;
};

// The plan items of a stage, in plan order: the first main image in the
// sample, every other item in any other stage (compared exactly, so
// "sample" is not the sample stage). The creative images of a stage are
// select_image_tasks_for_stage's (stage_transitions.h) without those held
// back for missing facts; the finish gives each image the plan item that
// carries its image id (listing::kRequestedImageIdKey), and pairs by
// position only a plan made before items carried it.
std::vector<json::Value> select_plan_items_for_stage(const json::Array& plan_items, std::string_view stage);

// Every GENERATING image FAILED with the error appended to its quality
// summary; the task FAILED with the error as last_error, updated now.
ProductCreativeTask mark_creative_task_failed(ProductCreativeTask task, std::string_view error);

// The note of an image whose stage ended after the seller rejected the task.
inline constexpr std::string_view kRejectedWhileGenerating = "创作方案已在生成期间被驳回，本张图片不计入正式素材";

// A rejected task's images still marked GENERATING by the stage that ran
// meanwhile: FAILED with kRejectedWhileGenerating in their quality summary,
// the task updated now; its status, approval and last error stay. True when
// an image changed.
bool settle_rejected_run_images(ProductCreativeTask& task);

// Records a failed execution of `task` (its id; the stored row is read
// again): the task marked failed and saved in one immediate transaction
// (a rejected task is left as the seller left it), then the failure
// decision, the side record and the audit event, each committing by itself.
// The first failing write's text; what was written before it stays.
Status record_creative_failure(db::DbConnection& connection, const ProductCreativeTask& task, std::string_view stage,
                               std::string_view error);

// Chooses, inside the failure's transaction and on the task as stored there
// (null when no row has its id), the stage a failure is recorded for; none
// records nothing. Errors are the database's text.
using FailureStageChoice = std::function<Result<std::optional<std::string_view>>(const ProductCreativeTask* stored)>;

// record_creative_failure for a caller whose reason to record can change
// under another process (a stage's owner coming back, the task finishing):
// `choose` decides within the same transaction as the save, so no other
// process writes the task between the decision and the failure. True when
// the failure was recorded.
Result<bool> record_creative_failure_when(db::DbConnection& connection, const ProductCreativeTask& task,
                                          const FailureStageChoice& choose, std::string_view error);

// identify, correct and plan on the execution draft, then the sample
// image; the draft's stored plan after the run, or the chain's error.
Result<ExecutedDraft> run_listing_chain_for_sample(command::AppState& state,
                                                   const listing::WebReferenceServices& services,
                                                   const ProductCreativeTask& task, std::string_view draft_id);

// The remaining images of the execution draft; its stored plan after the
// run, or the chain's error.
Result<ExecutedDraft> run_listing_images_for_remaining(command::AppState& state, std::string_view draft_id);

// Judges and stores the outcome of one stage on its own connection. A
// chain error and every inconsistency of what the chain left go through the
// failure record and answer the error (with "；失败记录写入失败：" and the
// record's own error when that fails too). Otherwise the task, the gate's
// verifications and decisions, the per-image side records and the audit
// event are written in one immediate transaction, all or nothing.
Result<ProductCreativeTask> finish_creative_execution(const platform::AppPaths& paths, std::string_view task_id,
                                                      std::string_view stage, const Result<ExecutedDraft>& chain);

// The creative opening of a phase on its own connection, closed before it
// returns: the preparation in one immediate transaction (the sample's also
// rebuilds an unconfirmed DNA and writes the first image's route, which a
// later refusal keeps), then the start decision, the sample's audit event
// and the start side record. The prepared task, or the first refusal.
Result<ProductCreativeTask> begin_creative_sample(const platform::AppPaths& paths, std::string_view task_id);
Result<ProductCreativeTask> begin_creative_remaining(const platform::AppPaths& paths, std::string_view task_id);

// The two phases: the opening, the chain, the finish.
Result<ProductCreativeTask> start_product_creative_sample(command::AppState& state,
                                                          const listing::WebReferenceServices& services,
                                                          std::string_view task_id);
Result<ProductCreativeTask> start_product_creative_remaining(command::AppState& state, std::string_view task_id);

// The commands ("taskId"), with the services of the loaded settings.
Result<ProductCreativeTask> start_product_creative_sample_command(command::CommandContext& context,
                                                                  std::string task_id);
Result<ProductCreativeTask> start_product_creative_remaining_command(command::CommandContext& context,
                                                                    std::string task_id);

}  // namespace lumora::product_creative
