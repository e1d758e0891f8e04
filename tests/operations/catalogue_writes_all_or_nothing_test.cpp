// The catalogue and stock commands write their rows and their audit event
// together: when the audit insert, the last statement of each, is refused,
// the command answers that refusal and no row it touched has changed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "operations_home.h"

namespace lumora::operations {
namespace {

constexpr std::string_view kCatalogueAuditCount =
    "SELECT count(*) FROM audit_events WHERE action LIKE 'inventory.%' OR action LIKE 'product.%'";

class CatalogueWritesAllOrNothingTest : public OperationsHome {
 protected:
  void SetUp() override {
    OperationsHome::SetUp();
    if (HasFatalFailure()) return;
    exec("INSERT INTO products (id, store_id, platform_product_id, title, sku, created_at, updated_at) "
         "VALUES ('p1', 's1', 'x1', '保温杯', 'K-1', 'c0', 'u0')");
    exec("INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at) "
         "VALUES ('inv-a', 'p1', 'A', 10, 2, 0, 'i0')");
    exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events "
         "BEGIN SELECT RAISE(ABORT, '审计写入被拒绝'); END;");
  }

  std::string catalogue() {
    return rows("SELECT id, title, platform_actual_status, sync_status, auto_publish, updated_at FROM products "
                "ORDER BY id") +
           rows("SELECT id, on_hand, reserved, safety_stock, updated_at FROM inventory ORDER BY id");
  }
};

TEST_F(CatalogueWritesAllOrNothingTest, ARefusedAuditEventUndoesEveryWriteOfTheCommand) {
  struct Case {
    std::string_view command;
    std::string_view arguments;
  };
  const Case cases[] = {
      // A new row and an edit of the existing one.
      {"upsert_inventory", R"({"input":{"product_id":"p1","warehouse_code":"B","on_hand":4}})"},
      {"upsert_inventory", R"({"input":{"product_id":"p1","warehouse_code":"A","on_hand":7,"reserved":1}})"},
      // Two statements (the row's safety stock, the product's flag) before the audit.
      {"set_inventory_policy", R"({"input":{"id":"inv-a","safety_stock":3,"auto_publish":true}})"},
      {"upsert_product", R"({"input":{"store_id":"s1","platform_product_id":"x2","title":"新品"}})"},
      {"upsert_product", R"({"input":{"id":"p1","store_id":"s1","platform_product_id":"x1","title":"改名"}})"},
      {"set_product_platform_status", R"({"productId":"p1","status":"LISTED"})"},
  };
  const std::string before = catalogue();
  ASSERT_NE(before.find("inv-a|10|2|0|i0"), std::string::npos) << before;
  for (const Case& c : cases) {
    EXPECT_EQ(invoke_error(c.command, c.arguments), "审计写入被拒绝") << c.command << " " << c.arguments;
    EXPECT_EQ(catalogue(), before) << c.command << " " << c.arguments;
  }
  EXPECT_EQ(row(kCatalogueAuditCount), "0");

  // The same commands go through once the audit table takes rows again.
  exec("DROP TRIGGER refuse_audit");
  for (const Case& c : cases) EXPECT_NE(answer_text(c.command, c.arguments), "") << c.command;
  EXPECT_EQ(row(kCatalogueAuditCount), "6");
}

}  // namespace
}  // namespace lumora::operations
