// Products of the local catalogue as the snapshots show them, and the query
// that lists them all.
//
// Readers only; the product commands write the rows. Runs on the caller's
// connection, one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::operations {

// One row of `products`.
struct ProductRecord {
  std::string id;
  std::string store_id;
  std::string platform_product_id;
  std::string sku;
  std::string title;
  std::string category;
  double price = 0;
  std::string currency;
  ListingStatus desired_listing_status = ListingStatus::kUnknown;
  ListingStatus platform_actual_status = ListingStatus::kUnknown;
  std::string sync_status;
  std::string source;
  bool auto_publish = false;
  bool enabled = false;
  std::string created_at;
  std::string updated_at;

  friend constexpr auto json_record(const ProductRecord*) {
    using P = ProductRecord;
    return json::record<P>(
        "ProductRecord", json::field("id", &P::id), json::field("store_id", &P::store_id),
        json::field("platform_product_id", &P::platform_product_id), json::field("sku", &P::sku),
        json::field("title", &P::title), json::field("category", &P::category), json::field("price", &P::price),
        json::field("currency", &P::currency), json::field("desired_listing_status", &P::desired_listing_status),
        json::field("platform_actual_status", &P::platform_actual_status),
        json::field("sync_status", &P::sync_status), json::field("source", &P::source),
        json::field("auto_publish", &P::auto_publish), json::field("enabled", &P::enabled),
        json::field("created_at", &P::created_at), json::field("updated_at", &P::updated_at));
  }
};

// Every product, most recently updated first (ties by id): the two listing
// states through parse_listing_status, price as a float (a stored integer
// is widened), flags true when not 0. A NULL or wrongly typed column fails
// the whole list with the database text.
Result<std::vector<ProductRecord>> query_products(db::DbConnection& connection);

}  // namespace lumora::operations

// The record's codec is compiled once, in product_record.cpp.
namespace lumora {
extern template struct json::Codec<operations::ProductRecord>;
}  // namespace lumora
