// Generating a listing draft's images sample first: the "sample" stage makes
// the first main image alone; once the seller (or autopilot) confirmed it,
// the "remaining" stage makes the rest of the set. Each run queues the
// stage's items, renders them, runs the hard quality gate and at most two
// automatic repair passes, and writes the draft row once at the end.
//
// The command holds the draft's guard for the whole run and writes only when
// the row still holds what it read: a confirmation, review or restore made
// meanwhile (by another process too) is never overwritten; the run then
// fails with kDraftChangedMeanwhile and writes nothing. Every refusal comes
// before any model call and changes nothing.
#pragma once

#include "command/app_state.h"
#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/result.h"
#include "listing/listing_inputs.h"

namespace lumora::listing_images {

// The whole command for a home, without the command layer; product creative
// calls it for its bound draft.
Result<command::SnapshotAnswer> generate_listing_images_in_home(command::AppState& state,
                                                                const listing::GenerateListingImagesInput& input);

Result<command::SnapshotAnswer> generate_listing_images(command::CommandContext& context,
                                                        listing::GenerateListingImagesInput input);

}  // namespace lumora::listing_images
