// The deterministic quality review of an analysis against its visual
// profile: what still stands between it and the old-product image draft,
// as issues in the order found, a score, a status and a summary. Reads the
// clock for checked_at and nothing else; any thread.
#pragma once

#include <string_view>

#include "product_engine/product_analysis_result.h"
#include "product_engine/quality_review.h"
#include "product_engine/visual_profile.h"

namespace lumora::product_engine {

// Issues, in this order: the vision outcome by the profile's source
// (conflicts between the seller's text and the recognised fields only for
// "vision_model"), a missing product identity, selling points that claim an
// unknown fact, and more than three unknown facts. Each blocking issue
// costs 20 points and each other one 8, never below 0.
ProductQualityReview review_product_analysis(const ProductAnalysisResult& result,
                                             const ProductVisualProfile& profile);

// The review after the operator's correction: as above, with the
// confirmation's own summary when nothing is left to settle.
ProductQualityReview review_corrected_analysis(const ProductAnalysisResult& result,
                                               const ProductVisualProfile& profile);

ProductQualityIssue new_quality_issue(std::string_view code, std::string_view severity, std::string_view message,
                                      std::string_view field_path, bool blocking);

}  // namespace lumora::product_engine
