// The stock commands through lumora-invoke: stock rows written and edited,
// the safety-stock policy with its product's publishing flag as the
// operations view shows them, and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "operations_home.h"
#include "db/disk_error_texts.h"

namespace lumora::operations {
namespace {

// Runs each command against a seeded home and looks at the result twice: in the snapshot text the
// command answers with, and by SQL in the rows it leaves behind. The base fixture supplies the
// store, this one adds the single product p1, and the tests build their stock rows on that
// product. Rows seeded by SQL carry made-up times such as u0 and i0, so a later comparison shows
// whether a command touched them.
class InventoryCommandsTest : public OperationsHome {
 protected:
  void SetUp() override {
    OperationsHome::SetUp();
    // A fatal failure in the base only returns from the base's SetUp, so without this check the
    // insert would still run on a home whose setup had failed.
    if (HasFatalFailure()) return;
    exec("INSERT INTO products (id, store_id, platform_product_id, title, sku, created_at, updated_at) "
         "VALUES ('p1', 's1', 'x1', '保温杯', 'K-1', 'c0', 'u0')");
  }
};

TEST_F(InventoryCommandsTest, RowsAreCreatedAndEditedByProductAndWarehouse) {
  const std::string created = answer_text("upsert_inventory", input_arg(R"({"product_id":"p1","on_hand":10})"));
  EXPECT_TRUE(is_app_snapshot(created)) << created;
  const std::string id = row("SELECT id FROM inventory");
  // Ten characters of prefix and 32 more make the 42.
  EXPECT_TRUE(id.starts_with("inventory-") && id.size() == 42) << id;
  EXPECT_EQ(row("SELECT product_id, warehouse_code, on_hand, reserved, safety_stock FROM inventory"),
            "p1|DEFAULT|10|0|0");
  // The detail holds the product and the three quantities with its keys in alphabetical order, and
  // no warehouse. All rows of this action are compared, so a second event would fail the match
  // too.
  EXPECT_EQ(audit_rows("inventory.upserted"),
            "inventory|" + id + R"(|{"onHand":10,"productId":"p1","reserved":0,"safetyStock":0})" + "\n");

  // The same product and warehouse without an id edits that row; all
  // reserved is allowed, and what may be sold never goes below 0.
  const std::string edited = answer_text(
      "upsert_inventory", input_arg(R"({"product_id":"p1","warehouse_code":"DEFAULT","on_hand":5,"reserved":5})"));
  EXPECT_EQ(rows("SELECT id, on_hand, reserved FROM inventory"), id + "|5|5\n");
  // Available is on hand less reserved less safety stock: 5 - 5 - 0 = 0 here, and 10 - 2 - 3 = 5
  // for inv-b below.
  EXPECT_NE(edited.find(R"("on_hand":5,"reserved":5,"safety_stock":0,"available":0,)"), std::string::npos) << edited;

  // A blank warehouse is the default one, not a nameless row beside it.
  for (const std::string blank : {"", "  ", "\u3000"}) {
    // The first pass turns 5|5 into 6|1 and the later ones write the same numbers again, so what
    // they can still show is a second row or a changed code. U+3000, the full-width space, counts
    // as blank too.
    answer_text("upsert_inventory",
                input_arg(R"({"product_id":"p1","warehouse_code":")" + blank + R"(","on_hand":6,"reserved":1})"));
    EXPECT_EQ(rows("SELECT id, warehouse_code, on_hand, reserved FROM inventory"), id + "|DEFAULT|6|1\n")
        << "[" << blank << "]";
  }

  // Another warehouse is another row; a given id is used as it stands.
  const std::string other = answer_text(
      "upsert_inventory",
      input_arg(R"({"id":"inv-b","product_id":"p1","warehouse_code":"B","on_hand":10,"reserved":2,"safety_stock":3})"));
  EXPECT_NE(other.find(R"({"id":"inv-b","product_id":"p1","warehouse_code":"B","on_hand":10,"reserved":2,)"
                       R"("safety_stock":3,"available":5,)"),
            std::string::npos)
      << other;
  EXPECT_EQ(row("SELECT count(*) FROM inventory"), "2");
}

TEST_F(InventoryCommandsTest, PolicySetsSafetyStockAndPublishingAsTheOperationsViewShowsThem) {
  exec("INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at) "
       "VALUES ('inv-a', 'p1', 'A', 10, 2, 0, 'i0')");
  const std::string answer =
      answer_text("set_inventory_policy", input_arg(R"({"id":"inv-a","safety_stock":3,"auto_publish":true})"));
  EXPECT_TRUE(is_operations_snapshot(answer)) << answer;
  EXPECT_EQ(row("SELECT on_hand, reserved, safety_stock, updated_at <> 'i0' FROM inventory"), "10|2|3|1");
  // The subquery has no WHERE because inv-a is the only stock row; equality means the stock row
  // and its product were stamped with one and the same time.
  EXPECT_EQ(row("SELECT auto_publish, updated_at = (SELECT updated_at FROM inventory) FROM products"), "1|1");
  // Sellable is 10 - 2 - 3 = 5. Both pending states come from a product whose status columns were
  // left at their defaults.
  EXPECT_NE(answer.find(R"({"id":"inv-a","sku":"K-1","title":"保温杯","warehouse_name":"A","platform":"pdd",)"
                        R"("on_hand":10,"reserved":2,"safety_stock":3,"sellable":5,"listing_state":"pending",)"
                        R"("auto_publish":true,"sync_status":"pending","last_synced_at":null,)"),
            std::string::npos)
      << answer;
  EXPECT_EQ(audit_rows("inventory.policy_changed"), R"(inventory|inv-a|{"autoPublish":true,"safetyStock":3})" "\n");

  // A safety stock above the stock on hand only makes nothing sellable; a
  // listed, synchronised product shows as such with its time.
  exec("UPDATE products SET desired_listing_status = 'LISTED', sync_status = 'SYNCED'");
  // The array form gives id, safety stock and publishing flag by position. 10 - 2 - 20 would be
  // -12, which is shown as 0.
  const std::string above =
      answer_text("set_inventory_policy", input_arg(R"(["inv-a",20,false])"));
  // Read after the command, because the command stamps the product anew and last_synced_at shows
  // that new time.
  const std::string product_time = row("SELECT updated_at FROM products");
  EXPECT_NE(above.find(R"("safety_stock":20,"sellable":0,"listing_state":"listed","auto_publish":false,)"
                       R"("sync_status":"synced","last_synced_at":")" + product_time + "\""),
            std::string::npos)
      << above;

  exec("UPDATE products SET desired_listing_status = 'UNLISTED', sync_status = 'CONFLICT'");
  const std::string zero = answer_text("set_inventory_policy", input_arg(R"(["inv-a",0,false])"));
  EXPECT_NE(zero.find(R"("safety_stock":0,"sellable":8,"listing_state":"not_listed","auto_publish":false,)"
                      R"("sync_status":"error","last_synced_at":null,)"),
            std::string::npos)
      << zero;
}

TEST_F(InventoryCommandsTest, RefusalsChangeNothing) {
  exec("INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at) "
       "VALUES ('inv-a', 'p1', 'A', 10, 2, 0, 'i0')");
  struct Case {
    std::string_view command;
    // The whole argument object rather than the input alone, so that the last case can leave the
    // input key out.
    std::string_view arguments;
    std::string_view error;
  };
  // The first case has two faults, and the quantity is reported before the unknown product. The
  // product id is matched untrimmed, so the spaces around p1 reappear in the message.
  const Case cases[] = {
      {"upsert_inventory", R"({"input":{"product_id":"nope","on_hand":-1}})", "库存数量不能为负数"},
      {"upsert_inventory", R"({"input":{"product_id":"p1","on_hand":1,"safety_stock":-1}})", "库存数量不能为负数"},
      {"upsert_inventory", R"({"input":{"product_id":"p1","on_hand":5,"reserved":6}})", "预留库存不能高于现有库存"},
      {"upsert_inventory", R"({"input":{"product_id":" p1 ","on_hand":5}})", "商品  p1  不存在"},
      // A given id that differs from the row holding this product and warehouse.
      {"upsert_inventory", R"({"input":{"id":"inv-b","product_id":"p1","warehouse_code":"A","on_hand":5}})",
       db::kDuplicateRowText},
      {"upsert_inventory", R"({"input":{"product_id":"p1","on_hand":5.0}})",
       "invalid args `input` for command `upsert_inventory`: invalid type: floating point `5.0`, expected i64"},
      {"set_inventory_policy", R"({"input":{"id":"inv-a","safety_stock":-1,"auto_publish":true}})",
       "安全库存不能为负数"},
      {"set_inventory_policy", R"({"input":{"id":"nope","safety_stock":1,"auto_publish":true}})",
       "库存记录 nope 不存在"},
      {"set_inventory_policy", R"({"input":{"id":"inv-a","safety_stock":1}})",
       "invalid args `input` for command `set_inventory_policy`: missing field `auto_publish`"},
      {"set_inventory_policy", R"({})",
       "invalid args `input` for command `set_inventory_policy`: command set_inventory_policy missing required key "
       "input"},
  };
  for (const Case& c : cases) EXPECT_EQ(invoke_error(c.command, c.arguments), c.error) << c.arguments;
  // Lists the whole table, so an added row fails as well as a changed one; the cases share one
  // home, so a single look after the loop covers them all.
  EXPECT_EQ(rows("SELECT id, on_hand, reserved, safety_stock, updated_at FROM inventory"), "inv-a|10|2|0|i0\n");
  EXPECT_EQ(row("SELECT auto_publish, updated_at FROM products"), "0|u0");
  EXPECT_EQ(row("SELECT count(*) FROM audit_events WHERE action LIKE 'inventory.%'"), "0");
}

}  // namespace
}  // namespace lumora::operations
