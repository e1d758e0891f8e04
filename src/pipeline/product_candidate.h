// A store's enabled products as the search for a product named in a buyer
// message takes them: the id, the platform's product id, the SKU and the
// title, nothing else.
//
// Reader only; runs on the caller's connection (one thread at a time) and
// keeps nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::pipeline {

struct ProductCandidate {
  std::string id;
  std::string platform_product_id;
  std::string sku;
  std::string title;
};

// Maps one row (id, platform_product_id, sku, title); texts as stored. A
// NULL or wrongly typed column fails.
db::DbResult<ProductCandidate> read_product_candidate_row(const db::Row& row);

// The store's enabled products, most recently updated first, then by id.
// Fails with the database error's text and no list.
Result<std::vector<ProductCandidate>> load_product_candidates(db::DbConnection& connection,
                                                              std::string_view store_id);

}  // namespace lumora::pipeline
