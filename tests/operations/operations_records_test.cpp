// Products, inventory, ERP connections and workflow tasks read back from
// their rows, with the JSON forms the snapshots write.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "operations/erp_connection.h"
#include "operations/inventory_item.h"
#include "operations/product_record.h"
#include "operations/workflow_task.h"
#include "support/schema_database.h"

namespace lumora::operations {
namespace {

// Each test writes raw rows with SQL, reads them back through the list or query function for that
// table and compares the result, mostly as exact JSON text. That text pins the member order, the
// row order, the nulls and the fallback values in one comparison. The rows are deliberately
// uneven, with odd letter case, stray spaces, unknown words and broken JSON, to show which forms a
// reader accepts and what it puts in their place. GoogleTest builds a new fixture object per test,
// so each test starts from its own database holding just store '1'.
class OperationsRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The products and the first workflow task below name store '1' as their parent, so this row
    // has to be in place before a test body inserts them.
    database_.exec("INSERT INTO stores (id, platform, name, created_at, updated_at) "
                   "VALUES ('1', 'jd', '店', 't', 't')");
  }
  testing::SchemaDatabase database_;
};

TEST_F(OperationsRows, ProductsNewestFirstWithLenientListingStates) {
  // p1 and p2 share an updated_at and p2 is inserted first, so p1 coming out ahead of p2 shows
  // that ties are ordered by id. p3 leads because its date is a day later.
  database_.exec(R"sql(
    INSERT INTO products (id, store_id, platform_product_id, title, price, desired_listing_status,
                          platform_actual_status, sync_status, auto_publish, created_at, updated_at) VALUES
      ('p2', '1', 'x2', '乙', 5, 'listed', 'DELISTED', 'synced', 1, 'c', '2025-01-01'),
      ('p1', '1', 'x1', '甲', 12.5, 'UNLISTED', ' LISTED', 'CONFLICT', 0, 'c', '2025-01-01'),
      ('p3', '1', 'x3', '丙', 0, 'UNKNOWN', 'LISTED', 'LOCAL_ONLY', 0, 'c', '2025-01-02');
  )sql");
  auto products = query_products(database_.connection());
  ASSERT_TRUE(products) << products.error();
  ASSERT_EQ(products->size(), 3u);
  EXPECT_EQ((*products)[0].id, "p3");
  EXPECT_EQ((*products)[1].id, "p1");
  // The listing words are matched without regard to case, so 'listed' becomes LISTED, while the
  // unrecognised 'DELISTED' becomes UNKNOWN instead of failing the row. The sync_status text is
  // passed through as stored, here in lower case. The price 5 is written as 5.0 because it is held
  // as a floating-point number.
  EXPECT_EQ(json::to_text((*products)[2]),
            R"({"id":"p2","store_id":"1","platform_product_id":"x2","sku":"","title":"乙","category":"",)"
            R"("price":5.0,"currency":"CNY","desired_listing_status":"LISTED","platform_actual_status":"UNKNOWN",)"
            R"("sync_status":"synced","source":"MANUAL","auto_publish":true,"enabled":true,"created_at":"c",)"
            R"("updated_at":"2025-01-01"})");
  // ' LISTED' has a leading space. The text is not trimmed before matching, so it counts as
  // unknown.
  EXPECT_EQ((*products)[1].platform_actual_status, ListingStatus::kUnknown);
}

TEST_F(OperationsRows, InventoryAvailableIsNeverNegative) {
  // Available stock is on_hand minus reserved minus safety_stock, held at zero from below: i1
  // gives 5 - 3 - 4 = -2 and shows 0, i2 gives 10 - 2 - 3 = 5, and i3 gives exactly 0. The
  // updated_at values 3, 2, 1 fix the newest-first order.
  database_.exec(R"sql(
    INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at)
    VALUES ('p', '1', 'x', '甲', 't', 't');
    INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at) VALUES
      ('i1', 'p', 'A', 5, 3, 4, '3'),
      ('i2', 'p', 'B', 10, 2, 3, '2'),
      ('i3', 'p', 'C', 5, 5, 0, '1');
  )sql");
  auto inventory = list_inventory(database_.connection());
  ASSERT_TRUE(inventory) << inventory.error();
  EXPECT_EQ(json::to_text(*inventory),
            R"([{"id":"i1","product_id":"p","warehouse_code":"A","on_hand":5,"reserved":3,"safety_stock":4,)"
            R"("available":0,"updated_at":"3"},)"
            R"({"id":"i2","product_id":"p","warehouse_code":"B","on_hand":10,"reserved":2,"safety_stock":3,)"
            R"("available":5,"updated_at":"2"},)"
            R"({"id":"i3","product_id":"p","warehouse_code":"C","on_hand":5,"reserved":5,"safety_stock":0,)"
            R"("available":0,"updated_at":"1"}])");
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // max - min does not fit in 64 bits, and plain signed subtraction would be undefined behaviour.
  // The result has to stop at max here, and at 0 in the opposite case below, where two large
  // amounts are taken from min.
  EXPECT_EQ(available_stock(max, min, 0), max);
  EXPECT_EQ(available_stock(min, max, max), 0);
}

TEST_F(OperationsRows, ErpConnectionsShowParsedConfigAndHeldKeys) {
  database_.exec(R"sql(
    INSERT INTO erp_connections (id, name, provider, base_url, status, enabled, config_json, last_sync_at,
                                 created_at, updated_at) VALUES
      ('e1', '本地', 'LOCAL', '', 'connected', 1, '{"warehouse_name":"主仓","connection_kind":"mock"}',
       '2025-01-01', 'c', '2025-01-02'),
      ('e2', '远程', 'KINGDEE', 'https://erp.test', 'weird', 0, 'oops', NULL, 'c', '2025-01-01');
  )sql");
  // The second argument is the set of connection ids for which a key is held. It alone decides
  // has_api_key here: nothing in the inserted rows mentions a key, yet e2 shows true and e1 false.
  auto erps = list_erp_connections(database_.connection(), {"e2"});
  ASSERT_TRUE(erps) << erps.error();
  // 'connected' is matched without regard to case, and the unknown 'weird' falls back to
  // DISCONNECTED. Config text that does not parse is kept under invalidRaw, so 'oops' stays
  // visible to the reader. Parsed config members come out sorted by name, which puts
  // connection_kind before warehouse_name although the row has them the other way round.
  EXPECT_EQ(json::to_text(*erps),
            R"([{"id":"e1","name":"本地","provider":"LOCAL","base_url":"","tenant":"","status":"CONNECTED",)"
            R"("enabled":true,"has_api_key":false,"last_test_at":null,"last_sync_at":"2025-01-01","last_error":null,)"
            R"("sync_cursor":null,"config":{"connection_kind":"mock","warehouse_name":"主仓"},"created_at":"c",)"
            R"("updated_at":"2025-01-02"},)"
            R"({"id":"e2","name":"远程","provider":"KINGDEE","base_url":"https://erp.test","tenant":"",)"
            R"("status":"DISCONNECTED","enabled":false,"has_api_key":true,"last_test_at":null,"last_sync_at":null,)"
            R"("last_error":null,"sync_cursor":null,"config":{"invalidRaw":"oops"},"created_at":"c",)"
            R"("updated_at":"2025-01-01"}])");
  auto enabled = list_enabled_erp_connections(database_.connection());
  ASSERT_TRUE(enabled) << enabled.error();
  ASSERT_EQ(enabled->size(), 1u);
  EXPECT_EQ((*enabled)[0].id, "e1");
}

TEST_F(OperationsRows, WorkflowTasksFallBackOnUnknownTextsAndUnparsableJson) {
  database_.exec(R"sql(
    INSERT INTO workflow_tasks (id, task_type, status, risk_level, store_id, payload_json, result_json,
                                approved_by, created_at, updated_at, approved_at) VALUES
      ('t1', 'refund_after_sales', 'done', '', '1', '', 'not json', 'policy:auto', 'c', '2', 'a'),
      ('t2', ' REFUND', 'approved', 'low', NULL, '{"b":[1,2.5],"a":null}', '{}', NULL, 'c', '1', NULL);
  )sql");
  auto tasks = list_workflow_tasks(database_.connection());
  ASSERT_TRUE(tasks) << tasks.error();
  // Unknown texts fall back to the cautious side: status 'done' becomes PENDING_APPROVAL and an
  // empty risk level becomes HIGH. 'refund_after_sales' is accepted as another spelling of REFUND,
  // but ' REFUND' with its leading space becomes OTHER. An empty payload is not valid JSON either,
  // so it is shown as invalidRaw with an empty string.
  EXPECT_EQ(json::to_text(*tasks),
            R"([{"id":"t1","task_type":"REFUND","status":"PENDING_APPROVAL","risk_level":"HIGH","store_id":"1",)"
            R"("conversation_id":null,"account_id":null,"idempotency_key":null,"payload":{"invalidRaw":""},)"
            R"("result":{"invalidRaw":"not json"},"error_message":null,"requested_by":"operator",)"
            R"("approved_by":"policy:auto","created_at":"c","updated_at":"2","approved_at":"a","executed_at":null},)"
            R"({"id":"t2","task_type":"OTHER","status":"APPROVED","risk_level":"LOW","store_id":null,)"
            R"("conversation_id":null,"account_id":null,"idempotency_key":null,"payload":{"a":null,"b":[1,2.5]},)"
            R"("result":{},"error_message":null,"requested_by":"operator","approved_by":null,"created_at":"c",)"
            R"("updated_at":"1","approved_at":null,"executed_at":null}])");
}

TEST_F(OperationsRows, ValueOfAnotherTypeInATextColumnFailsTheWholeList) {
  // X'00' is a blob literal, and SQLite stores it as a blob even in a text column. Unlike an
  // unknown word, a wrong storage type has no fallback, so the good row t1 is lost with it.
  database_.exec(R"sql(
    INSERT INTO workflow_tasks (id, task_type, created_at, updated_at) VALUES ('t1', 'REFUND', 'c', 'u');
    INSERT INTO workflow_tasks (id, task_type, created_at, updated_at) VALUES ('t2', X'00', 'c', 'u');
  )sql");
  auto tasks = list_workflow_tasks(database_.connection());
  ASSERT_FALSE(tasks);
  EXPECT_EQ(tasks.error(), "Invalid column type Blob at index: 1, name: task_type");
}

}  // namespace
}  // namespace lumora::operations
