/*
 * Turns search results into saved pictures with candidate records, prepares those for the vision
 * model, and folds its verdicts back in. The id given at download time ties the stages together:
 * it goes out with the picture and is the sole key by which a verdict finds its candidate.
 */
#include "listing/reference_candidate_downloads.h"

#include <set>
#include <utility>

#include "listing/reference_download.h"
#include "listing/review_reasons.h"

namespace lumora::listing {

std::string reference_folder_name(std::string_view draft_id) { return slugify_ascii(draft_id); }

std::filesystem::path reference_folder(const std::filesystem::path& listing_assets_dir, std::string_view draft_id) {
  return listing_assets_dir / "references" / reference_folder_name(draft_id);
}

std::vector<ListingReferenceCandidate> download_reference_candidates(const WebReferenceServices& services,
                                                                     std::span<const ImageSearchResult> results,
                                                                     std::size_t limit,
                                                                     const std::filesystem::path& listing_assets_dir,
                                                                     std::string_view draft_id,
                                                                     std::string_view id_prefix) {
  const std::filesystem::path folder = reference_folder(listing_assets_dir, draft_id);
  const std::string folder_name = reference_folder_name(draft_id);
  std::vector<ListingReferenceCandidate> candidates;
  std::set<std::string, std::less<>> taken_images;
  for (const ImageSearchResult& result : results) {
    // The set counts addresses tried, not pictures saved. With limit 3 and images A, A, B, C, D,
    // the second A is skipped and D is not reached; if B fails, two candidates result.
    if (taken_images.size() >= limit) break;
    if (!taken_images.insert(result.image_url).second) continue;
    // Checked before the download, so a refused page costs no image request. The value returned is
    // the source domain stored below.
    auto source_domain = validate_online_reference_url(result.page_url);
    if (!source_domain) continue;
    auto downloaded = download_reference_image(services, result.image_url, folder);
    if (!downloaded) continue;
    ListingReferenceCandidate candidate;
    // Numbered by successes, so a failed download leaves no gap: if the second of three fails, the
    // third gets number 2.
    candidate.id = std::string(id_prefix) + std::to_string(candidates.size() + 1);
    candidate.title = result.title;
    candidate.page_url = result.page_url;
    candidate.image_url = result.image_url;
    candidate.source_domain = std::move(*source_domain);
    // The folder name comes from the same slug as the download folder, which keeps this reference
    // and local_path on the same file.
    candidate.resource_ref = "asset://listing-assets/references/" + folder_name + "/" + downloaded->file_name;
    candidate.local_path = downloaded->local_path.string();
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::vector<ai_tasks::ReferenceCandidateImage> candidate_verification_inputs(
    std::span<const ListingReferenceCandidate> candidates) {
  std::vector<ai_tasks::ReferenceCandidateImage> inputs;
  inputs.reserve(candidates.size());
  for (const ListingReferenceCandidate& candidate : candidates) {
    inputs.push_back({candidate.id, candidate.title, candidate.source_domain, candidate.local_path});
  }
  return inputs;
}

// Takes the candidates by value and returns the changed list, so a caller can move its list in.
// `same_model` must hold a function as soon as one verdict matches, because calling an empty
// std::function throws.
std::vector<ListingReferenceCandidate> merge_candidate_verdicts(
    std::vector<ListingReferenceCandidate> candidates, std::span<const ai_tasks::ReviewedListingReference> verdicts,
    std::string_view missing_issue, const SameModelRule& same_model) {
  for (ListingReferenceCandidate& candidate : candidates) {
    const ai_tasks::ReviewedListingReference* verdict = nullptr;
    for (const auto& v : verdicts) {
      if (v.id == candidate.id) {
        verdict = &v;
        break;
      }
    }
    if (!verdict) {
      // Each verdict field is reset, so nothing from an earlier merge remains on a candidate the
      // model did not answer for.
      candidate.angle = "unknown";
      candidate.same_product = false;
      candidate.confidence = 0.0;
      candidate.observed_brand.clear();
      candidate.observed_model.clear();
      candidate.issues = {std::string(missing_issue)};
      continue;
    }
    candidate.angle = verdict->angle;
    candidate.confidence = verdict->confidence;
    candidate.observed_brand = verdict->observed_brand;
    candidate.observed_model = verdict->observed_model;
    candidate.issues = verdict->issues;
    // The decision comes from the caller's rule, which weighs the search title together with the
    // verdict; it is not asked when there is no verdict.
    candidate.same_product = same_model(candidate.title, *verdict);
  }
  return candidates;
}

}  // namespace lumora::listing
