/*
 * Sorts customer intents into buyer stages and spells the decision sources made of a fixed prefix
 * and a variable tail. The source builders share one helper that copies both parts into a new
 * string, so the result does not depend on the arguments staying alive. Nothing here keeps state
 * or checks its input: an empty tail gives the bare prefix.
 */
#include "pipeline/reply_records.h"

namespace lumora::pipeline {
namespace {

std::string prefixed(std::string_view prefix, std::string_view rest) {
  std::string text(prefix);
  text += rest;
  return text;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point at an
// intent added later. The return after it covers a value outside the listed ones.
BuyerStage stage_of_intent(CustomerIntent intent) {
  using I = CustomerIntent;
  switch (intent) {
    case I::kGreeting:
    case I::kOther:
      return BuyerStage::kAwareness;
    case I::kProductInquiry:
    case I::kPriceInquiry:
    case I::kInventoryInquiry:
    case I::kLogisticsInquiry:
    case I::kExpediteShipment:
    case I::kAddressChange:
      return BuyerStage::kConsideration;
    case I::kPromotionInquiry:
    case I::kCompetitorComparison:
    case I::kQualityConcern:
      return BuyerStage::kDecision;
    case I::kRefund:
    case I::kQualityIssue:
    case I::kAfterSales:
      return BuyerStage::kAfterSales;
    case I::kComplaint:
    case I::kRequestHuman:
    case I::kHighRisk:
      return BuyerStage::kEscalated;
  }
  return BuyerStage::kAwareness;
}

std::string knowledge_source(std::string_view knowledge_id) { return prefixed("KNOWLEDGE:", knowledge_id); }
std::string rule_source(std::string_view rule_id) { return prefixed("RULE:", rule_id); }
std::string ai_source(AiProvider provider) { return prefixed(kAiSourcePrefix, json::enum_text(provider)); }
std::string knowledge_fallback_source(std::string_view knowledge_id) {
  return prefixed("KNOWLEDGE_FALLBACK:", knowledge_id);
}
std::string relevance_guard_source(std::string_view labels) { return prefixed(kRelevanceGuardPrefix, labels); }
// The earlier source stays readable behind the prefix: "RULE:7" becomes "QUALITY_BLOCKED:RULE:7".
std::string quality_blocked_source(std::string_view previous) { return prefixed(kQualityBlockedPrefix, previous); }
std::string safe_reception_source(std::string_view previous) { return prefixed(kSafeReceptionPrefix, previous); }

}  // namespace lumora::pipeline
