// The batch retry of an older listing draft, made before the sample-first
// workflow: its failed, waiting and model-needing images go back to the
// generation run, without gate, repair or versions. Drafts of the workflow
// are refused. Holds the draft's guard and writes only an unchanged row.
#pragma once

#include <string>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/result.h"

namespace lumora::listing_images {

Result<command::SnapshotAnswer> retry_listing_images(command::CommandContext& context, std::string draft_id);

}  // namespace lumora::listing_images
