/*
 * Decides whether a product found on the web is the expected model. Every text comparison goes
 * through match_key, so spacing, punctuation and case do not count. The two candidate checks first
 * require a confident same-product verdict and only then compare keys.
 */
#include "listing/model_text_matching.h"

#include <unicode/uchar.h>

#include "common/text.h"

namespace lumora::listing {
namespace {

// Letters and digits in the Unicode sense: the Alphabetic property, or a
// numeric general category (decimal digits, letter numbers such as Ⅻ and
// other numbers such as ² or ①).
bool is_letter_or_digit(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace

std::string match_key(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char ch = decode_utf8_at(text, offset);
    // Invalid bytes are skipped but still advance the offset by their length, which must not be
    // zero or the loop would not end.
    if (ch.valid && is_letter_or_digit(ch.code_point)) kept.append(text.substr(offset, ch.length));
    offset += ch.length;
  }
  return to_lower(kept);
}

bool normalized_text_contains(std::string_view haystack, std::string_view needle) {
  const std::string needle_key = match_key(needle);
  // Finding an empty string always succeeds, so without the first test a needle such as "--" would
  // match every title.
  return !needle_key.empty() && match_key(haystack).find(needle_key) != std::string::npos;
}

bool identity_candidate_matches_model(std::string_view title, const ai_tasks::ReviewedListingReference& verdict) {
  // Written as a negated >= so that a NaN confidence is refused too; a plain < would let it
  // through.
  if (!verdict.same_product || !(verdict.confidence >= kIdentityMatchConfidence)) return false;
  return normalized_text_contains(title, verdict.observed_model);
}

bool research_candidate_matches_model(std::string_view expected_brand, std::string_view expected_model,
                                      std::string_view title, const ai_tasks::ReviewedListingReference& verdict) {
  if (!verdict.same_product || !(verdict.confidence >= kResearchMatchConfidence)) return false;
  const std::string expected_model_key = match_key(expected_model);
  if (!expected_model_key.empty()) {
    const std::string observed_model_key = match_key(verdict.observed_model);
    // A model that was read must match exactly: "X3" against an expected "X3 Pro" compares "x3"
    // with "x3pro" and is refused. The title counts only when no model was read.
    const bool model_agrees = observed_model_key.empty()
                                  ? match_key(title).find(expected_model_key) != std::string::npos
                                  : observed_model_key == expected_model_key;
    if (!model_agrees) return false;
  }
  const std::string expected_brand_key = match_key(expected_brand);
  const std::string observed_brand_key = match_key(verdict.observed_brand);
  // Either brand may be the longer one: "Acme" agrees with "ACME Audio" because "acme" occurs in
  // "acmeaudio". A brand unknown on either side does not refuse the candidate.
  if (!expected_brand_key.empty() && !observed_brand_key.empty() &&
      expected_brand_key.find(observed_brand_key) == std::string::npos &&
      observed_brand_key.find(expected_brand_key) == std::string::npos) {
    return false;
  }
  return true;
}

}  // namespace lumora::listing
