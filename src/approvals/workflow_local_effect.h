// What executing an approved workflow task does to the seller's own data.
// No platform is called: a stock adjustment sets one inventory row, a
// listing or unlisting request sets a product's desired listing status and
// marks it for synchronisation, and every other task type is only noted.
//
// Runs on the caller's connection inside the caller's write transaction
// (it never begins, commits or rolls back), so the task's new status and
// this effect are committed together. Every check that can refuse comes
// before the one write, so a refusal leaves nothing of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

// The task's result object (keys in byte order), stored on the task.
struct LocalTaskSucceeded {
  json::Value result;
};
// Why the task was not carried out; stored as the task's error.
struct LocalTaskRefused {
  std::string message;
};
using LocalTaskOutcome = std::variant<LocalTaskSucceeded, LocalTaskRefused>;

// The inventory row a stock adjustment ("INVENTORY_ADJUST") changes: the
// payload's "product_id" text (untrimmed) in the warehouse of its
// "warehouse_code" text when that is not blank (untrimmed), else
// "DEFAULT". None when the payload has no "product_id" text.
struct AdjustedStockRow {
  std::string product_id;
  std::string warehouse_code;
};
std::optional<AdjustedStockRow> adjusted_stock_row(const json::Value& payload);

// The statement that finds that row with its counts (on_hand, reserved,
// safety_stock): ?1 its product id, ?2 its warehouse code, ?3 the task's
// store, or NULL for a product of any store. With a store, only a product of
// that store is found: a task of one store never changes another store's
// stock. The approval policy reads the stock a task would change by it too.
inline constexpr std::string_view kAdjustedStockRowSql =
    "SELECT on_hand, reserved, safety_stock FROM inventory WHERE product_id = ?1 AND warehouse_code = ?2 AND "
    "(?3 IS NULL OR EXISTS (SELECT 1 FROM products WHERE products.id = inventory.product_id AND "
    "products.store_id = ?3))";

// Whether a task's payload names an action to perform on the platform's own
// page ("platform_action"): such a task is submitted there, never finished
// here.
bool names_platform_action(const json::Value& payload);

// The error for a task whose payload names a platform action.
inline constexpr std::string_view kPlatformActionNotLocalText = "任务包含平台动作，需由平台执行，不能在本地完成";

// Applies the task. A payload object with a "platform_action" member (any
// value) is refused with kPlatformActionNotLocalText as an error, so the
// caller rolls back and the task stays APPROVED for the platform path. The
// type text is compared exactly ("INVENTORY_ADJUST",
// "PRODUCT_LISTING", "PRODUCT_UNLISTING"; any other text, a lower-case
// spelling included, is only noted); `now` is written as the rows'
// updated_at. A task of a store (`store_id`) finds only that store's
// products: another store's product reads as missing ("库存记录不存在",
// "商品不存在"); a task without a store finds any. Otherwise fails only with
// a database error's text.
Result<LocalTaskOutcome> execute_workflow_task_locally(db::DbConnection& connection, std::string_view task_type,
                                                       const json::Value& payload,
                                                       const std::optional<std::string>& store_id,
                                                       std::string_view now);

}  // namespace lumora::approvals
