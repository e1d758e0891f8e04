// The "correct" action of the draft-generation command: the operator's
// corrections of the recognised name, brand, model, product type and facts
// are checked, written over the recognised product kept in the draft's
// workflow state, and the draft goes back to the fact stage (FACTS_READY)
// with its copy and image plan cleared. No model is called.
//
// Pure functions; the row is written by the frame (draft_generation.h).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "listing/draft_request.h"
#include "listing/listing_inputs.h"

namespace lumora::listing {

inline constexpr std::string_view kCorrectedNameBlank = "修正后的商品名称不能为空";
inline constexpr std::string_view kCorrectionSaved = "人工修正已保存；确认后才会调用文案模型";

// The corrections trimmed, facts without blanks and repeats (first kept);
// kCorrectedNameBlank when the name is blank.
Result<ValidatedFactCorrections> validate_fact_corrections(const ListingFactCorrections& corrections);

// The preferred text trimmed when it is not blank, else the fallback
// trimmed.
std::string first_non_blank(std::string_view fallback, std::string_view preferred);

// The correction's row update (ten parameters) and its audit event, for a
// request whose corrections were validated and whose stored raw input
// exists.
DraftRowWrite correct_listing_facts(const DraftRequest& request);

}  // namespace lumora::listing
