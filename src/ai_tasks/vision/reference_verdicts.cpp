/*
 * Ties the model's verdicts to the candidates of one request by crossing each candidate id off a
 * set when its first verdict arrives, and puts confidence and angle into their allowed ranges.
 */
#include "ai_tasks/vision/reference_verdicts.h"

#include <algorithm>
#include <set>

namespace lumora::ai_tasks {

std::vector<ReviewedListingReference> clean_reference_verdicts(std::vector<ReviewedListingReference> verdicts,
                                                               std::span<const ReferenceCandidateImage> candidates) {
  std::set<std::string, std::less<>> unanswered;
  // Candidates that share an id share one entry, so together they can receive only one verdict.
  for (const auto& candidate : candidates) unanswered.insert(candidate.id);

  std::vector<ReviewedListingReference> kept;
  for (auto& verdict : verdicts) {
    // Erasing on first use both drops foreign ids and keeps only the first
    // verdict of each candidate.
    auto slot = unanswered.find(verdict.id);
    if (slot == unanswered.end()) continue;
    unanswered.erase(slot);
    verdict.confidence = std::clamp(verdict.confidence, 0.0, 1.0);
    if (std::ranges::find(kReferenceVerdictAngles, verdict.angle) == kReferenceVerdictAngles.end()) {
      verdict.angle = "unknown";
    }
    kept.push_back(std::move(verdict));
  }
  return kept;
}

}  // namespace lumora::ai_tasks

namespace lumora {
// These match the extern template declarations in the header, which keep other sources from
// instantiating the codecs themselves; a declaration without its definition here can fail to link.
template struct json::Codec<ai_tasks::ReviewedListingReference>;
template struct json::Codec<ai_tasks::ReviewedListingReferenceBatch>;
}  // namespace lumora
