/*
 * Reads stored column text back into enum values. Most of the readers only choose a letter case, a
 * fallback and perhaps extra spellings, and leave the work to read_leniently. The chosen case must
 * be the one the type's EnumText texts are written in, or no text with letters would match. Risk
 * levels and task types do their own lookup after the same folding, while the model health state
 * is read unfolded and is the one reader that can fail.
 */
#include "domain/enumerations.h"

#include <initializer_list>
#include <utility>

namespace lumora {
namespace {

enum class Fold { kLower, kUpper };

// Works byte by byte and changes only A-Z or a-z, so the bytes of multi-byte UTF-8 characters pass
// through as they are.
std::string fold_ascii(std::string_view text, Fold fold) {
  std::string folded(text);
  for (char& c : folded) {
    if (fold == Fold::kLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (fold == Fold::kUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// Folds the stored text's ASCII letters, then compares the whole text with
// the value texts and any further spellings; anything else is the fallback.
template <class E>
E read_leniently(std::string_view stored, Fold fold, E fallback,
                 std::initializer_list<std::pair<std::string_view, E>> spellings = {}) {
  std::string folded = fold_ascii(stored, fold);
  // The enum's own texts come before the extra spellings, which must be written in the folded case
  // as well.
  if (auto value = json::enum_from_text<E>(folded)) return *value;
  for (const auto& [text, value] : spellings) {
    if (folded == text) return value;
  }
  return fallback;
}

}  // namespace

MatchType parse_match_type(std::string_view stored) {
  return read_leniently(stored, Fold::kLower, MatchType::kContains);
}

ReplacementScope parse_replacement_scope(std::string_view stored) {
  // A stored "INBOUND" folds to "inbound", is not one of the enum's texts, and is then found among
  // these spellings as kIncoming.
  return read_leniently(stored, Fold::kLower, ReplacementScope::kBoth,
                        {{"inbound", ReplacementScope::kIncoming}, {"outbound", ReplacementScope::kOutgoing}});
}

PlatformLoginStatus parse_login_status(std::string_view stored) {
  return read_leniently(stored, Fold::kUpper, PlatformLoginStatus::kLoggedOut);
}

ConversationMode parse_conversation_mode(std::string_view stored) {
  return read_leniently(stored, Fold::kUpper, ConversationMode::kAuto);
}

AiProvider parse_ai_provider(std::string_view stored) {
  return read_leniently(stored, Fold::kLower, AiProvider::kRules);
}

ListingStatus parse_listing_status(std::string_view stored) {
  return read_leniently(stored, Fold::kUpper, ListingStatus::kUnknown);
}

WorkflowStatus parse_workflow_status(std::string_view stored) {
  return read_leniently(stored, Fold::kUpper, WorkflowStatus::kPendingApproval);
}

WorkflowRiskLevel parse_workflow_risk_level(std::string_view stored) {
  // Only LOW and MEDIUM are recognised; an unknown level is treated as the
  // most careful one.
  std::string folded = fold_ascii(stored, Fold::kUpper);
  if (folded == "LOW") return WorkflowRiskLevel::kLow;
  if (folded == "MEDIUM") return WorkflowRiskLevel::kMedium;
  // HIGH has no test of its own; it arrives here along with the unknown texts.
  return WorkflowRiskLevel::kHigh;
}

ErpConnectionState parse_erp_connection_state(std::string_view stored) {
  return read_leniently(stored, Fold::kUpper, ErpConnectionState::kDisconnected);
}

WorkflowTaskType parse_workflow_task_type(std::string_view stored) {
  using T = WorkflowTaskType;
  std::string folded = fold_ascii(stored, Fold::kUpper);
  for (std::size_t i = 0; i < json::EnumText<T>::names.size(); ++i) {
    // The index is the value: "refund" folds to "REFUND", found at index 1, which is kRefund.
    if (json::EnumText<T>::names[i] == folded) return static_cast<T>(i);
  }
  // Upper case only, to match the fold. RETURN_REFUND, INVENTORY_ADJUSTMENT and PRESCRIPTION_AUDIT
  // have no counterpart in EnumText's accepted list, so they are known for stored text alone.
  static constexpr std::pair<std::string_view, T> kStoredSpellings[] = {
      {"ADDRESS_UPDATE", T::kAddressChange}, {"MODIFY_ADDRESS", T::kAddressChange},
      {"REFUND_AFTER_SALES", T::kRefund}, {"RETURN_REFUND", T::kRefund},
      {"LISTING", T::kProductListing}, {"LISTING_TASK", T::kProductListing},
      {"UNLISTING", T::kProductUnlisting}, {"INVENTORY_ADJUSTMENT", T::kInventoryAdjust},
      {"CANCEL_ORDER", T::kOrderCancel},
      {"MEITUAN_REVIEW", T::kMeituanPrescriptionReview},
      {"MEITUAN_PRESCRIPTION_AUDIT", T::kMeituanPrescriptionReview},
      {"JINGMAI_PRESCRIPTION", T::kJingmaiPrescriptionOrder},
      {"JD_PRESCRIPTION", T::kJingmaiPrescriptionOrder},
      {"JD_PRESCRIPTION_ORDER", T::kJingmaiPrescriptionOrder},
      {"PRESCRIPTION_AUDIT", T::kPrescriptionReview}, {"PRICE_CHANGE", T::kProductPriceChange},
      {"AFTER_SALES_AUDIT", T::kOrderAfterSales}, {"MEITUAN_ORDER_REVIEW", T::kMeituanOrderAudit},
      {"JD_ORDER_REVIEW", T::kJdOrderAudit}, {"PRODUCT_REVIEW", T::kProductAudit},
      {"PROMOTION_REVIEW", T::kPromotionAudit}, {"COMPLIANCE_REVIEW", T::kComplianceAudit},
  };
  for (const auto& [text, value] : kStoredSpellings) {
    if (folded == text) return value;
  }
  return T::kOther;
}

Result<ModelHealthState> read_model_health_state(std::string_view stored) {
  // The text goes in unfolded, and an unknown one becomes the caller's error instead of a fallback
  // state.
  auto state = json::Codec<ModelHealthState>::from_name(stored);
  if (!state) return fail(state.error().message);
  return *state;
}

}  // namespace lumora
