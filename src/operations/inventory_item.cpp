/*
 * Reads the stock rows, newest change first, and adds to each the quantity left for sale. That
 * quantity is computed from the three stored counts on every read, so it cannot drift from them.
 */
#include "operations/inventory_item.h"

#include <limits>
#include <string_view>

#include "db/row_list.h"

namespace lumora::operations {
namespace {

// The id breaks ties between equal times, which keeps the order stable from one read to the next.
// The reader below takes columns by position, so both must change together.
constexpr std::string_view kListInventorySql =
    "SELECT id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at "
    "FROM inventory ORDER BY updated_at DESC, id";

db::DbResult<InventoryItem> read_inventory_row(const db::Row& row) {
  InventoryItem item;
  item.id = LUMORA_TRY(row.column_text(0));
  item.product_id = LUMORA_TRY(row.column_text(1));
  item.warehouse_code = LUMORA_TRY(row.column_text(2));
  item.on_hand = LUMORA_TRY(row.column_int(3));
  item.reserved = LUMORA_TRY(row.column_int(4));
  item.safety_stock = LUMORA_TRY(row.column_int(5));
  item.updated_at = LUMORA_TRY(row.column_text(6));
  item.available = available_stock(item.on_hand, item.reserved, item.safety_stock);
  return item;
}

}  // namespace

std::int64_t available_stock(std::int64_t on_hand, std::int64_t reserved, std::int64_t safety_stock) {
  // The table's checks keep the three counts non-negative; compute in 128
  // bits so that even extreme stored values cannot overflow.
  const __int128 difference = static_cast<__int128>(on_hand) - reserved - safety_stock;
  // On hand 10, reserved 4 and safety 3 leave 3; with 5 on hand the result would be -2 and becomes
  // 0.
  if (difference <= 0) return 0;
  // Reachable only with a negative reserved or safety count, since otherwise the difference cannot
  // exceed on_hand.
  if (difference > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(difference);
}

Result<std::vector<InventoryItem>> list_inventory(db::DbConnection& connection) {
  return db::query_rows(connection, kListInventorySql, read_inventory_row);
}

}  // namespace lumora::operations

namespace lumora {
template struct json::Codec<operations::InventoryItem>;
}  // namespace lumora
