// The "plan" action of the draft-generation command: for a draft whose
// facts the operator confirmed, the text model writes the title, selling
// points, detail description and image briefs, and the image plan is built
// from them (STRATEGY_READY). Without a planning model, when its call
// fails, or when its copy says what the draft never gave it
// (copy_claims_check.h), the draft keeps the local fallback texts and an
// empty image plan (STRATEGY_BLOCKED), so no image is made until a later
// plan succeeds.
// Before the call the warnings the operator must see are collected:
// variants against manufacturers, and medicine-like products without
// verified material.
//
// Blocking: at most one text-model call on the caller's thread; the row is
// written by the frame (draft_generation.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "listing/draft_request.h"

namespace lumora::listing {

// 40 for a platform whose ASCII-lowered name contains "小红书" or
// "xiaohongshu", else 60 (characters).
std::size_t listing_title_limit(std::string_view target_platform);

// The name, the category when not empty and "<audience>适用" when the
// audience is not empty, joined by one space and cut to the platform's
// title limit in characters.
std::string fallback_listing_title(std::string_view product_name, std::string_view category,
                                   std::string_view target_audience, std::string_view target_platform);

// The warnings about variants and manufacturers, in their order (v variants,
// m merged manufacturers).
std::vector<std::string> variant_manufacturer_warnings(const json::Array& variants, std::size_t manufacturer_count);

// The name or category names a medicine-like product.
bool is_medicine_like(std::string_view product_name, std::string_view category);

// The seller's notes, then the recognised facts under their heading.
std::string build_planning_notes(std::string_view extra_notes, const std::vector<std::string>& recognized_facts);

// The plan's row (insert or update, twenty parameters) and audit event;
// Fails only on the key lock.
Result<DraftRowWrite> plan_listing_copy(const DraftRequest& request);

}  // namespace lumora::listing
