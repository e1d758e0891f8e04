// The fixed, local reading of a buyer's text: what the buyer wants (intent),
// how risky an automatic answer is (risk) and how sure the reading is, from
// a greeting list and an ordered keyword table; and the structured reply
// plan the customer engine stores for every processed message.
//
// No model, no database: cheap enough to run on every turn of a
// conversation. Pure functions (build_reply_plan reads the clock); safe on
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/enumerations.h"

namespace lumora::pipeline {

// The result of classify_intent.
struct IntentMatch {
  // The winning row's keywords found in the text, in the row's order; for a
  // greeting the normalised text itself; empty for other.
  std::vector<std::string> matched_keywords;
  double confidence = 0.35;
  CustomerRiskLevel risk = CustomerRiskLevel::kMedium;
  CustomerIntent intent = CustomerIntent::kOther;

  friend bool operator==(const IntentMatch&, const IntentMatch&) = default;
};

// Every text gets an intent: an exact greeting (after lower-casing and
// removing white space and punctuation) gives greeting 0.99; otherwise the
// first keyword row with a plain substring hit in the trimmed, lower-cased
// text (traditional characters read as simplified ones) wins, whatever the confidences of later rows; no hit gives other,
// medium, 0.35.
IntentMatch classify_intent(std::string_view text);

// Marks a screen draws as nothing: zero-width space, joiners, direction
// marks and the like.
bool is_invisible_mark(char32_t code_point);
// True when nothing of the text shows: it holds only White_Space characters,
// such marks and characters drawn as blanks (Hangul fillers, the Braille
// blank, variation selectors and the like; an empty text too).
bool shows_nothing(std::string_view text);

// Changes whenever classify_intent may read a text otherwise: 16 hex digits
// over the greeting list, the keyword rows in their order, the reading's
// revision and how this machine's transliteration reads traditional
// characters. Intents kept in the database are read again when it differs.
std::string intent_reading_fingerprint();

// The structured reply plan of one processed message.
struct CustomerReplyPlan {
  std::string id;
  std::string task_id;
  std::string reply_content;
  std::string persona_used;  // "sales", "professional" or "after_sales"
  std::vector<std::string> knowledge_sources;
  std::string created_at;  // RFC 3339 UTC, "+00:00" offset
  double confidence = 0;   // 0..1
  bool need_human_review = false;
  CustomerRiskLevel risk_level = CustomerRiskLevel::kMedium;
  CustomerIntent customer_intent = CustomerIntent::kOther;
};

// The persona a structured plan names for an intent and risk: after_sales
// for high and critical risk, else by intent.
std::string_view plan_persona(CustomerIntent intent, CustomerRiskLevel risk);

// Classifies the customer text; clamps the confidence to 0..1; asks for a
// human review on high or critical risk, on request_human or high_risk, or
// below 0.75; stamps created_at from the clock. Never fails.
CustomerReplyPlan build_reply_plan(std::string_view plan_id, std::string_view task_id,
                                   std::string_view customer_text, std::string_view reply_text,
                                   double confidence, std::vector<std::string> knowledge_sources);

}  // namespace lumora::pipeline
