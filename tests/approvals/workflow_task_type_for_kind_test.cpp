// Every approval kind maps to its task type; anything else is OTHER.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "approvals/approval_kind.h"
#include "approvals/workflow_task_text.h"
#include "common/json/codec.h"

namespace lumora::operations {
namespace {

TEST(WorkflowTaskTypeForKind, EveryKindAndTheRest) {
  struct Case {
    std::string_view kind;
    std::string_view type;
  };
  // Kinds are matched exactly, so upper case, a leading space or the shortened refund all give
  // OTHER. Two kinds, listing_task and product_listing, share one task type, so a type cannot be
  // turned back into a single kind.
  const std::array<Case, 23> cases{{
      {"address_change", "ADDRESS_CHANGE"},
      {"refund_after_sales", "REFUND"},
      {"listing_task", "PRODUCT_LISTING"},
      {"product_listing", "PRODUCT_LISTING"},
      {"product_unlisting", "PRODUCT_UNLISTING"},
      {"inventory_adjust", "INVENTORY_ADJUST"},
      {"order_cancel", "ORDER_CANCEL"},
      {"meituan_prescription_audit", "MEITUAN_PRESCRIPTION_REVIEW"},
      {"jd_prescription_order", "JINGMAI_PRESCRIPTION_ORDER"},
      {"prescription_review", "PRESCRIPTION_REVIEW"},
      {"price_change", "PRODUCT_PRICE_CHANGE"},
      {"order_after_sales", "ORDER_AFTER_SALES"},
      {"meituan_order_audit", "MEITUAN_ORDER_AUDIT"},
      {"jd_order_audit", "JD_ORDER_AUDIT"},
      {"product_audit", "PRODUCT_AUDIT"},
      {"promotion_audit", "PROMOTION_AUDIT"},
      {"compliance_audit", "COMPLIANCE_AUDIT"},
      {"other", "OTHER"},
      {"*", "OTHER"},
      {"", "OTHER"},
      {"ADDRESS_CHANGE", "OTHER"},
      {" address_change", "OTHER"},
      {"refund", "OTHER"},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(json::enum_text(approvals::workflow_task_type_for_kind(c.kind)), c.type) << c.kind;
    // The cases with a type of their own must also be known approval kinds, which ties this table
    // to the list of kinds. OTHER is left out, because it is the answer for the kind other as well
    // as for texts that are no kind at all.
    if (!c.kind.empty() && c.type != "OTHER") {
      EXPECT_TRUE(approvals::is_approval_kind(c.kind)) << c.kind;
    }
  }
}

}  // namespace
}  // namespace lumora::operations
