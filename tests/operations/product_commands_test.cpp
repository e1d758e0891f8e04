// The catalogue commands through lumora-invoke: creating and editing a
// product, recording the platform's listing status, and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "operations_home.h"
#include "db/disk_error_texts.h"

namespace lumora::operations {
namespace {

using ProductCommandsTest = OperationsHome;

constexpr std::string_view kProductColumns =
    "store_id, platform_product_id, sku, title, category, printf('%.2f', price), currency, desired_listing_status, "
    "platform_actual_status, sync_status, source, auto_publish, enabled";

TEST_F(ProductCommandsTest, CreatedTrimmedThenEditedKeepingCreationAndSyncState) {
  const std::string created = answer_text(
      "upsert_product",
      input_arg(R"({"store_id":" s1 ","platform_product_id":"\u3000p1\t","title":" \u3000保温杯 ","sku":" K-1 ",)"
                R"("category":" 杯具 ","price":0,"currency":"CNY","source":"MANUAL","enabled":true})"));
  EXPECT_TRUE(is_app_snapshot(created)) << created;
  const std::string id = row("SELECT id FROM products");
  // The prefix takes 8 of the 40 characters, which leaves 32 for the generated part.
  EXPECT_TRUE(id.starts_with("product-") && id.size() == 40) << id;
  EXPECT_EQ(row("SELECT " + std::string(kProductColumns) + " FROM products"),
            "s1|p1| K-1 |保温杯| 杯具 |0.00|CNY|UNKNOWN|UNKNOWN|LOCAL_ONLY|MANUAL|0|1");
  EXPECT_NE(created.find(R"("id":")" + id + R"(","store_id":"s1","platform_product_id":"p1")"), std::string::npos);
  EXPECT_EQ(audit_rows("product.upserted"),
            "product|" + id + R"(|{"desiredListingStatus":"UNKNOWN","platformProductId":"p1","storeId":"s1"})" + "\n");

  // An edit of the same store and platform product, found without its id.
  exec("UPDATE products SET created_at = 'c0', updated_at = 'u0', sync_status = 'SYNCED', auto_publish = 1");
  invoke("upsert_product",
         input_arg(R"({"store_id":"s1","platform_product_id":"p1","title":"新杯","price":12.5,"enabled":false,)"
                   R"("desired_listing_status":"LISTED"})"));
  // The creation time, sync status and auto_publish keep the values set by hand. Sku and category,
  // left out of the input, are emptied, so an edit has to send them again to keep them.
  EXPECT_EQ(row("SELECT id, created_at, updated_at <> 'u0', " + std::string(kProductColumns) + " FROM products"),
            id + "|c0|1|s1|p1||新杯||12.50|CNY|LISTED|UNKNOWN|SYNCED|MANUAL|1|0");

  // Statuses left out keep the stored ones, written back by their names.
  exec("UPDATE products SET desired_listing_status = 'listed', platform_actual_status = 'DELISTED'");
  invoke("upsert_product", input_arg(R"({"store_id":"s1","platform_product_id":"p1","title":"新杯"})"));
  // The stored 'listed' is read as LISTED, while 'DELISTED', which is none of the three status
  // names, becomes UNKNOWN.
  EXPECT_EQ(row("SELECT desired_listing_status, platform_actual_status FROM products"), "LISTED|UNKNOWN");

  // A given id is used as it stands.
  invoke("upsert_product", input_arg(R"({"id":"mine","store_id":"s1","platform_product_id":"p2","title":"T",)"
                                     R"("platform_actual_status":{"UNLISTED":null}})"));
  // A status may also come as an object whose key is the name and whose value is null.
  EXPECT_EQ(row("SELECT desired_listing_status, platform_actual_status, sync_status FROM products WHERE id = 'mine'"),
            "UNKNOWN|UNLISTED|LOCAL_ONLY");
}

TEST_F(ProductCommandsTest, ObservedStatusGivesSyncedOrConflict) {
  struct Case {
    std::string_view desired;
    std::string_view observed;
    std::string_view sync_status;
  };
  // Equal texts give SYNCED, differing ones CONFLICT. The audit check after the loop reads the
  // newest event, so the last case has to observe LISTED.
  const Case cases[] = {
      {"UNKNOWN", "UNKNOWN", "SYNCED"},
      {"UNLISTED", "LISTED", "CONFLICT"},
      {"LISTED", "LISTED", "SYNCED"},
      // The stored wanted status is compared as it stands.
      {"listed", "LISTED", "CONFLICT"},
  };
  exec("INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
       "VALUES ('p1', 's1', 'x1', 'T', 'c0', 'u0')");
  for (const Case& c : cases) {
    // Putting updated_at back to 'u0' makes the time check below prove this round's write, not an
    // earlier one.
    testing::exec_statement(db_, "UPDATE products SET desired_listing_status = ?1, updated_at = 'u0'", {c.desired});
    const std::string answer = answer_text(
        "set_product_platform_status", R"({"productId":"p1","status":")" + std::string(c.observed) + "\"}");
    EXPECT_TRUE(is_app_snapshot(answer));
    // The wanted status has to come back as it was set, even 'listed', whereas upsert_product
    // would rewrite it as LISTED.
    EXPECT_EQ(row("SELECT platform_actual_status, sync_status, desired_listing_status, updated_at <> 'u0' "
                  "FROM products"),
              std::string(c.observed) + "|" + std::string(c.sync_status) + "|" + std::string(c.desired) + "|1")
        << c.desired << " " << c.observed;
  }
  EXPECT_EQ(row("SELECT entity_type, entity_id, detail_json FROM audit_events "
                "WHERE action = 'product.platform_status_observed' ORDER BY rowid DESC LIMIT 1"),
            R"(product|p1|{"platformActualStatus":"LISTED","source":"ADAPTER_OBSERVATION"})");
}

TEST_F(ProductCommandsTest, RefusalsChangeNothing) {
  exec("INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
       "VALUES ('p1', 's1', 'x1', 'T', 'c0', 'u0')");
  struct Case {
    std::string_view command;
    std::string_view arguments;
    std::string_view error;
  };
  // Some inputs break several rules at once, which pins the order of the checks. A blank title is
  // reported before the blank ids beside it, the price of -0.01 before the unknown store s9, and a
  // missing productId before the bad status.
  const Case cases[] = {
      {"upsert_product", R"({"input":{"store_id":" ","platform_product_id":"","title":"\u3000 "}})", "商品标题不能为空"},
      {"upsert_product", R"({"input":{"store_id":"\t","platform_product_id":"","title":"T"}})", "店铺 ID不能为空"},
      {"upsert_product", R"({"input":{"store_id":"s1","platform_product_id":" ","title":"T"}})", "平台商品 ID不能为空"},
      {"upsert_product", R"({"input":{"store_id":"s9","platform_product_id":"x","title":"T","price":-0.01}})",
       "商品价格不能为负数"},
      {"upsert_product", R"({"input":{"store_id":" s9 ","platform_product_id":"x","title":"T"}})", "店铺 s9 不存在"},
      // A given id that differs from the row holding this store and platform product.
      {"upsert_product", R"({"input":{"id":"other","store_id":"s1","platform_product_id":"x1","title":"T"}})",
       db::kDuplicateRowText},
      {"set_product_platform_status", R"({"productId":"nope","status":"LISTED"})", "商品 nope 不存在"},
      {"set_product_platform_status", R"({"productId":"p1","status":"listed"})",
       "invalid args `status` for command `set_product_platform_status`: unknown variant `listed`, expected one of "
       "`LISTED`, `UNLISTED`, `UNKNOWN`"},
      {"set_product_platform_status", R"({"productId":"p1","status":null})",
       "invalid args `status` for command `set_product_platform_status`: invalid type: null, expected string or map"},
      {"set_product_platform_status", R"({"status":"bad"})",
       "invalid args `productId` for command `set_product_platform_status`: command set_product_platform_status "
       "missing required key productId"},
      {"upsert_product", R"({"input":{"storeId":"s1","platformProductId":"x","title":"T"}})",
       "invalid args `input` for command `upsert_product`: missing field `store_id`"},
  };
  for (const Case& c : cases) EXPECT_EQ(invoke_error(c.command, c.arguments), c.error) << c.arguments;
  // An added product would append a second pair to this text, and a touched one would lose its u0.
  EXPECT_EQ(row("SELECT group_concat(id || ':' || updated_at) FROM products"), "p1:u0");
  // The pattern covers the audit actions of both commands, so a refused call may not leave an
  // event either.
  EXPECT_EQ(row("SELECT count(*) FROM audit_events WHERE action LIKE 'product.%'"), "0");
}

}  // namespace
}  // namespace lumora::operations
