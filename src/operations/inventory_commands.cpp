/*
 * Validates stock edits, writes them together with an audit event in one transaction, and answers
 * with a snapshot read after the commit. Checks that need only the input come before the database
 * is opened. Editing a stock row settles which row is meant inside the transaction, while changing
 * the policy goes from the stock row to its product and updates both.
 */
#include "operations/inventory_commands.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"

namespace lumora::operations {
namespace {

constexpr std::string_view kProductExistsSql = "SELECT 1 FROM products WHERE id = ?1";
constexpr std::string_view kRowOfWarehouseSql =
    "SELECT id FROM inventory WHERE product_id = ?1 AND warehouse_code = ?2";
// Only a clash on id turns the insert into an update; a clash with another constraint fails the
// statement. An update replaces the product and warehouse too, so a given id can move a row to
// another product.
constexpr std::string_view kUpsertInventorySql =
    "INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(id) DO UPDATE SET product_id = excluded.product_id, warehouse_code = excluded.warehouse_code, "
    "on_hand = excluded.on_hand, reserved = excluded.reserved, safety_stock = excluded.safety_stock, "
    "updated_at = excluded.updated_at";
constexpr std::string_view kSetSafetyStockSql = "UPDATE inventory SET safety_stock = ?1, updated_at = ?2 WHERE id = ?3";
// The product is reached through the stock row, so the caller needs only the row's id. A missing
// row makes the subquery NULL, and no product matches.
constexpr std::string_view kSetAutoPublishSql =
    "UPDATE products SET auto_publish = ?1, updated_at = ?2 "
    "WHERE id = (SELECT product_id FROM inventory WHERE id = ?3)";

// A given id is used without looking it up: an unknown one becomes the id of a new row. Otherwise
// the row already held for the product and warehouse is reused, and only then is a new id made.
// The warehouse code must already have its default filled in, or the lookup would miss the default
// row.
Result<std::string> choose_inventory_id(db::DbConnection& connection, const UpsertInventoryInput& input) {
  if (input.id) return *input.id;
  auto existing = LUMORA_TRY(db::query_optional_row(connection, kRowOfWarehouseSql,
                                                    {input.product_id, input.warehouse_code}, db::text_column0));
  if (existing) return std::move(*existing);
  return new_row_id("inventory-");
}

}  // namespace

Result<command::SnapshotAnswer> upsert_inventory(command::CommandContext& context, UpsertInventoryInput input) {
  if (input.on_hand < 0 || input.reserved < 0 || input.safety_stock < 0) return fail("库存数量不能为负数");
  // Equality passes: 5 reserved of 5 on hand is accepted, 6 of 5 is not. Safety stock is left out
  // of the comparison and may exceed what is on hand.
  if (input.reserved > input.on_hand) return fail("预留库存不能高于现有库存");
  // A blank warehouse is the default one, as a stock adjustment reads it: a
  // row of its own would stand beside the default row as a nameless
  // warehouse no adjustment reaches. Any other code is used as given.
  if (is_blank(input.warehouse_code)) input.warehouse_code = input_defaults::default_warehouse();

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  // Looked up first so that an unknown product gives a readable message before any write is
  // attempted.
  auto product = LUMORA_TRY(db::query_optional_row(connection, kProductExistsSql, {input.product_id}, db::int_column0));
  if (!product) return fail("商品 " + input.product_id + " 不存在");

  // The row and its audit event stand or fall together; the row id is
  // chosen inside so that two writers of one product and warehouse agree.
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    const std::string row_id = LUMORA_TRY(choose_inventory_id(connection, input));
    LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kUpsertInventorySql,
                                                   {row_id, input.product_id, input.warehouse_code, input.on_hand,
                                                    input.reserved, input.safety_stock, now_text()})));
    return db::write_audit_event(connection, "inventory.upserted", "inventory", row_id,
                                 json::Value::object({{"onHand", input.on_hand},
                                                      {"productId", input.product_id},
                                                      {"reserved", input.reserved},
                                                      {"safetyStock", input.safety_stock}}));
  }));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<OperationsSnapshot> set_inventory_policy(command::CommandContext& context, InventoryPolicyInput input) {
  if (input.safety_stock < 0) return fail("安全库存不能为负数");

  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  // Taken once, outside the transaction body, so that the stock row and the product carry the same
  // updated_at.
  const std::string now = now_text();
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    const std::int64_t changed = LUMORA_TRY(
        db::with_error_text(db::execute_sql(connection, kSetSafetyStockSql, {input.safety_stock, now, input.id})));
    // The count of updated rows doubles as the existence check. It must come before the product
    // update, which would match nothing and still succeed for an unknown row. Failing here ends
    // the transaction without an audit event.
    if (changed == 0) return fail("库存记录 " + input.id + " 不存在");
    // The flag belongs to the product, so setting it through one warehouse's row changes it for
    // the product's rows in every other warehouse as well.
    LUMORA_TRY(db::with_error_text(
        db::execute_sql(connection, kSetAutoPublishSql, {input.auto_publish, now, input.id})));
    return db::write_audit_event(
        connection, "inventory.policy_changed", "inventory", input.id,
        json::Value::object({{"autoPublish", input.auto_publish}, {"safetyStock", input.safety_stock}}));
  }));
  return load_operations_snapshot(connection);
}

}  // namespace lumora::operations
