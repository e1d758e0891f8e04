// The defaults every image-plan entry carries before it reaches the image
// chain: a background, the claims it must avoid, its evidence from the
// confirmed facts, and whether it waits for confirmation. Pure; any thread.
#pragma once

#include "product_engine/product_analysis_result.h"

namespace lumora::product_engine {

// Completes every image-plan entry of the analysis in place: a blank
// background takes the scene; an empty list of forbidden elements and an
// empty source evidence get their defaults (the evidence from the confirmed
// facts, "label：value"); required_confirmation and visual_risk always
// follow whether the entry requires facts.
void fill_default_avoid_claims(ProductAnalysisResult& result);

}  // namespace lumora::product_engine
