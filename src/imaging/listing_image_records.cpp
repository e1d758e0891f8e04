/*
 * Judges the scores of a composited product layer, names the ones that fall short, and converts
 * the record to JSON. The pass check and the issue list compare against the same constants but run
 * independently, so a changed rule must be made in both.
 */
#include "imaging/listing_image_records.h"

#include "common/json/json.h"

namespace lumora::imaging {

bool passes_commercial_blend_thresholds(const ListingCommercialBlendQuality& quality) {
  // Scores are not averaged: four scores of 100 with an edge score of 71 still fail, because 72 is
  // needed.
  return quality.grounding_score >= kGroundingPassScore && quality.shadow_contact_score >= kShadowContactPassScore &&
         quality.lighting_match_score >= kLightingMatchPassScore &&
         quality.material_blend_score >= kMaterialBlendPassScore &&
         quality.edge_integrity_score >= kEdgeIntegrityPassScore;
}

std::vector<std::string> commercial_blend_issues(const ListingCommercialBlendQuality& scores,
                                                 bool found_cleanable_edge) {
  std::vector<std::string> issues;
  if (scores.grounding_score < kGroundingPassScore) issues.emplace_back(kGroundingIssue);
  if (scores.shadow_contact_score < kShadowContactPassScore) issues.emplace_back(kShadowContactIssue);
  if (scores.lighting_match_score < kLightingMatchPassScore) issues.emplace_back(kLightingMatchIssue);
  if (scores.material_blend_score < kMaterialBlendPassScore) issues.emplace_back(kMaterialBlendIssue);
  if (scores.edge_integrity_score < kEdgeIntegrityPassScore) issues.emplace_back(kEdgeIntegrityIssue);
  // Adds a sentence without affecting the pass check, which never sees this flag.
  if (!found_cleanable_edge) issues.emplace_back(kNoCleanableEdgeIssue);
  return issues;
}

json::Value commercial_blend_quality_to_json(const ListingCommercialBlendQuality& quality) {
  return json::to_value(quality);
}

}  // namespace lumora::imaging

namespace lumora {
// The header declares these codecs extern, so without these instantiations their users could fail
// to link.
template struct json::Codec<imaging::ListingCommercialBlendQuality>;
template struct json::Codec<imaging::ListingDimension>;
template struct json::Codec<imaging::ListingSourceTextRegion>;
}  // namespace lumora
