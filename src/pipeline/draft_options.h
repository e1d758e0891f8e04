// The stored form of a conversation's draft reply with alternative wordings.
//
// The `draft` column holds either a plain draft text, or the marker
// kDraftOptionsMarker followed by the compact JSON object
// {"options":[...],"selected":"..."}. Reading never fails: anything that is
// not a well-formed options form reads back as a plain draft. Pure functions,
// safe on any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/reply_records.h"

namespace lumora::pipeline {

// Starts a draft stored with options; the colon belongs to the marker.
inline constexpr std::string_view kDraftOptionsMarker = "__OVREN_DRAFT_OPTIONS_V1__:";

// A draft as shown: the wording offered first and the wordings to pick from.
struct DraftOptions {
  std::string selected;
  std::vector<std::string> options;
};

// A held draft offers at most this many wordings.
inline constexpr std::size_t kMaxDraftOptions = 5;

// The wordings offered for a held draft: the plan's trimmed reply, then the
// neutral alternatives for its intent that are not already listed, at most
// kMaxDraftOptions in all. Empty when the reply is blank.
std::vector<std::string> build_draft_options(const ReplyPlan& plan);

// Reads a stored draft: a plain text gives itself and no options; the options
// form gives its "selected" text (kept as stored) and its string options
// (trimmed, blank ones dropped), or an empty selection with the options when
// "selected" is missing or empty. A form that does not parse, is not an
// object, or has neither a selection nor options reads as plain text.
DraftOptions parse_draft_options(std::string_view stored);

// The text to store for a draft and its options: the options are trimmed,
// blank and repeated ones dropped; with none left the draft is returned
// unchanged, otherwise the marker and the object with the trimmed draft.
std::string encode_draft_options(std::string_view draft, std::span<const std::string> options);

}  // namespace lumora::pipeline
