// The listing-draft input of a creative stage: a creative task makes its
// images through one listing draft, driven through "identify", "correct"
// and "plan" before its images are generated. Each call takes this input,
// built from the task so that the listing chain sees the task's store,
// product, confirmed facts, strategy and image counts, the listing item
// each image that may be drawn asks for (by its image id, so its picture
// comes back to it), and knows the request comes from the creative
// pipeline. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "listing/listing_inputs.h"
#include "product_creative/creative_records.h"

namespace lumora::product_creative {

inline constexpr std::string_view kCreativeRequester = "product_engine_v5";

// One "label：value" line per confirmed fact whose value is not blank, in
// fact order, the value trimmed.
std::vector<std::string> confirmed_fact_lines(const ProductCreativeTask& task);

// The input for the draft `draft_id` and `workflow_action`. Image counts
// beyond the listing draft's limits pass unchanged: the draft refuses them.
listing::GenerateListingDraftInput build_listing_draft_input(const ProductCreativeTask& task,
                                                             std::string_view draft_id,
                                                             std::string_view workflow_action);

}  // namespace lumora::product_creative
