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
