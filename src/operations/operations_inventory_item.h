// An inventory row as the operations page shows it: joined with its product
// and the platform of the product's store. Pure function; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/record.h"
#include "operations/inventory_item.h"
#include "operations/product_record.h"

namespace lumora::operations {

struct OperationsInventoryItem {
  std::string id;
  std::string sku;
  std::string title;
  std::string warehouse_name;
  std::string platform;
  std::int64_t on_hand = 0;
  std::int64_t reserved = 0;
  std::int64_t safety_stock = 0;
  std::int64_t sellable = 0;
  std::string listing_state;
  bool auto_publish = false;
  std::string sync_status;
  std::optional<std::string> last_synced_at;
  std::string updated_at;

  friend constexpr auto json_record(const OperationsInventoryItem*) {
    using O = OperationsInventoryItem;
    return json::record<O>(
        "OperationsInventoryItem", json::field("id", &O::id), json::field("sku", &O::sku),
        json::field("title", &O::title), json::field("warehouse_name", &O::warehouse_name),
        json::field("platform", &O::platform), json::field("on_hand", &O::on_hand),
        json::field("reserved", &O::reserved), json::field("safety_stock", &O::safety_stock),
        json::field("sellable", &O::sellable), json::field("listing_state", &O::listing_state),
        json::field("auto_publish", &O::auto_publish), json::field("sync_status", &O::sync_status),
        json::field("last_synced_at", &O::last_synced_at), json::field("updated_at", &O::updated_at));
  }
};

// The platform shown when the product or its store is missing.
inline constexpr std::string_view kLocalPlatform = "本地";

// The item joined with its product (null when the product no longer exists)
// and the platform of the product's store (none when that store is missing or
// its lookup failed). The listing state follows the product's desired
// listing status; sync_status "SYNCED" (exactly) shows "synced" with the
// product's updated_at, "CONFLICT" and "ERROR" show "error", anything else
// "pending".
OperationsInventoryItem build_operations_inventory_item(const InventoryItem& item, const ProductRecord* product,
                                                        std::optional<std::string_view> store_platform);

}  // namespace lumora::operations

// The record's codec is compiled once, in operations_inventory_item.cpp.
namespace lumora {
extern template struct json::Codec<operations::OperationsInventoryItem>;
}  // namespace lumora
