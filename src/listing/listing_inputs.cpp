/*
 * Writes two listing inputs back as JSON through their record descriptions, and holds the single
 * compiled copy of each input record's codec. A member left out of its record description, such as
 * the draft input's image requests, is therefore not written.
 */
#include "listing/listing_inputs.h"

#include "common/json/json.h"

namespace lumora::listing {

json::Value write_generate_listing_draft_input(const GenerateListingDraftInput& input) {
  return json::to_value(input);
}

json::Value write_listing_fact_corrections(const ListingFactCorrections& corrections) {
  return json::to_value(corrections);
}

}  // namespace lumora::listing

namespace lumora {
// Each line pairs with an extern declaration in the header; one declared there but missing here
// would leave its users unresolved at link time.
template struct json::Codec<listing::ListingFactCorrections>;
template struct json::Codec<listing::GenerateListingDraftInput>;
template struct json::Codec<listing::GenerateListingImagesInput>;
template struct json::Codec<listing::ConfirmListingSampleInput>;
template struct json::Codec<listing::ResearchListingReferencesInput>;
template struct json::Codec<listing::ConfirmListingReferencesInput>;
template struct json::Codec<listing::ReviewListingDraftInput>;
template struct json::Codec<listing::AdjustListingImageInput>;
template struct json::Codec<listing::RestoreListingImageVersionInput>;
template struct json::Codec<listing::ImportListingPhotoInput>;
}  // namespace lumora
