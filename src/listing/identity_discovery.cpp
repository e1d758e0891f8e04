/*
 * Tries to find a brand and model for a photographed product by searching the web for its visible
 * clues. Clues become a query, search results become downloaded candidates, and one vision call
 * judges them against the photo. Verdicts are merged into the candidates before one is chosen,
 * since the choice relies on the merged same_product flag and confidence. The outcome, or the
 * reason for a failure, can then be turned into JSON for the workflow state.
 */
#include "listing/identity_discovery.h"

#include <algorithm>
#include <utility>

#include "ai_tasks/vision/model_candidate_verification.h"
#include "common/text.h"
#include "listing/model_text_matching.h"
#include "listing/reference_candidate_downloads.h"
#include "listing/web_image_search.h"
#include "listing/workflow_state.h"

namespace lumora::listing {
namespace {

constexpr std::string_view kIdentityCandidatePrefix = "identity-candidate-";
// Texts of visible_text and visual_features that may enter the query.
constexpr std::size_t kQueryFeatureTexts = 4;

// A separator is added once the text is non-empty, so empty parts at the front leave no trace but
// later ones do: "", "a", "", "b" joined by "；" gives "a；；b".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

// The name hint isn't consulted, so a draft name alone never starts a search.
bool has_clues(const ai_tasks::RecognizedListingPhoto& recognized) {
  return !is_blank(recognized.brand) || !is_blank(recognized.product_type) || !is_blank(recognized.category) ||
         !recognized.visible_text.empty() || !recognized.visual_features.empty();
}

// Brand, type, category, then the visible texts and features as the
// recognition gave them (entries untrimmed), the blank parts left out.
std::string identity_clue_text(const ai_tasks::RecognizedListingPhoto& recognized) {
  std::vector<std::string> parts;
  for (const std::string& part :
       {std::string(trim(recognized.brand)), std::string(trim(recognized.product_type)),
        std::string(trim(recognized.category)), join(recognized.visible_text, "；"),
        join(recognized.visual_features, "；")}) {
    if (!is_blank(part)) parts.push_back(part);
  }
  return join(parts, "；");
}

}  // namespace

std::string build_identity_query(const ai_tasks::RecognizedListingPhoto& recognized, std::string_view name_hint) {
  std::vector<std::string> terms;
  // Trims before comparing, so each term enters the query once. If brand and category are both
  // "A", the second is dropped.
  const auto add = [&](std::string_view text) {
    const std::string term(trim(text));
    if (term.empty() || std::ranges::find(terms, term) != terms.end()) return;
    terms.push_back(term);
  };
  add(recognized.brand);
  add(recognized.product_type);
  add(recognized.category);
  if (name_hint != kProductNamePlaceholder) add(name_hint);
  std::size_t feature_texts = 0;
  for (const auto* list : {&recognized.visible_text, &recognized.visual_features}) {
    for (const std::string& text : *list) {
      // This leaves only the inner loop. The count is shared by both lists, so the second list
      // stops at once when visible_text has used all four places; with three used, one visual
      // feature can still enter.
      if (feature_texts == kQueryFeatureTexts) break;
      if (is_blank(text)) continue;
      ++feature_texts;  // a repeated text still uses up its place
      add(text);
    }
  }
  terms.emplace_back("商品型号");
  terms.emplace_back("多角度图");
  // The limit applies to the joined text, so spaces and the two fixed terms count toward it.
  return truncate_chars(join(terms, " "), kIdentityQueryMaxChars);
}

std::vector<ai_tasks::ReferenceCandidateImage> identity_verification_inputs(
    std::span<const ListingReferenceCandidate> candidates) {
  return candidate_verification_inputs(candidates);
}

// Supplies the issue text and the matching rule for this kind of candidate; the shared merge does
// the rest.
std::vector<ListingReferenceCandidate> build_identity_candidates(
    std::vector<ListingReferenceCandidate> candidates, std::span<const ai_tasks::ReviewedListingReference> verdicts) {
  return merge_candidate_verdicts(std::move(candidates), verdicts, kIdentityCandidateMissing,
                                  &identity_candidate_matches_model);
}

// Rejected candidates are skipped whatever their confidence. Accepted confidences of 0.7, 0.9 and
// 0.9 select the third. All three result fields are assigned in either case, so a second call
// leaves no values from an earlier choice.
void choose_identity_candidate(IdentityDiscovery& discovery) {
  const ListingReferenceCandidate* chosen = nullptr;
  for (const ListingReferenceCandidate& candidate : discovery.candidates) {
    // `>=`: of equal confidences the later candidate wins.
    if (candidate.same_product && (!chosen || candidate.confidence >= chosen->confidence)) chosen = &candidate;
  }
  discovery.selected_brand = chosen ? std::string(trim(chosen->observed_brand)) : std::string();
  discovery.selected_model = chosen ? std::string(trim(chosen->observed_model)) : std::string();
  discovery.confidence = chosen ? chosen->confidence : 0.0;
}

Result<IdentityDiscovery> discover_product_identity(const WebReferenceServices& services,
                                                    const IdentityDiscoveryRequest& request) {
  IdentityDiscovery discovery;
  discovery.query = build_identity_query(request.recognized, request.name_hint);
  // Checked before the search, so a recognition without clues costs no network or vision call.
  if (!has_clues(request.recognized)) return fail(std::string(kNoIdentityClues));
  const std::vector<ImageSearchResult> results = LUMORA_TRY(search_web_images(services, discovery.query));
  std::vector<ListingReferenceCandidate> downloaded =
      download_reference_candidates(services, results, kIdentitySearchLimit, request.listing_assets_dir,
                                    request.draft_id, kIdentityCandidatePrefix);
  // Having no downloads is a success, not an error: the answer holds the query, no candidates and
  // a confidence of 0, and the vision call is skipped.
  if (downloaded.empty()) return discovery;
  const auto inputs = identity_verification_inputs(downloaded);
  const ai_tasks::ReferenceVerdicts verdicts = LUMORA_TRY(ai_tasks::verify_model_candidates(
      request.vision, request.photo_path, request.photo_name, identity_clue_text(request.recognized), inputs));
  // The downloaded list is moved here, so this must stay after the verification that works from
  // it. Choosing follows because it reads the merged candidates.
  discovery.candidates = build_identity_candidates(std::move(downloaded), verdicts);
  choose_identity_candidate(discovery);
  return discovery;
}

// The count is taken from the candidate list itself, so the two can't disagree. Status and search
// time come from the caller.
json::Value identity_discovery_to_json(const IdentityDiscovery& discovery, std::string_view status,
                                       std::string_view searched_at) {
  return json::Value::object({{"status", status},
                              {"query", discovery.query},
                              {"candidateCount", discovery.candidates.size()},
                              {"candidates", reference_candidates_to_json(discovery.candidates)},
                              {"selectedBrand", discovery.selected_brand},
                              {"selectedModel", discovery.selected_model},
                              {"confidence", discovery.confidence},
                              {"searchedAt", searched_at}});
}

// Carries an empty candidates array, so a reader finds that key in both kinds of document.
json::Value blocked_identity_discovery_json(std::string_view reason, std::string_view searched_at) {
  return json::Value::object(
      {{"status", "BLOCKED"}, {"reason", reason}, {"searchedAt", searched_at}, {"candidates", json::Value::array()}});
}

}  // namespace lumora::listing
