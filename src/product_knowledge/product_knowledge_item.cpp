/*
 * Reads stored knowledge items into typed records: the query for confirmed items hands each row to
 * the row reader, which takes columns by position and maps the type text leniently.
 */
#include "product_knowledge/product_knowledge_item.h"

#include "db/row_list.h"

namespace lumora::product_knowledge {
namespace {

// Confirmation is a flag of the sheet, not of an item, hence the join. Ids sort as text, so
// "s-item-10" comes before "s-item-2".
constexpr std::string_view kConfirmedItemsSql =
    "SELECT i.id, i.knowledge_id, i.item_type, i.content, i.confidence, i.source\n"
    "FROM product_knowledge_items i\n"
    "JOIN product_knowledge k ON k.id = i.knowledge_id\n"
    "WHERE k.product_id = ?1 AND k.human_confirmed = 1\n"
    "ORDER BY i.id";

}  // namespace

ProductKnowledgeItemType item_type_from_stored_text(std::string_view text) {
  return json::enum_from_text<ProductKnowledgeItemType>(text).value_or(ProductKnowledgeItemType::kCustomerReply);
}

db::DbResult<ProductKnowledgeItem> read_product_knowledge_item_row(const db::Row& row) {
  ProductKnowledgeItem item;
  // Indexes follow the SELECT list above; swapping two text columns there would mix up fields
  // without an error.
  item.id = LUMORA_TRY(row.column_text(0));
  item.knowledge_id = LUMORA_TRY(row.column_text(1));
  item.item_type = item_type_from_stored_text(LUMORA_TRY(row.column_text(2)));
  item.content = LUMORA_TRY(row.column_text(3));
  item.confidence = LUMORA_TRY(row.column_double(4));
  item.source = LUMORA_TRY(row.column_text(5));
  return item;
}

Result<std::vector<ProductKnowledgeItem>> list_confirmed_product_knowledge_items(db::DbConnection& connection,
                                                                                 std::string_view product_id) {
  return db::query_rows(connection, kConfirmedItemsSql, {db::SqlValue(product_id)}, read_product_knowledge_item_row);
}

}  // namespace lumora::product_knowledge

namespace lumora {
// Pairs with the header's extern template; without it, users of the codec would fail to link.
template struct json::Codec<product_knowledge::ProductKnowledgeItem>;
}  // namespace lumora
