// The relevance guard: a knowledge or model answer tends to say more than was
// asked (a price question answered with delivery times and refund terms). The
// guard drops every sentence about a service topic that the buyer raised
// neither now nor in the recent messages, and puts a short clarifying
// question in place of an answer with too little left.
//
// Pure function over the caller's candidate; safe on any thread.
#pragma once

#include <span>
#include <string_view>

#include "pipeline/reply_records.h"

namespace lumora::pipeline {

// Confidence of an answer the guard rewrote.
inline constexpr double kRelevanceGuardConfidence = 0.9;

// Leaves the candidate alone when its reply touches no topic beyond those of
// the customer text and the last six inbound turns: the topics their words
// name, and the topic each asks about by its intent (a stock, price,
// delivery, address or after-sales question; 退 as the question's verb, "能退吗",
// asks about a return, but not the fading of "洗了会退吗"). Otherwise the reply keeps
// only the sentences free of the extra topics (each ending in a terminator),
// or becomes a clarifying question not among the last four replies when fewer
// than 8 characters are left; the source becomes "RELEVANCE_GUARD:" with the
// extra topics joined by "+", the confidence 0.9. Never fails.
void apply_relevance_guard(ReplyCandidate& candidate, std::string_view customer_text,
                           std::span<const ConversationTurn> recent_turns);

}  // namespace lumora::pipeline
