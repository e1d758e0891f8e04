/*
 * Loads a store's enabled products with one fixed query, passing the row reader to query_rows as
 * its mapper.
 */
#include "pipeline/product_candidate.h"

#include "db/row_list.h"

namespace lumora::pipeline {
namespace {

// Column order must match indexes 0 to 3 in read_product_candidate_row; id settles ties in
// updated_at.
constexpr std::string_view kStoreProductsSql =
    "SELECT id, platform_product_id, sku, title FROM products WHERE store_id = ?1 AND enabled = 1 "
    "ORDER BY updated_at DESC, id";

}  // namespace

// The first column that fails to read returns its error, so no half-filled candidate gets out.
db::DbResult<ProductCandidate> read_product_candidate_row(const db::Row& row) {
  ProductCandidate candidate;
  candidate.id = LUMORA_TRY(row.column_text(0));
  candidate.platform_product_id = LUMORA_TRY(row.column_text(1));
  candidate.sku = LUMORA_TRY(row.column_text(2));
  candidate.title = LUMORA_TRY(row.column_text(3));
  return candidate;
}

Result<std::vector<ProductCandidate>> load_product_candidates(db::DbConnection& connection,
                                                              std::string_view store_id) {
  return db::query_rows(connection, kStoreProductsSql, {db::SqlValue(store_id)}, read_product_candidate_row);
}

}  // namespace lumora::pipeline
