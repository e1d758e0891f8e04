// The rule-based quality check every reply candidate passes before it is
// sent or held: an empty or over-long reply, one repeating one of the shop's
// last three replies, a promise the shop cannot back, a sales push after the
// sale, and a reply that does not touch the buyer's kind of question.
//
// Pure: no database, clock or randomness; the same inputs give the same
// issues in the same order. Safe on any thread.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/matching_text.h"
#include "pipeline/reply_records.h"

namespace lumora::pipeline {

// Replies longer than this many characters (trimmed) are too long.
inline constexpr std::size_t kMaxReplyChars = 120;

// Runs the rules in a fixed order and reports: empty reply, too long,
// repeated recent reply, unsupported promise, stage mismatch, unanswered
// question; the phrases of the last three are looked for in the reply read
// in simplified characters. The context gives the intent and the buyer stage;
// skip_answer_check leaves out the last rule. Never fails.
ReplyQualityCheck check_reply_quality(std::string_view reply, std::span<const HistoryTurn> history,
                                      const ReplyContext& context, bool skip_answer_check);

// The code texts of the issues, same order and length.
std::vector<std::string> reply_quality_issue_codes(std::span<const ReplyQualityIssue> issues);

// Newest first: texts of turns whose direction is exactly "OUTBOUND" and
// whose text is not blank, untrimmed, at most n.
std::vector<std::string_view> recent_outbound_texts(std::span<const HistoryTurn> history, std::size_t n);

// Every two-character window of the text (characters, not bytes).
std::set<std::string> char_bigram_set(std::string_view text);

}  // namespace lumora::pipeline
