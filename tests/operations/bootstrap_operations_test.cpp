// The operations view's load through lumora-invoke: its audit event, its
// answer, and a failed load that leaves the audit event behind.
#include <gtest/gtest.h>

#include <string>

#include "operations_home.h"

namespace lumora::operations {
namespace {

using BootstrapOperationsTest = OperationsHome;

TEST_F(BootstrapOperationsTest, RecordsItsEventAndAnswersTheOperationsSnapshot) {
  exec("INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
       "VALUES ('p1', 's1', 'x1', '保温杯', 'c0', 'u0');"
       "INSERT INTO inventory (id, product_id, on_hand, reserved, safety_stock, updated_at) "
       "VALUES ('inv-a', 'p1', 4, 1, 1, 'i0')");
  const std::string answer = answer_text("bootstrap_operations", "{}");
  EXPECT_TRUE(is_operations_snapshot(answer)) << answer;
  EXPECT_NE(answer.find(R"("inventory":[{"id":"inv-a","sku":"","title":"保温杯","warehouse_name":"DEFAULT","platform":"pdd",)"
                        R"("on_hand":4,"reserved":1,"safety_stock":1,"sellable":2,"listing_state":"pending",)"
                        R"("auto_publish":false,"sync_status":"pending","last_synced_at":null,"updated_at":"i0"}]})"),
            std::string::npos)
      << answer;
  EXPECT_EQ(audit_rows("operations.bootstrap"), R"(operations|kestrelon|{"storage":"LOCAL_SQLITE"})" "\n");
}

TEST_F(BootstrapOperationsTest, FailedLoadKeepsTheAuditEvent) {
  // A price that is no number cannot be read, so the product list fails.
  exec("INSERT INTO products (id, store_id, platform_product_id, title, price, created_at, updated_at) "
       "VALUES ('p1', 's1', 'x1', 'T', 'abc', 'c0', 'u0')");
  const std::string error = invoke_error("bootstrap_operations", "{}");
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(audit_rows("operations.bootstrap"), R"(operations|kestrelon|{"storage":"LOCAL_SQLITE"})" "\n");
}

}  // namespace
}  // namespace lumora::operations
