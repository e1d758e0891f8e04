// The local effect of an approved task on a real database: each refusal
// of a stock adjustment, the listing requests and the types only noted.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>

#include "approvals/workflow_local_effect.h"
#include "common/json/json.h"
#include "support/db_probe.h"
#include "support/schema_database.h"
#include "workflow_fixture_rows.h"

namespace lumora::operations {
namespace {

// Handed to the effect as its time. It differs from the times in the fixture rows, so a changed
// updated_at shows which row was written.
constexpr std::string_view kNow = "2026-05-01T08:00:00.000Z";

// Calls the effect directly, with no stored task and no approval. The inventory of p1 has two
// rows, so a test can see both that the right warehouse changed and that the other did not.
class WorkflowLocalEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.exec(approvals::kWorkflowFixtureRows);
    database_.exec(
        "INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at) "
        "VALUES ('inv-p1-north', 'p1', 'NORTH', 8, 4, 0, 't')");
  }

  // "ok <result JSON>" or "refused <message>"; a database error fails the test.
  std::string run(std::string_view task_type, std::string_view payload_json) {
    auto payload = json::parse(payload_json);
    EXPECT_TRUE(payload) << payload_json;
    // The outcome has two layers: the outer result fails on a database error, while a refusal is a
    // normal value inside it, held as one alternative of the variant.
    auto outcome =
        approvals::execute_workflow_task_locally(database_.connection(), task_type, *payload, std::nullopt, kNow);
    EXPECT_TRUE(outcome) << outcome.error();
    if (!outcome) return "error";
    if (const auto* refused = std::get_if<approvals::LocalTaskRefused>(&*outcome)) return "refused " + refused->message;
    return "ok " + json::to_text(std::get<approvals::LocalTaskSucceeded>(*outcome).result);
  }

  // Sorted by warehouse, so DEFAULT comes before NORTH and two dumps can be compared as text.
  std::string stock() {
    return testing::dump_joined_rows(database_.connection(),
                                     "SELECT warehouse_code, on_hand, reserved, safety_stock, updated_at FROM "
                                     "inventory ORDER BY warehouse_code");
  }

  testing::SchemaDatabase database_;
};

TEST_F(WorkflowLocalEffect, StockAdjustmentRefusalsChangeNothing) {
  struct Case {
    std::string_view payload;
    std::string_view message;
  };
  // A value of the wrong type counts as missing: a text, a fraction, or 9223372036854775808, which
  // is one above the largest signed 64-bit integer. With on_hand 2 and no reserved, the row's own
  // 3 is compared and is too high. The warehouse code is matched with its spaces, so " NORTH "
  // finds no row although NORTH exists.
  const std::array<Case, 12> cases{{
      {R"({"on_hand":10})", "库存任务缺少 product_id"},
      {R"({"product_id":7,"on_hand":10})", "库存任务缺少 product_id"},
      {R"([{"product_id":"p1","on_hand":10}])", "库存任务缺少 product_id"},
      {R"({"product_id":"p1"})", "库存任务缺少 on_hand"},
      {R"({"product_id":"p1","on_hand":"10"})", "库存任务缺少 on_hand"},
      {R"({"product_id":"p1","on_hand":10.5})", "库存任务缺少 on_hand"},
      {R"({"product_id":"p1","on_hand":9223372036854775808})", "库存任务缺少 on_hand"},
      {R"({"product_id":"p1","on_hand":-1})", "库存数量不能为负数"},
      {R"({"product_id":"p1","on_hand":10,"reserved":-1})", "库存数量不能为负数"},
      {R"({"product_id":"p1","on_hand":10,"reserved":12})", "预留库存不能高于现有库存"},
      {R"({"product_id":"p1","on_hand":2})", "预留库存不能高于现有库存"},
      {R"({"product_id":"p1","on_hand":10,"warehouse_code":" NORTH "})", "库存记录不存在"},
  }};
  const std::string before = stock();
  for (const Case& c : cases) {
    EXPECT_EQ(run("INVENTORY_ADJUST", c.payload), "refused " + std::string(c.message)) << c.payload;
  }
  // An unknown product gets the same message as an unknown warehouse, since both end in no
  // matching inventory row.
  EXPECT_EQ(run("INVENTORY_ADJUST", R"({"product_id":"p2","on_hand":1})"), "refused 库存记录不存在");
  EXPECT_EQ(stock(), before);
  // Still the two rows of SetUp: a missing row is refused and not inserted.
  EXPECT_EQ(testing::dump_joined_rows(database_.connection(), "SELECT COUNT(*) FROM inventory"), "2\n");
}

TEST_F(WorkflowLocalEffect, StockAdjustmentWritesOneRow) {
  constexpr std::string_view kChanged = R"(ok {"inventoryChanged":true,"mode":"LOCAL_ONLY","platformCall":false})";
  // Without reserved the row's own stays; a text reserved is no reserved.
  EXPECT_EQ(run("INVENTORY_ADJUST", R"({"product_id":"p1","on_hand":10,"reserved":"1","warehouse_code":"  "})"),
            kChanged);
  // A reserved of 0 is a given value and not a missing one, so it replaces the 4 of the NORTH row.
  // The DEFAULT row keeps what the first call wrote.
  EXPECT_EQ(run("INVENTORY_ADJUST", R"({"product_id":"p1","on_hand":6,"reserved":0,"warehouse_code":"NORTH"})"),
            kChanged);
  EXPECT_EQ(stock(), "DEFAULT|10|3|2|2026-05-01T08:00:00.000Z\nNORTH|6|0|0|2026-05-01T08:00:00.000Z\n");
}

TEST_F(WorkflowLocalEffect, ListingRequestsAndNotedTypes) {
  // Listing only records the wish: the desired status changes and the sync becomes PENDING, while
  // the actual status on the platform stays UNKNOWN.
  EXPECT_EQ(run("PRODUCT_LISTING", R"({"product_id":"p1"})"),
            R"(ok {"desiredListingStatus":"LISTED","mode":"LOCAL_ONLY","platformCall":false})");
  EXPECT_EQ(testing::dump_joined_rows(database_.connection(),
                                      "SELECT desired_listing_status, sync_status, platform_actual_status, updated_at "
                                      "FROM products"),
            "LISTED|PENDING|UNKNOWN|2026-05-01T08:00:00.000Z\n");
  EXPECT_EQ(run("PRODUCT_UNLISTING", R"({"product_id":"p-none"})"), "refused 商品不存在");
  // An array as product_id counts as missing, even though it contains a known id.
  EXPECT_EQ(run("PRODUCT_UNLISTING", R"({"product_id":["p1"]})"), "refused 上下架任务缺少 product_id");

  const std::string before = stock();
  constexpr std::string_view kNoted =
      R"(ok {"message":"高风险动作已审批并记录为本地执行结果；未调用真实平台","mode":"LOCAL_SIMULATION",)"
      R"("platformCall":false})";
  // Task types are compared in their exact upper-case form here. The payload tells the paths
  // apart: a stock adjustment to 0 would be refused because 3 are reserved, and a listing would
  // answer with desiredListingStatus, so only the noted path gives this text.
  for (std::string_view type : {"REFUND", "inventory_adjust", "product_listing", ""}) {
    EXPECT_EQ(run(type, R"({"product_id":"p1","on_hand":0})"), kNoted) << type;
  }
  EXPECT_EQ(stock(), before);
}

}  // namespace
}  // namespace lumora::operations
