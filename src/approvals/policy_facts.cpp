/*
 * Gathers what a policy may compare for one task, starting from the task row, whose parsed payload
 * and store id then drive the platform and stock reads. The stock reads form a chain in which a
 * source that yields nothing hands over to the next, down to a figure stated in the payload. A
 * task row that is missing or cannot be read fails the load; a store or stock read that fails
 * merely leaves its fact to the next source or unset. The helpers hold no state, so the results
 * depend on the connection and the arguments alone.
 */
#include "approvals/policy_facts.h"

#include <cmath>
#include <limits>
#include <string>

#include "approvals/policy_payload.h"
#include "approvals/policy_values.h"
#include "approvals/workflow_local_effect.h"
#include "common/json/json.h"
#include "db/row_readers.h"

namespace lumora::approvals {
namespace {

// The select list and the column numbers in read_task_row go together: a column added or moved
// here shifts the numbers there.
constexpr std::string_view kTaskRowSql =
    "SELECT task_type, risk_level, store_id, conversation_id, account_id, requested_by, payload_json "
    "FROM workflow_tasks WHERE id = ?1";
constexpr std::string_view kStorePlatformSql = "SELECT platform FROM stores WHERE id = ?1";

// The row named by its id counts only when it is one the task can change:
// of the task's store, the payload's warehouse and the payload's product
// when those are given. Otherwise a stock task would be decided by the
// stock of another product or store.
constexpr std::string_view kInventoryByIdSql =
    "SELECT inventory.on_hand, inventory.reserved, inventory.safety_stock "
    "FROM inventory LEFT JOIN products ON products.id = inventory.product_id "
    "WHERE inventory.id = ?1 AND (?2 IS NULL OR products.store_id = ?2) "
    "AND (?3 IS NULL OR inventory.warehouse_code = ?3) AND (?4 IS NULL OR inventory.product_id = ?4)";

// The product queries share their shape: the newest inventory row of the
// matching products, restricted to the task's store and the payload's
// warehouse when those are given. Equal updated_at texts are ordered by the
// inventory id so that one task is always evaluated against the same row.
constexpr std::string_view kStockByProductIdSql =
    "SELECT inventory.on_hand, inventory.reserved, inventory.safety_stock "
    "FROM inventory JOIN products ON products.id = inventory.product_id "
    "WHERE inventory.product_id = ?1 AND (?2 IS NULL OR products.store_id = ?2) "
    "AND (?3 IS NULL OR inventory.warehouse_code = ?3) "
    "ORDER BY inventory.updated_at DESC, inventory.id LIMIT 1";
constexpr std::string_view kStockByPlatformProductIdSql =
    "SELECT inventory.on_hand, inventory.reserved, inventory.safety_stock "
    "FROM inventory JOIN products ON products.id = inventory.product_id "
    "WHERE products.platform_product_id = ?1 AND (?2 IS NULL OR products.store_id = ?2) "
    "AND (?3 IS NULL OR inventory.warehouse_code = ?3) "
    "ORDER BY inventory.updated_at DESC, inventory.id LIMIT 1";
constexpr std::string_view kStockBySkuSql =
    "SELECT inventory.on_hand, inventory.reserved, inventory.safety_stock "
    "FROM inventory JOIN products ON products.id = inventory.product_id "
    "WHERE products.sku = ?1 AND (?2 IS NULL OR products.store_id = ?2) "
    "AND (?3 IS NULL OR inventory.warehouse_code = ?3) "
    "ORDER BY inventory.updated_at DESC, inventory.id LIMIT 1";

struct TaskRow {
  std::string task_type;
  std::string risk_level;
  std::optional<std::string> store_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> account_id;
  std::string requested_by;
  std::string payload_json;
};

// Columns 2 to 4 are read as optional, so a task without a store, conversation or account still
// loads. An error in reading one column ends the whole read.
db::DbResult<TaskRow> read_task_row(const db::Row& row) {
  TaskRow task;
  task.task_type = LUMORA_TRY(row.column_text(0));
  task.risk_level = LUMORA_TRY(row.column_text(1));
  task.store_id = LUMORA_TRY(row.column_optional_text(2));
  task.conversation_id = LUMORA_TRY(row.column_optional_text(3));
  task.account_id = LUMORA_TRY(row.column_optional_text(4));
  task.requested_by = LUMORA_TRY(row.column_text(5));
  task.payload_json = LUMORA_TRY(row.column_text(6));
  return task;
}

// Relies on the column order on_hand, reserved, safety_stock. Every statement handed to stock_row
// must select in that order, kAdjustedStockRowSql included.
db::DbResult<std::int64_t> read_sellable(const db::Row& row) {
  return sellable_from_counts(LUMORA_TRY(row.column_int(0)), LUMORA_TRY(row.column_int(1)),
                              LUMORA_TRY(row.column_int(2)));
}

// Any failure of a stock read passes on to the next source.
std::optional<std::int64_t> stock_row(db::DbConnection& connection, std::string_view sql,
                                      std::initializer_list<db::SqlValue> params) {
  // The error is dropped here, so a caller cannot tell a failed query from stock that does not
  // exist.
  auto found = db::query_single_row(connection, sql, params, read_sellable);
  if (!found) return std::nullopt;
  return *found;
}

// The store's platform; failing that, the payload's "platform" (or, when
// absent, "platform_name") when it holds a text.
std::optional<std::string> task_platform(db::DbConnection& connection, const std::optional<std::string>& store_id,
                                         const json::Value& payload) {
  // The store's platform wins over the payload's, so a payload cannot override the store the task
  // belongs to.
  if (store_id) {
    auto platform = db::query_single_row(connection, kStorePlatformSql, {*store_id}, db::text_column0);
    if (platform) return std::move(*platform);
  }
  // The second name is tried only when the first is absent. With "platform": null and
  // "platform_name": "x" the result is none, because the null member was found and is not a text.
  const json::Value* member = payload.find("platform");
  if (member == nullptr) member = payload.find("platform_name");
  if (member != nullptr && member->is_string()) return member->as_string();
  return std::nullopt;
}

// On overflow the sign of b tells the direction: taking away a positive b ran below the minimum,
// taking away a negative one ran above the maximum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

// Counts of 10, 3 and 2 give 5; counts of 2, 3 and 1 give -2 and so 0. Saturating keeps an extreme
// deficit negative, where wrapping could turn it into a huge stock.
std::int64_t sellable_from_counts(std::int64_t on_hand, std::int64_t reserved, std::int64_t safety_stock) {
  const std::int64_t sellable = saturating_sub(saturating_sub(on_hand, reserved), safety_stock);
  return sellable < 0 ? 0 : sellable;
}

// 2.5 becomes 3 and -2.5 becomes -3. The range checks come before the cast because casting NaN or
// a double outside the 64-bit range is undefined behaviour.
std::int64_t round_to_int64(double number) {
  if (std::isnan(number)) return 0;
  const double rounded = std::round(number);
  // 2^63 is exactly representable; anything at or above it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // Strictly below, since -2^63 is itself a valid result; the upper check uses >= because 2^63 is
  // not.
  if (rounded < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// Each step runs only when the payload names that key and the steps before found no row. The tests
// ask whether a figure exists, not whether it is above zero, so a row with 0 sellable ends the
// search with 0.
std::optional<std::int64_t> sellable_stock(db::DbConnection& connection, const json::Value& payload,
                                           const std::optional<std::string>& store_id) {
  const auto warehouse = payload_field_text(payload, {"warehouse_code", "warehouseCode", "warehouse"});
  // A missing store or warehouse is bound as NULL, which switches off its filter in the
  // statements. A blank warehouse text counts as missing.
  const db::SqlValue store(store_id);
  const db::SqlValue warehouse_code(warehouse);
  const auto product_id = payload_field_text(payload, {"product_id", "productId"});

  // The product id goes along as a check: an inventory id that belongs to another product finds no
  // row, and the search goes on with the product id itself.
  if (auto inventory_id = payload_field_text(payload, {"inventory_id", "inventoryId"})) {
    if (auto found = stock_row(connection, kInventoryByIdSql,
                               {*inventory_id, store, warehouse_code, db::SqlValue(product_id)})) {
      return found;
    }
  }
  if (product_id) {
    if (auto found = stock_row(connection, kStockByProductIdSql, {*product_id, store, warehouse_code})) return found;
  }
  if (auto platform_product_id =
          payload_field_text(payload, {"platform_product_id", "platformProductId", "product_ref"})) {
    if (auto found = stock_row(connection, kStockByPlatformProductIdSql, {*platform_product_id, store, warehouse_code})) {
      return found;
    }
  }
  if (auto sku = payload_field_text(payload, {"sku", "product_sku", "productSku"})) {
    if (auto found = stock_row(connection, kStockBySkuSql, {*sku, store, warehouse_code})) return found;
  }
  // Reached when no row was found. The figure is rounded, so 7.5 gives 8, but unlike a figure from
  // the table it is not raised to 0 when negative.
  auto stated = lookup_task_payload_field(payload, {"inventory_sellable", "inventorySellable", "sellable"});
  if (!stated) return std::nullopt;
  auto number = numeric_value_of(*stated);
  if (!number) return std::nullopt;
  return round_to_int64(*number);
}

std::optional<std::int64_t> adjusted_sellable_stock(db::DbConnection& connection, const json::Value& payload,
                                                    const std::optional<std::string>& store_id) {
  // The payload alone decides between the two paths. Once it names a row, a failed lookup gives
  // none and does not fall back to sellable_stock.
  const auto row = adjusted_stock_row(payload);
  if (!row) return sellable_stock(connection, payload, store_id);
  return stock_row(connection, kAdjustedStockRowSql, {row->product_id, row->warehouse_code, db::SqlValue(store_id)});
}

Result<PolicyTaskFacts> load_policy_task_facts(db::DbConnection& connection, std::string_view task_id) {
  auto row = LUMORA_TRY(db::query_optional_row(connection, kTaskRowSql, {task_id}, read_task_row));
  if (!row) return fail("任务 " + std::string(task_id) + " 不存在");

  PolicyTaskFacts facts;
  // A payload text that does not parse does not fail the load: conditions on its members then find
  // nothing, while those on the row's columns still work.
  auto payload = json::parse(row->payload_json);
  facts.payload = payload ? std::move(*payload) : json::Value::object();
  facts.platform = task_platform(connection, row->store_id, facts.payload);
  facts.inventory_sellable = row->task_type == "INVENTORY_ADJUST"
                                 ? adjusted_sellable_stock(connection, facts.payload, row->store_id)
                                 : sellable_stock(connection, facts.payload, row->store_id);
  // The row's texts are moved out only now, because the platform and stock reads above still use
  // its store id and task type.
  facts.task_type = std::move(row->task_type);
  facts.risk_level = std::move(row->risk_level);
  facts.requested_by = std::move(row->requested_by);
  facts.store_id = std::move(row->store_id);
  facts.conversation_id = std::move(row->conversation_id);
  facts.account_id = std::move(row->account_id);
  return facts;
}

}  // namespace lumora::approvals
