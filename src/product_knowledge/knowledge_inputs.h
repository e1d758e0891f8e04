// The structured "input" arguments of the product knowledge commands: a sheet
// to analyse and a sheet's confirmed items. Each record is read from a JSON
// object by its snake_case keys (other keys, camelCase spellings included,
// are skipped) or from an array of exactly its fields in the order below.
//
// Only the JSON shape is checked here; trimming and blank checks belong to
// the storage write paths.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "product_knowledge/product_knowledge_item.h"

namespace lumora::product_knowledge {

// A sheet to analyse and store; without an id a new sheet is made.
struct ProductKnowledgeInput {
  std::optional<std::string> id;
  std::string product_id;
  std::string name;
  std::string category;
  std::string raw_content;

  friend constexpr auto json_record(const ProductKnowledgeInput*) {
    using I = ProductKnowledgeInput;
    return json::record<I>("ProductKnowledgeInput", json::field("id", &I::id),
                           json::field("product_id", &I::product_id), json::field("name", &I::name),
                           json::field("category", &I::category), json::field("raw_content", &I::raw_content));
  }
};

// One item as the seller confirms it; the type is one of the nine names.
struct ProductKnowledgeItemInput {
  std::optional<std::string> id;
  ProductKnowledgeItemType item_type = ProductKnowledgeItemType::kCustomerReply;
  std::string content;

  friend constexpr auto json_record(const ProductKnowledgeItemInput*) {
    using I = ProductKnowledgeItemInput;
    return json::record<I>("ProductKnowledgeItemInput", json::field("id", &I::id),
                           json::field("item_type", &I::item_type), json::field("content", &I::content));
  }
};

// The sheet to confirm and its full list of items as the seller left them.
struct ProductKnowledgeSaveInput {
  std::string id;
  std::vector<ProductKnowledgeItemInput> items;

  friend constexpr auto json_record(const ProductKnowledgeSaveInput*) {
    using I = ProductKnowledgeSaveInput;
    return json::record<I>("ProductKnowledgeSaveInput", json::field("id", &I::id),
                           json::field("items", &I::items));
  }
};

}  // namespace lumora::product_knowledge
