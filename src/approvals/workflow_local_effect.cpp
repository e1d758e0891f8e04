/*
 * Turns an approved task's type and payload into at most one UPDATE on the caller's connection.
 * The entry function first turns away payloads that name a platform action, then picks a handler
 * by exact type text. The handlers read the payload through the small typed readers and answer
 * with a succeeded or a refused outcome. A refusal is an ordinary value, not an error; error
 * results are left to platform actions and database failures.
 */
#include "approvals/workflow_local_effect.h"

#include <cstdint>
#include <optional>

#include "common/text.h"
#include "db/row_readers.h"

namespace lumora::approvals {
namespace {

// The store is not checked here. The row must first be found through kAdjustedStockRowSql, which
// does check it, so this statement relies on that read in the same transaction. Both counts are
// overwritten with absolute values, not added to.
constexpr std::string_view kAdjustInventorySql =
    "UPDATE inventory SET on_hand = ?1, reserved = ?2, updated_at = ?3 WHERE product_id = ?4 AND "
    "warehouse_code = ?5";
// With a store (?4), only a product of that store is found: a task of one
// store never changes another store's listing.
constexpr std::string_view kSetDesiredListingSql =
    "UPDATE products SET desired_listing_status = ?1, sync_status = 'PENDING', updated_at = ?2 WHERE id = ?3 "
    "AND (?4 IS NULL OR store_id = ?4)";

constexpr std::string_view kNotedLocallyText = "高风险动作已审批并记录为本地执行结果；未调用真实平台";

LocalTaskOutcome refused(std::string_view message) { return LocalTaskRefused{std::string(message)}; }

// A missing member and one of another JSON type both read as none, so a numeric product_id is
// refused with the same text as an absent one.
std::optional<std::string_view> string_member(const json::Value& payload, std::string_view key) {
  const json::Value* member = payload.find(key);
  return member != nullptr ? member->string_if() : std::nullopt;
}

// A JSON integer that fits 64 signed bits; texts and fractions are none.
std::optional<std::int64_t> integer_member(const json::Value& payload, std::string_view key) {
  const json::Value* member = payload.find(key);
  return member != nullptr ? member->int_if() : std::nullopt;
}

// Members are listed in byte order, so first_key has to sort before "mode", as
// "desiredListingStatus" and "inventoryChanged" do.
json::Value local_result(std::string_view first_key, json::Value first_value) {
  return json::Value::object({{first_key, std::move(first_value)}, {"mode", "LOCAL_ONLY"}, {"platformCall", false}});
}

Result<LocalTaskOutcome> adjust_inventory(db::DbConnection& connection, const json::Value& payload,
                                          const db::SqlValue& store_id, std::string_view now) {
  const auto row = adjusted_stock_row(payload);
  if (!row) return refused("库存任务缺少 product_id");
  const auto on_hand = integer_member(payload, "on_hand");
  if (!on_hand) return refused("库存任务缺少 on_hand");
  // A "reserved" that is text or a fraction counts as not given, and the stored count is then
  // kept. An "on_hand" of that kind is refused above instead.
  const auto given_reserved = integer_member(payload, "reserved");
  if (*on_hand < 0 || (given_reserved && *given_reserved < 0)) return refused("库存数量不能为负数");
  const std::string& product_id = row->product_id;
  const std::string& warehouse = row->warehouse_code;

  // Column 1 is reserved in kAdjustedStockRowSql, so the order of its columns matters here. The
  // read is needed even when the payload gives a reserved count, because it also proves that the
  // row exists and fits the task's store.
  const auto stored_reserved =
      LUMORA_TRY(db::query_optional_row(connection, kAdjustedStockRowSql, {product_id, warehouse, store_id},
                                        [](const db::Row& row) { return row.column_int(1); }));
  if (!stored_reserved) return refused("库存记录不存在");
  const std::int64_t reserved = given_reserved.value_or(*stored_reserved);
  // Equal counts pass. With 5 stored as reserved and a payload of on_hand 3 alone, 5 > 3 is
  // refused; on_hand 5 would be written.
  if (reserved > *on_hand) return refused("预留库存不能高于现有库存");

  LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kAdjustInventorySql, {*on_hand, reserved, now, product_id, warehouse})));
  return LocalTaskSucceeded{local_result("inventoryChanged", true)};
}

Result<LocalTaskOutcome> set_desired_listing(db::DbConnection& connection, const json::Value& payload,
                                             const db::SqlValue& store_id, std::string_view status,
                                             std::string_view now) {
  const auto product_id = string_member(payload, "product_id");
  if (!product_id) return refused("上下架任务缺少 product_id");
  // The update doubles as the existence check: zero rows means no such product, or one of another
  // store. A product already in the wanted status still matches, so it is marked PENDING again and
  // the task succeeds.
  const std::int64_t changed =
      LUMORA_TRY(db::with_error_text(
          db::execute_sql(connection, kSetDesiredListingSql, {status, now, *product_id, store_id})));
  if (changed == 0) return refused("商品不存在");
  return LocalTaskSucceeded{local_result("desiredListingStatus", status)};
}

}  // namespace

std::optional<AdjustedStockRow> adjusted_stock_row(const json::Value& payload) {
  const auto product_id = string_member(payload, "product_id");
  if (!product_id) return std::nullopt;
  std::string_view warehouse = "DEFAULT";
  if (const auto code = string_member(payload, "warehouse_code"); code && !is_blank(*code)) warehouse = *code;
  return AdjustedStockRow{std::string(*product_id), std::string(warehouse)};
}

bool names_platform_action(const json::Value& payload) {
  return payload.is_object() && payload.find("platform_action") != nullptr;
}

Result<LocalTaskOutcome> execute_workflow_task_locally(db::DbConnection& connection, std::string_view task_type,
                                                       const json::Value& payload,
                                                       const std::optional<std::string>& store_id,
                                                       std::string_view now) {
  // An action meant for the platform is never finished here: a local
  // success would read as a platform receipt for an action never sent.
  if (names_platform_action(payload)) {
    return fail(std::string(kPlatformActionNotLocalText));
  }
  // An absent store binds as NULL, which switches off the store condition in both handlers'
  // statements.
  const db::SqlValue store(store_id);
  if (task_type == "INVENTORY_ADJUST") return adjust_inventory(connection, payload, store, now);
  if (task_type == "PRODUCT_LISTING") return set_desired_listing(connection, payload, store, "LISTED", now);
  if (task_type == "PRODUCT_UNLISTING") return set_desired_listing(connection, payload, store, "UNLISTED", now);
  // The mode differs from the handlers' "LOCAL_ONLY", so a stored result shows whether a handler
  // ran or the task was merely noted.
  return LocalTaskSucceeded{json::Value::object(
      {{"message", kNotedLocallyText}, {"mode", "LOCAL_SIMULATION"}, {"platformCall", false}})};
}

}  // namespace lumora::approvals
