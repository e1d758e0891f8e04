#include "listing/identity_discovery.h"

namespace lumora::listing {

std::string build_identity_query(const ai_tasks::RecognizedListingPhoto&, std::string_view) { return {}; }

std::vector<ai_tasks::ReferenceCandidateImage> identity_verification_inputs(
    std::span<const ListingReferenceCandidate>) {
  return {};
}

std::vector<ListingReferenceCandidate> build_identity_candidates(
    std::vector<ListingReferenceCandidate> candidates, std::span<const ai_tasks::ReviewedListingReference>) {
  return candidates;
}

void choose_identity_candidate(IdentityDiscovery&) {}

Result<IdentityDiscovery> discover_product_identity(const WebReferenceServices&, const IdentityDiscoveryRequest&) {
  return std::unexpected(std::string(kNoIdentityClues));
}

json::Value identity_discovery_to_json(const IdentityDiscovery&, std::string_view, std::string_view) { return {}; }

json::Value blocked_identity_discovery_json(std::string_view, std::string_view) { return {}; }

}  // namespace lumora::listing
