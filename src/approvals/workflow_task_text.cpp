/*
 * Turns approval kinds into task types through a fixed table, and JSON values into text through
 * the shared writer.
 */
#include "approvals/workflow_task_text.h"

#include <array>
#include <utility>

#include "common/json/writer.h"

namespace lumora::approvals {
namespace {

using T = WorkflowTaskType;

// Several kinds may share a type, but a kind should appear once, since the search stops at the
// first match. A kind left out raises no error and becomes OTHER, so a new kind needs its row
// here.
constexpr auto kTaskTypeOfKind = std::to_array<std::pair<std::string_view, WorkflowTaskType>>({
    {"address_change", T::kAddressChange},
    {"refund_after_sales", T::kRefund},
    {"listing_task", T::kProductListing},
    {"product_listing", T::kProductListing},
    {"product_unlisting", T::kProductUnlisting},
    {"inventory_adjust", T::kInventoryAdjust},
    {"order_cancel", T::kOrderCancel},
    {"meituan_prescription_audit", T::kMeituanPrescriptionReview},
    {"jd_prescription_order", T::kJingmaiPrescriptionOrder},
    {"prescription_review", T::kPrescriptionReview},
    {"price_change", T::kProductPriceChange},
    {"order_after_sales", T::kOrderAfterSales},
    {"meituan_order_audit", T::kMeituanOrderAudit},
    {"jd_order_audit", T::kJdOrderAudit},
    {"product_audit", T::kProductAudit},
    {"promotion_audit", T::kPromotionAudit},
    {"compliance_audit", T::kComplianceAudit},
});

}  // namespace

WorkflowTaskType workflow_task_type_for_kind(std::string_view kind) {
  for (const auto& [name, type] : kTaskTypeOfKind) {
    if (name == kind) return type;
  }
  return T::kOther;
}

// Adds nothing to the writer's output: an empty object gives "{}" and a null value gives "null",
// not "{}".
std::string to_json_text_or_empty(const json::Value& value) {
  return json::to_text(value);
}

}  // namespace lumora::approvals
