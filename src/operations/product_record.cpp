/*
 * Lists the whole product table by running one fixed query and turning each row into a record
 * through a reader function. Query and reader are tied by column position alone.
 */
#include "operations/product_record.h"

#include <string_view>

#include "db/row_list.h"

namespace lumora::operations {
namespace {

// Adding or moving a column here means renumbering the indexes in read_product_row. The id as
// second sort key keeps the order stable when several products share one updated_at.
constexpr std::string_view kQueryProductsSql =
    "SELECT id, store_id, platform_product_id, sku, title, category, price, currency, "
    "desired_listing_status, platform_actual_status, sync_status, source, auto_publish, enabled, "
    "created_at, updated_at FROM products ORDER BY updated_at DESC, id";

// Each LUMORA_TRY leaves at the first column that cannot be read, so a half-filled record is never
// returned.
db::DbResult<ProductRecord> read_product_row(const db::Row& row) {
  ProductRecord product;
  product.id = LUMORA_TRY(row.column_text(0));
  product.store_id = LUMORA_TRY(row.column_text(1));
  product.platform_product_id = LUMORA_TRY(row.column_text(2));
  product.sku = LUMORA_TRY(row.column_text(3));
  product.title = LUMORA_TRY(row.column_text(4));
  product.category = LUMORA_TRY(row.column_text(5));
  product.price = LUMORA_TRY(row.column_double(6));
  product.currency = LUMORA_TRY(row.column_text(7));
  // Status texts pass through the parser, while sync_status and source below stay as stored.
  product.desired_listing_status = parse_listing_status(LUMORA_TRY(row.column_text(8)));
  product.platform_actual_status = parse_listing_status(LUMORA_TRY(row.column_text(9)));
  product.sync_status = LUMORA_TRY(row.column_text(10));
  product.source = LUMORA_TRY(row.column_text(11));
  product.auto_publish = LUMORA_TRY(row.column_int(12)) != 0;
  product.enabled = LUMORA_TRY(row.column_int(13)) != 0;
  product.created_at = LUMORA_TRY(row.column_text(14));
  product.updated_at = LUMORA_TRY(row.column_text(15));
  return product;
}

}  // namespace

Result<std::vector<ProductRecord>> query_products(db::DbConnection& connection) {
  return db::query_rows(connection, kQueryProductsSql, read_product_row);
}

}  // namespace lumora::operations

namespace lumora {
// Matches the extern template declaration in the header; without this definition, code using the
// codec would not link.
template struct json::Codec<operations::ProductRecord>;
}  // namespace lumora
