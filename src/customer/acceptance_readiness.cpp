/*
 * Decides whether a replay of test questions may start, and shapes the report when it may not. The
 * caller looks up the product, counts its usable knowledge items and passes both results with the
 * settings into the check. The verdict either lets the run go on or carries the reason that the
 * stopped report copies as its failure. Nothing is kept between calls, so the caller carries each
 * result to the next step.
 */
#include "customer/acceptance_readiness.h"

#include <algorithm>

#include "common/json/json.h"
#include "common/text.h"
#include "db/row_readers.h"

namespace lumora::customer {
namespace {

// SQLite's trim() cuts spaces only; the title compared with it arrives with
// all white space already cut.
constexpr std::string_view kAcceptanceProductSql =
    "SELECT id FROM products WHERE store_id = ?1 AND id = ?2 AND enabled = 1 AND trim(title) = ?3 LIMIT 1";

// The ready flag is derived from the status, so the two agree here; a caller that later changes
// one must change the other.
AcceptanceReadiness verdict(const ai_model_center::Settings& settings, AcceptanceStatus status,
                            std::string_view reason) {
  return AcceptanceReadiness{.provider = std::string(json::enum_text(settings.ai_provider)),
                             .model = std::string(trim(settings.ai_model)),
                             .reason = std::string(reason),
                             .ready = status == AcceptanceStatus::kReady,
                             .status = status};
}

}  // namespace

AcceptanceReadiness check_acceptance_readiness(const ai_model_center::Settings& settings, bool gateway_enabled,
                                               bool product_matched, std::uint64_t confirmed_item_count,
                                               bool confirm_model_calls) {
  using enum AcceptanceStatus;
  if (settings.ai_provider == AiProvider::kRules) return verdict(settings, kBlocked, kAcceptanceRulesModeReason);
  if (is_blank(settings.ai_model) || is_blank(settings.ai_base_url)) {
    return verdict(settings, kWaiting, kAcceptanceNotConfiguredReason);
  }
  if (!gateway_enabled) return verdict(settings, kWaiting, kAcceptanceGatewayOffReason);
  // Tested before the item count because a caller without a product passes a count of 0; the other
  // order would blame missing knowledge for a missing product.
  if (!product_matched) return verdict(settings, kWaiting, kAcceptanceNoProductReason);
  if (confirmed_item_count == 0) return verdict(settings, kWaiting, kAcceptanceNoConfirmedKnowledgeReason);
  if (!confirm_model_calls) return verdict(settings, kWaiting, kAcceptanceAwaitingConfirmationReason);
  return verdict(settings, kReady, kAcceptanceReadyReason);
}

CustomerAiAcceptanceReport blocked_acceptance_report(std::string_view store_id, std::string_view product_title,
                                                     const AcceptanceReadiness& readiness,
                                                     std::uint64_t confirmed_item_count) {
  CustomerAiAcceptanceReport report;
  report.status = readiness.status;
  report.store_id = std::string(store_id);
  report.product_title = std::string(product_title);
  report.provider = readiness.provider;
  report.model = readiness.model;
  report.confirmed_knowledge_count = confirmed_item_count;
  report.failure_reason = readiness.reason;
  return report;
}

std::uint64_t count_usable_confirmed_items(std::span<const product_knowledge::ProductKnowledgeItem> items) {
  // The count comes back signed, hence the cast. Three items, one an image suggestion and one with
  // blank content, give 1.
  return static_cast<std::uint64_t>(std::ranges::count_if(items, [](const product_knowledge::ProductKnowledgeItem& item) {
    return item.item_type != product_knowledge::ProductKnowledgeItemType::kImageSuggestion && !is_blank(item.content);
  }));
}

Result<std::optional<std::string>> find_acceptance_product(db::DbConnection& connection, std::string_view store_id,
                                                           std::string_view product_id,
                                                           std::string_view product_title) {
  // A product whose title no longer matches gives an empty result, not an error. The given title
  // must arrive trimmed, since the query cuts only the stored side.
  return db::query_optional_row(connection, kAcceptanceProductSql,
                                {db::SqlValue(store_id), db::SqlValue(product_id), db::SqlValue(product_title)},
                                db::text_column0);
}

}  // namespace lumora::customer
