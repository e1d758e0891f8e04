/*
 * Converts candidates to and from JSON through the codec derived from their field list, reducing a
 * read error to plain text.
 */
#include "listing/reference_candidate.h"

#include "common/json/json.h"

namespace lumora::listing {

json::Value reference_candidate_to_json(const ListingReferenceCandidate& candidate) {
  return json::to_value(candidate);
}

json::Value reference_candidates_to_json(const std::vector<ListingReferenceCandidate>& candidates) {
  return json::to_value(candidates);
}

Result<std::vector<ListingReferenceCandidate>> reference_candidates_from_json(const json::Value& value) {
  auto read = json::from_value<std::vector<ListingReferenceCandidate>>(value);
  if (!read) return fail(read.error().text());
  return std::move(*read);
}

}  // namespace lumora::listing

namespace lumora {
// Supplies the code that the header's extern template declaration promises; without it, users of
// the codec would fail to link.
template struct json::Codec<listing::ListingReferenceCandidate>;
}  // namespace lumora
