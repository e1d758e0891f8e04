// Inventory rows as the snapshots show them, with the derived quantity that
// may still be sold, and the query that lists them all.
//
// Readers only; the inventory commands and approved stock tasks write the
// rows. Runs on the caller's connection, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::operations {

// One row of `inventory`; `available` is derived, never stored.
struct InventoryItem {
  std::string id;
  std::string product_id;
  std::string warehouse_code;
  std::int64_t on_hand = 0;
  std::int64_t reserved = 0;
  std::int64_t safety_stock = 0;
  std::int64_t available = 0;
  std::string updated_at;

  friend constexpr auto json_record(const InventoryItem*) {
    using I = InventoryItem;
    return json::record<I>(
        "InventoryItem", json::field("id", &I::id), json::field("product_id", &I::product_id),
        json::field("warehouse_code", &I::warehouse_code), json::field("on_hand", &I::on_hand),
        json::field("reserved", &I::reserved), json::field("safety_stock", &I::safety_stock),
        json::field("available", &I::available), json::field("updated_at", &I::updated_at));
  }
};

// on_hand - reserved - safety_stock, never below 0 (nor wrapped by values
// written outside the application).
std::int64_t available_stock(std::int64_t on_hand, std::int64_t reserved, std::int64_t safety_stock);

// Every inventory row, most recently updated first (ties by id), with its
// available quantity. A NULL or wrongly typed column fails the whole list.
Result<std::vector<InventoryItem>> list_inventory(db::DbConnection& connection);

}  // namespace lumora::operations

// The record's codec is compiled once, in inventory_item.cpp.
namespace lumora {
extern template struct json::Codec<operations::InventoryItem>;
}  // namespace lumora
