// Product knowledge sheets as stored in `product_knowledge`, each read with
// its items, and the plain reads, item write and delete of the sheet storage.
// The two write paths (analysis and confirmation) live in
// knowledge_writes.h.
//
// Stateless; every operation runs on the caller's connection and thread and
// returns the database error's text unchanged on failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/codec.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "product_knowledge/product_knowledge_item.h"

namespace lumora::product_knowledge {

enum class ProductKnowledgeAnalysisStatus : std::uint8_t {
  kNeedsAnalysis,
  kNeedsReview,
  kConfirmed,
};

// "needs_review" and "confirmed" exactly; anything else is needs_analysis.
ProductKnowledgeAnalysisStatus analysis_status_from_stored_text(std::string_view text);

// One sheet with its items (ordered by item id text).
struct ProductKnowledgeRecord {
  std::string id;
  std::string product_id;
  std::string name;
  std::string category;
  std::string raw_content;
  json::Value structured_content;  // null when the stored text is no JSON
  std::int64_t knowledge_version = 1;
  ProductKnowledgeAnalysisStatus status = ProductKnowledgeAnalysisStatus::kNeedsAnalysis;
  bool human_confirmed = false;
  std::vector<ProductKnowledgeItem> items;
  std::string created_at;
  std::string updated_at;

  friend constexpr auto json_record(const ProductKnowledgeRecord*) {
    using R = ProductKnowledgeRecord;
    return json::record<R>(
        "ProductKnowledgeRecord", json::field("id", &R::id), json::field("product_id", &R::product_id),
        json::field("name", &R::name), json::field("category", &R::category),
        json::field("raw_content", &R::raw_content), json::field("structured_content", &R::structured_content),
        json::field("knowledge_version", &R::knowledge_version), json::field("status", &R::status),
        json::field("human_confirmed", &R::human_confirmed), json::field("items", &R::items),
        json::field("created_at", &R::created_at), json::field("updated_at", &R::updated_at));
  }
};

// Maps one row of the sheet columns (id, product_id, name, category,
// raw_content, structured_content_json, knowledge_version, analysis_status,
// human_confirmed, created_at, updated_at); the items stay empty. Odd stored
// texts never fail the read; a NULL or wrongly typed column does.
db::DbResult<ProductKnowledgeRecord> read_product_knowledge_row(const db::Row& row);

// Every sheet with its items, newest updated_at first, then by id.
Result<std::vector<ProductKnowledgeRecord>> get_product_knowledge(db::DbConnection& connection);

// The sheet with its items, or none when no sheet has the id.
Result<std::optional<ProductKnowledgeRecord>> load_product_knowledge(db::DbConnection& connection,
                                                                     std::string_view knowledge_id);

// The sheet's items ordered by id text (byte order, so "-item-10" comes
// before "-item-2").
Result<std::vector<ProductKnowledgeItem>> load_product_knowledge_items(db::DbConnection& connection,
                                                                       std::string_view knowledge_id);

// Writes the item; a row with the same id already stored refuses it.
Status insert_product_knowledge_item(db::DbConnection& connection, const ProductKnowledgeItem& item);

// Deletes the sheet (its items and feedback rows go with it by cascade); no
// sheet with the id is no failure.
Status delete_product_knowledge_entry(db::DbConnection& connection, std::string_view knowledge_id);

}  // namespace lumora::product_knowledge

namespace lumora::json {
template <>
struct EnumText<product_knowledge::ProductKnowledgeAnalysisStatus> {
  static constexpr std::array<std::string_view, 3> names{"needs_analysis", "needs_review", "confirmed"};
};
}  // namespace lumora::json

// The record's codec is compiled once, in product_knowledge_record.cpp.
namespace lumora {
extern template struct json::Codec<product_knowledge::ProductKnowledgeRecord>;
}  // namespace lumora
