/*
 * Writes the product row and its audit event for both commands, which take the same path. Each
 * opens its own connection from the application state's database path, runs its writes as a lambda
 * inside one transaction, and then hands the connection on to build the answer. In an upsert the
 * steps depend on each other: the trimmed key finds the row id, the id finds the stored statuses,
 * and those fill in whatever statuses the input left out. Recording an observation needs no read
 * first, because a single UPDATE both compares and stores.
 */
#include "operations/product_commands.h"

#include <optional>
#include <string_view>
#include <utility>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/json/codec.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"

namespace lumora::operations {
namespace {

constexpr std::string_view kStoreExistsSql = "SELECT 1 FROM stores WHERE id = ?1";
constexpr std::string_view kProductOfStoreSql =
    "SELECT id FROM products WHERE store_id = ?1 AND platform_product_id = ?2";
constexpr std::string_view kCurrentStatusesSql =
    "SELECT desired_listing_status, platform_actual_status FROM products WHERE id = ?1";
// The literals 'LOCAL_ONLY' and 0 apply to a new row only. The columns an edit keeps are exactly
// those absent from the DO UPDATE list, so adding sync_status there would put an edited product
// back to 'LOCAL_ONLY'. ?13 is bound once and used twice: a new row starts with created_at equal
// to updated_at.
constexpr std::string_view kUpsertProductSql =
    "INSERT INTO products (id, store_id, platform_product_id, sku, title, category, price, currency, "
    "desired_listing_status, platform_actual_status, sync_status, source, auto_publish, enabled, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'LOCAL_ONLY', ?11, 0, ?12, ?13, ?13) "
    "ON CONFLICT(id) DO UPDATE SET store_id = excluded.store_id, "
    "platform_product_id = excluded.platform_product_id, sku = excluded.sku, title = excluded.title, "
    "category = excluded.category, price = excluded.price, currency = excluded.currency, "
    "desired_listing_status = excluded.desired_listing_status, "
    "platform_actual_status = excluded.platform_actual_status, source = excluded.source, "
    "enabled = excluded.enabled, updated_at = excluded.updated_at";
// The verdict is reached in SQL against the desired status already in the row, so no separate read
// can go stale between comparison and write.
constexpr std::string_view kObserveStatusSql =
    "UPDATE products SET platform_actual_status = ?1, "
    "sync_status = CASE WHEN desired_listing_status = ?1 THEN 'SYNCED' ELSE 'CONFLICT' END, "
    "updated_at = ?2 WHERE id = ?3";

struct StoredStatuses {
  ListingStatus desired = ListingStatus::kUnknown;
  ListingStatus actual = ListingStatus::kUnknown;
};

// Columns are read by position, in the order of kCurrentStatusesSql: desired first, then actual.
db::DbResult<StoredStatuses> read_statuses(const db::Row& row) {
  StoredStatuses statuses;
  statuses.desired = parse_listing_status(LUMORA_TRY(row.column_text(0)));
  statuses.actual = parse_listing_status(LUMORA_TRY(row.column_text(1)));
  return statuses;
}

// The three required texts, trimmed, each refused when blank in this order.
struct ProductKey {
  std::string title;
  std::string store_id;
  std::string platform_product_id;
};

// The trimmed copies serve both the lookup and the stored row, so a platform product id given as "
// 42 " finds and edits the product stored as "42".
Result<ProductKey> trimmed_product_key(const UpsertProductInput& input) {
  ProductKey key{std::string(trim(input.title)), std::string(trim(input.store_id)),
                 std::string(trim(input.platform_product_id))};
  if (key.title.empty()) return fail("商品标题不能为空");
  if (key.store_id.empty()) return fail("店铺 ID不能为空");
  if (key.platform_product_id.empty()) return fail("平台商品 ID不能为空");
  return key;
}

// An id in the input wins without any lookup and is used as it stands; if no row has it, the
// upsert inserts a new product under that id. This has to run inside the writing transaction:
// otherwise another writer could add the same store and platform product between the lookup and
// the insert.
Result<std::string> choose_product_id(db::DbConnection& connection, const UpsertProductInput& input,
                                      const ProductKey& key) {
  if (input.id) return *input.id;
  auto existing = LUMORA_TRY(
      db::query_optional_row(connection, kProductOfStoreSql, {key.store_id, key.platform_product_id}, db::text_column0));
  if (existing) return std::move(*existing);
  return new_row_id("product-");
}

}  // namespace

Result<command::SnapshotAnswer> upsert_product(command::CommandContext& context, UpsertProductInput input) {
  const ProductKey key = LUMORA_TRY(trimmed_product_key(input));
  // Zero is an accepted price; only values below it are refused.
  if (input.price < 0) return fail("商品价格不能为负数");

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  auto store = LUMORA_TRY(db::query_optional_row(connection, kStoreExistsSql, {key.store_id}, db::int_column0));
  if (!store) return fail("店铺 " + key.store_id + " 不存在");

  // The reads that pick the row and its kept statuses, the row and its
  // audit event: one transaction, so a failure anywhere leaves nothing
  // changed and a concurrent writer of the same product sees either all or
  // none of it.
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    const std::string product_id = LUMORA_TRY(choose_product_id(connection, input, key));
    // Empty for a new product, whether its id was just generated or came with the input.
    const auto stored =
        LUMORA_TRY(db::query_optional_row(connection, kCurrentStatusesSql, {product_id}, read_statuses));
    // Three sources in order: the input, the stored row, then UNKNOWN. With a stored desired
    // status and an input that gives only the actual one, the desired status is written back and
    // the actual one replaced.
    const ListingStatus desired =
        input.desired_listing_status.value_or(stored ? stored->desired : ListingStatus::kUnknown);
    const ListingStatus actual =
        input.platform_actual_status.value_or(stored ? stored->actual : ListingStatus::kUnknown);
    const std::string_view desired_text = json::enum_text(desired);
    const std::string now = now_text();

    // Positions in this list are the ?1 to ?13 of kUpsertProductSql, so the two must change
    // together.
    LUMORA_TRY(db::with_error_text(db::execute_sql(
        connection, kUpsertProductSql,
        {product_id, key.store_id, key.platform_product_id, input.sku, key.title, input.category, input.price,
         input.currency, desired_text, json::enum_text(actual), input.source, input.enabled, now})));
    return db::write_audit_event(connection, "product.upserted", "product", product_id,
                                 json::Value::object({{"desiredListingStatus", desired_text},
                                                      {"platformProductId", key.platform_product_id},
                                                      {"storeId", key.store_id}}));
  }));
  // Reached only after the transaction has succeeded, so the snapshot already shows the product.
  // The connection is moved away here and must not be used afterwards.
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> set_product_platform_status(command::CommandContext& context, std::string product_id,
                                                     ListingStatus status) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::string_view observed = json::enum_text(status);
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // The result is the number of rows updated. Since updated_at is written too, observing the
    // same status again still counts one row and records another audit event; zero means that no
    // product has this id.
    const std::int64_t changed = LUMORA_TRY(
        db::with_error_text(db::execute_sql(connection, kObserveStatusSql, {observed, now_text(), product_id})));
    // Failing inside the lambda ends the transaction as an error before the audit event is
    // reached.
    if (changed == 0) return fail("商品 " + product_id + " 不存在");
    return db::write_audit_event(
        connection, "product.platform_status_observed", "product", product_id,
        json::Value::object({{"platformActualStatus", observed}, {"source", "ADAPTER_OBSERVATION"}}));
  }));
  return command::answer_with_app_snapshot(std::move(connection));
}

}  // namespace lumora::operations
