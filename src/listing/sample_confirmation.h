// The sample confirmation: images of a listing draft are generated sample
// first, and the rest of the set is released only after the first main
// image passed the hard quality gate and was confirmed (by the operator, or
// automatically when the draft's workflow turns autopilot on). The draft
// moves from SAMPLE_READY to SAMPLE_CONFIRMED.
//
// The check, the row update and the audit event run in one immediate
// transaction: an error answer has changed nothing. Product creative runs
// the same picture check (check_sample_picture) and confirmation on its
// bound draft through confirm_listing_sample_on, inside its own task's
// transaction; the command refuses such a draft, whose sample is confirmed
// with its creative task alone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "command/app_state.h"
#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "listing/listing_inputs.h"

namespace lumora::listing {

inline constexpr std::string_view kStageSampleReady = "SAMPLE_READY";
inline constexpr std::string_view kSampleNotPassed =
    "首图样片尚未通过商品一致性、异常文字与版式质检，不能确认整套生成";

// The command's refusal of a draft that a product creative task executes
// its images through (the task's execution draft).
inline constexpr std::string_view kCreativeDraftSampleElsewhere =
    "该商品草稿是商品创作任务的执行草稿，请在商品创作中确认首图样片";

// The refusal to redraw one picture of such a draft outside its task: the
// task's record and verdict name the picture its own gate judged.
inline constexpr std::string_view kCreativeDraftImagesElsewhere =
    "该商品草稿是商品创作任务的执行草稿，请在商品创作中重新生成图片";

// The refusal to approve or reject such a draft: a draft rejected here
// would refuse the task's sample confirmation and its remaining images.
inline constexpr std::string_view kCreativeDraftReviewedWithTask =
    "该商品草稿是商品创作任务的执行草稿，请在商品创作中审核该任务";

// The refusal to delete such a draft: its row and its folder hold the
// pictures the task's images and verifications name, and the task's next
// stage draws through it.
inline constexpr std::string_view kCreativeDraftDeletedWithTask =
    "该商品草稿是商品创作任务的执行草稿，创作任务的图片都在其中，不能单独删除";

// Whether a product creative task makes its images through the draft.
Result<bool> creative_execution_draft(db::DbConnection& connection, std::string_view draft_id);

// Refuses such a draft with kCreativeDraftImagesElsewhere; on a database
// failure returns its text.
Status refuse_creative_execution_draft(db::DbConnection& connection, std::string_view draft_id);

// "当前状态为 {}，只有通过硬质检的首图样片才能确认".
std::string sample_status_refused_text(std::string_view status);

// The sample must be GENERATED with qualityGate PASSED (kSampleNotPassed);
// then the workflow gets sample_review (operator or autopilot case, stamped
// `now`), stage SAMPLE_CONFIRMED and its next action. Fails also with the
// workflow object's texts.
Status check_sample_confirmation(json::Value& raw_input, const json::Value& sample, std::string_view now);

// A sample that passed but whose picture went from the disk (deleted,
// emptied or cut short) would be confirmed unseen, and the set drawn after
// it, paid for, could never be approved: refused with
// passed_picture_gone_text and "确认". Called before the confirmation's
// transaction, under the draft's guard, so that decoding the picture never
// holds the database's write lock; a draft not waiting on its sample, or
// without one, is left to the confirmation's own refusals.
Status check_sample_picture(db::DbConnection& connection, std::string_view draft_id,
                            const std::filesystem::path& assets_dir);

// Steps on an open connection: read, check, write the row and the audit
// event, in one immediate transaction. `draft_id` is already trimmed.
Status confirm_listing_sample_on(db::DbConnection& connection, std::string_view draft_id);

// The whole confirmation for a home: the id trimmed, the draft's guard
// held, a creative task's execution draft refused
// (kCreativeDraftSampleElsewhere), a passed sample whose picture is gone,
// empty or cut short refused (check_sample_picture), the snapshot read
// after the write.
Result<command::SnapshotAnswer> confirm_listing_sample_in_home(command::AppState& state,
                                                               const ConfirmListingSampleInput& input);

Result<command::SnapshotAnswer> confirm_listing_sample(command::CommandContext& context,
                                                       ConfirmListingSampleInput input);

}  // namespace lumora::listing
