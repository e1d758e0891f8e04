#include "listing/model_text_matching.h"

namespace lumora::listing {

std::string match_key(std::string_view text) { return std::string(text); }

bool normalized_text_contains(std::string_view, std::string_view) { return false; }

bool identity_candidate_matches_model(std::string_view, const ai_tasks::ReviewedListingReference&) { return false; }

bool research_candidate_matches_model(std::string_view, std::string_view, std::string_view,
                                      const ai_tasks::ReviewedListingReference&) {
  return false;
}

}  // namespace lumora::listing
