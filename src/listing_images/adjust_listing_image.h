// One image of a listing draft changed from the seller's plain-words
// instruction: the text model (or, in rules mode, the instruction itself)
// revises the image's brief, the current image is kept as a version, only
// that image is regenerated and checked again, and the draft's status and
// review reasons follow. A regeneration without exactly one new image saves
// nothing. Holds the draft's guard and writes only an unchanged row.
#pragma once

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/result.h"
#include "listing/listing_inputs.h"

namespace lumora::listing_images {

Result<command::SnapshotAnswer> adjust_listing_image(command::CommandContext& context,
                                                     listing::AdjustListingImageInput input);

}  // namespace lumora::listing_images
