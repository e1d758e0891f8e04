/*
 * Fills the operations page's view of a stock row from the row, its product and the store's
 * platform, without any database access. Stored statuses pass through two small word tables in
 * which unrecognized values end as "pending".
 */
#include "operations/operations_inventory_item.h"

namespace lumora::operations {
namespace {

std::string_view listing_state_word(ListingStatus status) {
  switch (status) {
    case ListingStatus::kListed: return "listed";
    case ListingStatus::kUnlisted: return "not_listed";
    case ListingStatus::kUnknown: break;
  }
  return "pending";
}

// The comparison is case-sensitive: "SYNCED" gives "synced", but a stored "synced" gives
// "pending".
std::string_view sync_status_word(std::string_view stored) {
  if (stored == "SYNCED") return "synced";
  if (stored == "CONFLICT" || stored == "ERROR") return "error";
  return "pending";
}

}  // namespace

OperationsInventoryItem build_operations_inventory_item(const InventoryItem& item, const ProductRecord* product,
                                                        std::optional<std::string_view> store_platform) {
  OperationsInventoryItem view;
  view.id = item.id;
  view.warehouse_name = item.warehouse_code;
  view.on_hand = item.on_hand;
  view.reserved = item.reserved;
  view.safety_stock = item.safety_stock;
  view.sellable = item.available;
  view.updated_at = item.updated_at;
  // Without a product, `sku` stays empty, `auto_publish` false and `last_synced_at` unset; the
  // stock numbers copied above still show.
  if (product == nullptr) {
    view.title = "未关联商品";
    view.platform = std::string(kLocalPlatform);
    view.listing_state = "pending";
    view.sync_status = "pending";
    return view;
  }
  view.sku = product->sku;
  view.title = product->title;
  view.platform = std::string(store_platform.value_or(kLocalPlatform));
  view.listing_state = std::string(listing_state_word(product->desired_listing_status));
  view.auto_publish = product->auto_publish;
  view.sync_status = std::string(sync_status_word(product->sync_status));
  // Set for synced products only, so an error or pending row carries no sync time.
  if (product->sync_status == "SYNCED") view.last_synced_at = product->updated_at;
  return view;
}

}  // namespace lumora::operations

namespace lumora {
template struct json::Codec<operations::OperationsInventoryItem>;
}  // namespace lumora
