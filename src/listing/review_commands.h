// The two listing commands that change a draft without any model: the
// seller's review verdict, and the restore of an image's newest earlier
// version. Each holds the draft's guard (draft_guard.h) for its whole run,
// so another command on the same draft is refused at once, and reads and
// writes its row and its audit event in one immediate transaction: a status
// changed by another writer between the read and the write cannot slip past
// the approval check, and a command that answers an error changed nothing.
// Both answer the operations snapshot read on the connection they wrote on.
#pragma once

#include <string>
#include <string_view>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/result.h"
#include "listing/listing_inputs.h"

namespace lumora::listing {

inline constexpr std::string_view kUnknownDecision = "审核决定必须是 approve、reject 或 request_changes";

// "当前状态为 {}，只有整套图片通过硬质检后才能批准".
std::string approval_refused_text(std::string_view status);

// Decisions (trimmed, ASCII lower-cased): approve/approved → APPROVED,
// reject/rejected → REJECTED, request_changes/needs_review/human →
// NEEDS_REVIEW. A workflow draft is approved only at READY_FOR_REVIEW and
// with every passed image's picture whole (check_passed_pictures_whole); a
// product creative task's execution draft is reviewed through its task
// (kCreativeDraftReviewedWithTask). The id is used as passed.
Result<command::SnapshotAnswer> review_listing_draft(command::CommandContext& context, ReviewListingDraftInput input);

// Swaps the plan item (trimmed, lower-cased kind; index) with its newest
// archived version and sends the draft back to DRAFT with no reviewer.
// A product creative task's execution draft is refused with
// kCreativeDraftImagesElsewhere and left as it was: the task names, and its
// seller confirms, the picture its own gate judged.
Result<command::SnapshotAnswer> restore_listing_image_version(command::CommandContext& context,
                                                              RestoreListingImageVersionInput input);

}  // namespace lumora::listing
