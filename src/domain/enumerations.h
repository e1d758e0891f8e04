// The closed sets of values that the shared records, the settings and the
// runtime status carry. Each travels only as its fixed text: JSON input is
// read strictly (exact text; json::Codec), stored column text leniently by
// the parse_* readers, which fold ASCII letter case, never trim, and give a
// fallback value for every text they do not know. Stateless and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/codec.h"
#include "common/result.h"

namespace lumora {

// Enumerators here and in the enums below take their values from their position, counted from 0,
// and each names array further down stands in the same order. Add or move an enumerator only
// together with its text.
enum class ConversationMode : std::uint8_t { kAuto, kSemiAuto, kDraftWait, kHuman, kPaused, kError };
// Unknown stored text reads as kLoggedOut, so a damaged value is not taken for a finished login.
enum class PlatformLoginStatus : std::uint8_t { kLoggedOut, kQrRequired, kLoggingIn, kLoggedIn, kExpired, kError };
// kFallback is a match type with a text of its own, not the reader's fallback value; unknown
// stored text gives kContains.
enum class MatchType : std::uint8_t { kExact, kContains, kRegex, kFallback };
// Unknown stored text gives kBoth, the widest of the three.
enum class ReplacementScope : std::uint8_t { kIncoming, kOutgoing, kBoth };
// Unknown stored text gives kRules, so a misspelt provider does not select one of the other three.
enum class AiProvider : std::uint8_t { kRules, kOllama, kDeepseek, kOpenaiCompatible };
enum class AiReplyMode : std::uint8_t { kLegacy, kGatewayTest, kGatewayActive };
// kUnknown has the text UNKNOWN and is also what unrecognised stored text gives, so after reading
// the two cannot be told apart.
enum class ListingStatus : std::uint8_t { kListed, kUnlisted, kUnknown };
// parse_workflow_task_type casts an index in names straight to this type, so the values must run
// from 0 without gaps and follow that array. An entry inserted here alone would give every later
// text the wrong kind. kOther stands both for the text OTHER and for stored text that no spelling
// matches.
enum class WorkflowTaskType : std::uint8_t {
  kAddressChange, kRefund, kProductListing, kProductUnlisting, kInventoryAdjust, kOrderCancel,
  kMeituanPrescriptionReview, kJingmaiPrescriptionOrder, kPrescriptionReview, kProductPriceChange,
  kOrderAfterSales, kMeituanOrderAudit, kJdOrderAudit, kProductAudit, kPromotionAudit,
  kComplianceAudit, kOther
};
// kPendingApproval is both the zero value and the reading of unknown stored text, so neither a
// value-initialised nor an unrecognised status counts as approved.
enum class WorkflowStatus : std::uint8_t { kPendingApproval, kApproved, kRejected, kExecuting, kSucceeded, kFailed, kCancelled };
// The zero value is kLow while unknown stored text reads as kHigh, so a value-initialised level
// and an unrecognised one lie at opposite ends. Set the level explicitly.
enum class WorkflowRiskLevel : std::uint8_t { kLow, kMedium, kHigh };
// Unknown stored text gives kDisconnected, so it is not mistaken for a live connection.
enum class ErpConnectionState : std::uint8_t { kDisconnected, kTesting, kConnected, kSyncing, kError };
enum class AiProviderKind : std::uint8_t { kDirect, kRelay };
enum class AiModelType : std::uint8_t { kText, kVision, kImageGeneration, kEmbedding, kGeneral };
// The stored text of this enum is read strictly: read_model_health_state returns an error for an
// unknown text, so callers must handle failure.
enum class ModelHealthState : std::uint8_t { kHealthy, kDegraded, kUnavailable, kNotConfigured, kKeyInvalid, kQuotaExceeded };
enum class SystemStatus : std::uint8_t { kNormal, kAbnormal, kNeedsAction };
enum class ImageStudioProvenance : std::uint8_t { kUserPhoto, kOfficial, kEcommerce, kVideo, kPublicWeb, kAiInferred, kGenerated };
// The buyer's reading of one message. The order is the value and is compared
// by range (address_change to high_risk), so keep it.
enum class CustomerIntent : std::uint8_t {
  // By position kAddressChange is 9 and kHighRisk is 15, so the compared range holds seven intents
  // and kOther, at 16, lies outside it. A new intent placed between the two joins the range; one
  // placed before them only shifts the numbers.
  kGreeting, kProductInquiry, kPriceInquiry, kPromotionInquiry, kCompetitorComparison, kQualityConcern,
  kInventoryInquiry, kLogisticsInquiry, kExpediteShipment, kAddressChange, kRefund, kComplaint,
  kQualityIssue, kAfterSales, kRequestHuman, kHighRisk, kOther
};
// Has a fourth level above kHigh, which WorkflowRiskLevel lacks, so the two scales do not convert
// one to one.
enum class CustomerRiskLevel : std::uint8_t { kLow, kMedium, kHigh, kCritical };
// Stages are compared by this order.
enum class BuyerStage : std::uint8_t { kAwareness, kConsideration, kDecision, kPurchased, kAfterSales, kEscalated };
// The faults the reply-quality check reports; the texts are their codes.
enum class ReplyQualityIssue : std::uint8_t {
  kEmptyReply, kRepeatedRecentReply, kUnansweredQuestion, kStageMismatch, kUnsupportedPromise, kTooLong
};

// Lenient readers of stored column text.
MatchType parse_match_type(std::string_view stored);
// Besides the enum's own texts this takes "inbound" and "outbound", in any letter case.
ReplacementScope parse_replacement_scope(std::string_view stored);
// "logged_in" gives kLoggedIn, but the same text with a leading blank gives kLoggedOut, because
// blanks are kept in the comparison.
PlatformLoginStatus parse_login_status(std::string_view stored);
// Unknown text gives kAuto, so a caller cannot tell a damaged mode from a stored AUTO.
ConversationMode parse_conversation_mode(std::string_view stored);
AiProvider parse_ai_provider(std::string_view stored);
ListingStatus parse_listing_status(std::string_view stored);
WorkflowStatus parse_workflow_status(std::string_view stored);
// Gives kHigh for every text but LOW and MEDIUM, in whatever letter case.
WorkflowRiskLevel parse_workflow_risk_level(std::string_view stored);
ErpConnectionState parse_erp_connection_state(std::string_view stored);
// Tries the enum's names first, then a spelling table in the .cpp file. That table and the
// accepted list below are separate, so a new spelling meant for both stored text and JSON needs an
// entry in each.
WorkflowTaskType parse_workflow_task_type(std::string_view stored);

// Strict, case-sensitive reading of a stored health state; the error is the
// unknown-variant text.
Result<ModelHealthState> read_model_health_state(std::string_view stored);

}  // namespace lumora

namespace lumora::json {

// Position ties a text to its value: names[2] is "DRAFT_WAIT" and kDraftWait is 2. The array
// length is written out, so one text too many does not compile, but one too few compiles and
// leaves an empty last entry.
template <>
struct EnumText<ConversationMode> {
  static constexpr std::array<std::string_view, 6> names{"AUTO", "SEMI_AUTO", "DRAFT_WAIT", "HUMAN", "PAUSED", "ERROR"};
};
// The texts must stay upper case, because parse_login_status folds stored text to upper case
// before it compares.
template <>
struct EnumText<PlatformLoginStatus> {
  static constexpr std::array<std::string_view, 6> names{"LOGGED_OUT", "QR_REQUIRED", "LOGGING_IN", "LOGGED_IN", "EXPIRED", "ERROR"};
};
// Lower case here, to match the fold in parse_match_type.
template <>
struct EnumText<MatchType> {
  static constexpr std::array<std::string_view, 4> names{"exact", "contains", "regex", "fallback"};
};
// "inbound" and "outbound" are not among these texts; parse_replacement_scope adds them for stored
// text.
template <>
struct EnumText<ReplacementScope> {
  static constexpr std::array<std::string_view, 3> names{"incoming", "outgoing", "both"};
};
// The underscore belongs to the text: a stored "openai-compatible" is unknown and reads as kRules.
template <>
struct EnumText<AiProvider> {
  static constexpr std::array<std::string_view, 4> names{"rules", "ollama", "deepseek", "openai_compatible"};
};
template <>
struct EnumText<AiReplyMode> {
  static constexpr std::array<std::string_view, 3> names{"legacy", "gateway_test", "gateway_active"};
};
template <>
struct EnumText<ListingStatus> {
  static constexpr std::array<std::string_view, 3> names{"LISTED", "UNLISTED", "UNKNOWN"};
};
template <>
struct EnumText<WorkflowTaskType> {
  using T = WorkflowTaskType;
  // The index found here becomes the enum value, so the texts must keep the enum's order:
  // "MEITUAN_PRESCRIPTION_REVIEW" at index 6 is kMeituanPrescriptionReview.
  static constexpr std::array<std::string_view, 17> names{
      "ADDRESS_CHANGE", "REFUND", "PRODUCT_LISTING", "PRODUCT_UNLISTING", "INVENTORY_ADJUST",
      "ORDER_CANCEL", "MEITUAN_PRESCRIPTION_REVIEW", "JINGMAI_PRESCRIPTION_ORDER",
      "PRESCRIPTION_REVIEW", "PRODUCT_PRICE_CHANGE", "ORDER_AFTER_SALES", "MEITUAN_ORDER_AUDIT",
      "JD_ORDER_AUDIT", "PRODUCT_AUDIT", "PROMOTION_AUDIT", "COMPLIANCE_AUDIT", "OTHER"};
  // JSON input also takes these spellings, exactly as written. The refusal
  // lists them in this order: kind by kind, each kind's names in byte order.
  static constexpr std::array<EnumSpelling<T>, 53> accepted{{
      {"ADDRESS_CHANGE", T::kAddressChange}, {"address_change", T::kAddressChange},
      {"address_update", T::kAddressChange}, {"modify_address", T::kAddressChange},
      {"REFUND", T::kRefund}, {"REFUND_AFTER_SALES", T::kRefund}, {"refund_after_sales", T::kRefund},
      {"PRODUCT_LISTING", T::kProductListing}, {"listing", T::kProductListing},
      {"listing_task", T::kProductListing}, {"product_listing", T::kProductListing},
      {"PRODUCT_UNLISTING", T::kProductUnlisting}, {"product_unlisting", T::kProductUnlisting},
      {"unlisting", T::kProductUnlisting},
      {"INVENTORY_ADJUST", T::kInventoryAdjust}, {"inventory_adjust", T::kInventoryAdjust},
      {"ORDER_CANCEL", T::kOrderCancel}, {"cancel_order", T::kOrderCancel}, {"order_cancel", T::kOrderCancel},
      {"MEITUAN_PRESCRIPTION_REVIEW", T::kMeituanPrescriptionReview},
      {"MEITUAN_REVIEW", T::kMeituanPrescriptionReview},
      {"meituan_prescription_audit", T::kMeituanPrescriptionReview},
      {"meituan_prescription_review", T::kMeituanPrescriptionReview},
      {"JINGMAI_PRESCRIPTION", T::kJingmaiPrescriptionOrder},
      {"JINGMAI_PRESCRIPTION_ORDER", T::kJingmaiPrescriptionOrder},
      {"jd_prescription", T::kJingmaiPrescriptionOrder},
      {"jd_prescription_order", T::kJingmaiPrescriptionOrder},
      {"PRESCRIPTION_REVIEW", T::kPrescriptionReview}, {"prescription_review", T::kPrescriptionReview},
      {"PRODUCT_PRICE_CHANGE", T::kProductPriceChange}, {"price_change", T::kProductPriceChange},
      {"ORDER_AFTER_SALES", T::kOrderAfterSales}, {"after_sales_audit", T::kOrderAfterSales},
      {"order_after_sales", T::kOrderAfterSales},
      {"MEITUAN_ORDER_AUDIT", T::kMeituanOrderAudit}, {"MEITUAN_ORDER_REVIEW", T::kMeituanOrderAudit},
      {"meituan_order_audit", T::kMeituanOrderAudit}, {"meituan_order_review", T::kMeituanOrderAudit},
      {"JD_ORDER_AUDIT", T::kJdOrderAudit}, {"JD_ORDER_REVIEW", T::kJdOrderAudit},
      {"jd_order_audit", T::kJdOrderAudit}, {"jd_order_review", T::kJdOrderAudit},
      {"PRODUCT_AUDIT", T::kProductAudit}, {"PRODUCT_REVIEW", T::kProductAudit},
      {"product_audit", T::kProductAudit},
      {"PROMOTION_AUDIT", T::kPromotionAudit}, {"PROMOTION_REVIEW", T::kPromotionAudit},
      {"promotion_audit", T::kPromotionAudit},
      {"COMPLIANCE_AUDIT", T::kComplianceAudit}, {"COMPLIANCE_REVIEW", T::kComplianceAudit},
      {"compliance_audit", T::kComplianceAudit},
      {"OTHER", T::kOther}, {"other", T::kOther},
  }};
};
// CANCELLED is written with two Ls; a stored "CANCELED" would read as kPendingApproval.
template <>
struct EnumText<WorkflowStatus> {
  static constexpr std::array<std::string_view, 7> names{"PENDING_APPROVAL", "APPROVED", "REJECTED", "EXECUTING", "SUCCEEDED", "FAILED", "CANCELLED"};
};
// parse_workflow_risk_level compares with its own literals, not with this array, so a changed text
// must be changed there too.
template <>
struct EnumText<WorkflowRiskLevel> {
  static constexpr std::array<std::string_view, 3> names{"LOW", "MEDIUM", "HIGH"};
};
template <>
struct EnumText<ErpConnectionState> {
  static constexpr std::array<std::string_view, 5> names{"DISCONNECTED", "TESTING", "CONNECTED", "SYNCING", "ERROR"};
};
template <>
struct EnumText<AiProviderKind> {
  static constexpr std::array<std::string_view, 2> names{"direct", "relay"};
};
template <>
struct EnumText<AiModelType> {
  static constexpr std::array<std::string_view, 5> names{"text", "vision", "image_generation", "embedding", "general"};
};
// read_model_health_state does not fold letter case, so "Healthy" is refused where "healthy"
// passes.
template <>
struct EnumText<ModelHealthState> {
  static constexpr std::array<std::string_view, 6> names{"healthy", "degraded", "unavailable", "not_configured", "key_invalid", "quota_exceeded"};
};
template <>
struct EnumText<SystemStatus> {
  static constexpr std::array<std::string_view, 3> names{"normal", "abnormal", "needs_action"};
};
template <>
struct EnumText<ImageStudioProvenance> {
  static constexpr std::array<std::string_view, 7> names{"user_photo", "official", "ecommerce", "video", "public_web", "ai_inferred", "generated"};
};

// Keep these texts in step with the enum, whose order is fixed by the range comparison.
template <>
struct EnumText<CustomerIntent> {
  static constexpr std::array<std::string_view, 17> names{
      "greeting", "product_inquiry", "price_inquiry", "promotion_inquiry", "competitor_comparison",
      "quality_concern", "inventory_inquiry", "logistics_inquiry", "expedite_shipment", "address_change",
      "refund", "complaint", "quality_issue", "after_sales", "request_human", "high_risk", "other"};
};
// Lower case, unlike the workflow risk texts: "high" here and "HIGH" there differ to a strict
// reader.
template <>
struct EnumText<CustomerRiskLevel> {
  static constexpr std::array<std::string_view, 4> names{"low", "medium", "high", "critical"};
};
// "after_sales" is also a CustomerIntent text, so the text alone does not tell which type it
// belongs to.
template <>
struct EnumText<BuyerStage> {
  static constexpr std::array<std::string_view, 6> names{"awareness", "consideration", "decision", "purchased", "after_sales", "escalated"};
};
template <>
struct EnumText<ReplyQualityIssue> {
  static constexpr std::array<std::string_view, 6> names{
      "empty_reply", "repeated_recent_reply", "unanswered_question", "stage_mismatch", "unsupported_promise", "too_long"};
};

}  // namespace lumora::json
