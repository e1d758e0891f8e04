// Whether a reply the system wrote without the seller's own words may leave
// the store without a person looking at it, and the safe holding reply put in
// place of one that may not.
//
// A model reply goes out only when it is grounded in the seller's knowledge
// or, for shipping questions, promises nothing and points to the real order;
// a built-in reply only for a fixed set of pre-sale intents. Pure functions
// over the caller's plan; safe on any thread.
#pragma once

#include <span>
#include <string_view>

#include "pipeline/reply_records.h"

namespace lumora::pipeline {

// Used when no canned reply fits.
inline constexpr std::string_view kSafeHoldingReply = "您好，消息我收到了，我先帮您核对后再准确回复。";
inline constexpr double kSafeHoldingConfidence = 0.9;

// True for a model reply ("AI:" source, no model error, quality passed, no
// hand-over, reply not blank) that, by the intent: for pre-sale questions
// rests on knowledge entries; for shipping questions promises no delivery and
// either rests on knowledge or names the order and says it must be checked;
// for other messages promises nothing unverified (its phrases read in
// simplified characters) and, when the question or the reply speaks of
// health (who may safely use the goods, what they do to a body) or the reply
// quotes a price, gives a warranty term or a yes-or-no service (an invoice,
// payment on delivery, a gift, free shipping) or states a fact of the kinds
// the candidate holds to the entries (a shipping or delivery time, a
// discount, a shelf life, a return window, a courier, an origin, a pure
// material, a percentage, a count in stock, a volume, a length or a weight),
// in the reply or in the reply as written before its clean-up, rests on
// knowledge entries too. Never for any other intent, and never for a reply
// the candidate found telling the entries it was shown otherwise
// (ReplyCandidate::ungrounded_claim).
bool allows_ai_auto_reply(const ReplyPlan& plan);

// True for a built-in reply (no model error, quality passed, no hand-over, no
// matched rule, reply not blank): any "BUILTIN_SMALLTALK" reply, and a
// "BASIC_RECEPTION" reply to a pre-sale question, or to a shipping question
// before the buyer has bought.
bool allows_basic_auto_reply(const ReplyPlan& plan);

// True when the text promises something nobody checked: a shipment, an
// arrival date, a refund, an address change, a note, the lowest price or one
// hundred percent (plain substring search, traditional characters read as
// simplified ones).
bool has_unverified_promise(std::string_view text);

// True when the text tells, in any words, a deed the store did to the
// buyer's order ("已经给您改好地址了", "退款已经到账了", "已经帮您加急了"),
// not one the buyer is told to do or asked about ("您在订单页把地址改好就可以了",
// "您留意一下是否已到账").
bool tells_an_order_deed(std::string_view text);

// Replaces the plan's reply by the canned safe reply for its intent and stage
// (or kSafeHoldingReply), prefixes its source with "SAFE_RECEPTION:", raises
// its confidence to at least 0.9 and re-runs the quality check on the new
// reply with the answer check on.
void fallback_reply_with_quality_check(ReplyPlan& plan, std::string_view customer_text,
                                       std::span<const ConversationTurn> recent_turns);

}  // namespace lumora::pipeline
