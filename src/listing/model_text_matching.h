// Comparing product model texts found on the web with what the vision model
// read: one reduction (`match_key`) so that "X3 Pro", "x3-pro" and "X3PRO"
// compare equal, and the same-model decisions built on it for identity
// candidates and research candidates. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "ai_tasks/vision/reference_verdicts.h"

namespace lumora::listing {

// Confidence an identity candidate needs before its model counts.
inline constexpr double kIdentityMatchConfidence = 0.92;
// Confidence a research candidate needs before it counts as the same model.
inline constexpr double kResearchMatchConfidence = 0.85;

// The text with every character that is neither a Unicode letter nor a
// Unicode digit removed and the rest lowercased (one character may lower to
// several): "X3-Pro Max" gives "x3promax", "电动牙刷 2.0" gives "电动牙刷20".
// Bytes that are not valid UTF-8 are dropped.
std::string match_key(std::string_view text);

// True when the needle's key is not empty and occurs in the haystack's key.
bool normalized_text_contains(std::string_view haystack, std::string_view needle);

// The verdict says same product with at least 0.92 confidence, it read a
// model, and the title names that model.
bool identity_candidate_matches_model(std::string_view title, const ai_tasks::ReviewedListingReference& verdict);

// The verdict says same product with at least 0.85 confidence; when a model
// is expected, the observed model equals it (or, with no observed model, the
// title names it); when both brands are known, one contains the other.
bool research_candidate_matches_model(std::string_view expected_brand, std::string_view expected_model,
                                      std::string_view title, const ai_tasks::ReviewedListingReference& verdict);

}  // namespace lumora::listing
