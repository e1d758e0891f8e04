// The seller's confirmation of a creative task's sample: the first image
// passed the creative quality gate, the seller looked at it, and the
// remaining images are unlocked. The execution draft's own sample is
// confirmed in the listing chain first, then the task moves back to READY
// with the confirmation time, a decision and an audit event.
//
// The creative first image is tested on the task as read at the start,
// before the listing draft is touched: a sample the creative gate did not
// pass never unlocks the draft's remaining images. The task's change, its
// decision and its audit event are one immediate transaction on the task as
// read again after the listing draft's confirmation. A first image whose
// picture left the disk (deleted, emptied, cut short) is refused as the
// listing's own confirmation refuses it, with nothing changed.
//
// Blocking: local database work and the decoding of the first picture,
// under the listing draft's guard and before the write transaction.
#pragma once

#include <string>
#include <string_view>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/result.h"
#include "product_creative/creative_records.h"

namespace lumora::product_creative {

inline constexpr std::string_view kNoSampleExecutionDraft = "首图尚未建立旧品图执行草稿";
inline constexpr std::string_view kSampleConfirmedReason = "人工确认通过首图样片，已解锁其余图片准备阶段";

// The saved task, or the first refusal's text.
Result<ProductCreativeTask> confirm_product_creative_sample(command::AppState& state, std::string_view task_id);

// The command ("taskId").
Result<ProductCreativeTask> confirm_product_creative_sample_command(command::CommandContext& context,
                                                                    std::string task_id);

}  // namespace lumora::product_creative
