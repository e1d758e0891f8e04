// Typed knowledge items of a product's knowledge sheet, as stored in
// `product_knowledge_items`, and the read of the items a human confirmed for
// one product.
//
// Stateless; every read runs on the caller's connection and thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/codec.h"
#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::product_knowledge {

enum class ProductKnowledgeItemType : std::uint8_t {
  kFeature,
  kUsage,
  kSpecification,
  kSellingPoint,
  kFaq,
  kWarning,
  kAudience,
  kCustomerReply,
  kImageSuggestion,
};

// The type of a stored item_type text: one of the nine names exactly, and
// customer_reply for anything else (the empty text included), so an odd row
// never fails a read.
ProductKnowledgeItemType item_type_from_stored_text(std::string_view text);

struct ProductKnowledgeItem {
  std::string id;
  std::string knowledge_id;
  ProductKnowledgeItemType item_type = ProductKnowledgeItemType::kCustomerReply;
  std::string content;
  double confidence = 0.0;
  std::string source;

  friend constexpr auto json_record(const ProductKnowledgeItem*) {
    using I = ProductKnowledgeItem;
    return json::record<I>("ProductKnowledgeItem", json::field("id", &I::id),
                           json::field("knowledge_id", &I::knowledge_id), json::field("item_type", &I::item_type),
                           json::field("content", &I::content), json::field("confidence", &I::confidence),
                           json::field("source", &I::source));
  }
};

// Maps one row of (id, knowledge_id, item_type, content, confidence, source).
// A NULL or wrongly typed column fails; an unknown type text does not.
db::DbResult<ProductKnowledgeItem> read_product_knowledge_item_row(const db::Row& row);

// The items of every human-confirmed sheet of the product, ordered by item id
// (byte order). Fails with the database error's text.
Result<std::vector<ProductKnowledgeItem>> list_confirmed_product_knowledge_items(db::DbConnection& connection,
                                                                                 std::string_view product_id);

}  // namespace lumora::product_knowledge

namespace lumora::json {
template <>
struct EnumText<product_knowledge::ProductKnowledgeItemType> {
  static constexpr std::array<std::string_view, 9> names{
      "feature", "usage",    "specification", "selling_point",   "faq",
      "warning", "audience", "customer_reply", "image_suggestion"};
};
}  // namespace lumora::json

// The record's codec is compiled once, in product_knowledge_item.cpp.
namespace lumora {
extern template struct json::Codec<product_knowledge::ProductKnowledgeItem>;
}  // namespace lumora
