/*
 * Reads sheets from `product_knowledge`, joins each to its rows in `product_knowledge_items`, and
 * holds the single-item insert and the sheet delete. A sheet read runs in two steps: one statement
 * fetches the sheet columns, then a further one per sheet fills `items`, so a record straight from
 * the row reader has none yet. A failing database call ends the function and hands its error to
 * the caller.
 */
#include "product_knowledge/product_knowledge_record.h"

#include <utility>

#include "common/json/json.h"
#include "db/row_list.h"
#include "db/row_readers.h"

namespace lumora::product_knowledge {
namespace {

// The row reader picks columns by position, so this list and the one in the next statement must
// both keep the order of its indexes 0 to 10. The trailing id settles the order of sheets that
// share an updated_at.
constexpr std::string_view kAllSheetsSql =
    "SELECT id, product_id, name, category, raw_content, structured_content_json, knowledge_version, "
    "analysis_status, human_confirmed, created_at, updated_at FROM product_knowledge ORDER BY updated_at DESC, id";
constexpr std::string_view kOneSheetSql =
    "SELECT id, product_id, name, category, raw_content, structured_content_json, knowledge_version, "
    "analysis_status, human_confirmed, created_at, updated_at FROM product_knowledge WHERE id = ?1";
constexpr std::string_view kSheetItemsSql =
    "SELECT id, knowledge_id, item_type, content, confidence, source FROM product_knowledge_items "
    "WHERE knowledge_id = ?1 ORDER BY id";
// A plain insert: the writers delete the sheet's items first and keep one
// item per id. Inside the command's savepoint a replacing insert costs more
// the more items the write has put in before it: a pasted sheet of 500,000
// lines held the write lock for minutes instead of seconds.
constexpr std::string_view kWriteItemSql =
    "INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kDeleteSheetSql = "DELETE FROM product_knowledge WHERE id = ?1";

// Looks the items up by record.id, so the id must be filled in first.
Status attach_items(db::DbConnection& connection, ProductKnowledgeRecord& record) {
  record.items = LUMORA_TRY(load_product_knowledge_items(connection, record.id));
  return {};
}

}  // namespace

ProductKnowledgeAnalysisStatus analysis_status_from_stored_text(std::string_view text) {
  if (text == "needs_review") return ProductKnowledgeAnalysisStatus::kNeedsReview;
  if (text == "confirmed") return ProductKnowledgeAnalysisStatus::kConfirmed;
  return ProductKnowledgeAnalysisStatus::kNeedsAnalysis;
}

db::DbResult<ProductKnowledgeRecord> read_product_knowledge_row(const db::Row& row) {
  ProductKnowledgeRecord record;
  record.id = LUMORA_TRY(row.column_text(0));
  record.product_id = LUMORA_TRY(row.column_text(1));
  record.name = LUMORA_TRY(row.column_text(2));
  record.category = LUMORA_TRY(row.column_text(3));
  record.raw_content = LUMORA_TRY(row.column_text(4));
  // Two failures part here: a column that cannot be read ends the function, while text that does
  // not parse becomes a default json::Value, so one odd sheet does not block the whole list.
  auto structured = json::parse(LUMORA_TRY(row.column_text(5)));
  record.structured_content = structured ? std::move(*structured) : json::Value();
  record.knowledge_version = LUMORA_TRY(row.column_int(6));
  record.status = analysis_status_from_stored_text(LUMORA_TRY(row.column_text(7)));
  // Any nonzero integer counts as confirmed, 2 as well as 1.
  record.human_confirmed = LUMORA_TRY(row.column_int(8)) != 0;
  record.created_at = LUMORA_TRY(row.column_text(9));
  record.updated_at = LUMORA_TRY(row.column_text(10));
  return record;
}

Result<std::vector<ProductKnowledgeRecord>> get_product_knowledge(db::DbConnection& connection) {
  auto records = LUMORA_TRY(db::query_rows(connection, kAllSheetsSql, read_product_knowledge_row));
  // Starts once the sheet query has returned its rows; 200 sheets cost 201 statements. One failing
  // item read fails the whole list.
  for (ProductKnowledgeRecord& record : records) LUMORA_TRY(attach_items(connection, record));
  return records;
}

Result<std::optional<ProductKnowledgeRecord>> load_product_knowledge(db::DbConnection& connection,
                                                                     std::string_view knowledge_id) {
  auto found = LUMORA_TRY(db::query_optional_row(connection, kOneSheetSql, {knowledge_id}, read_product_knowledge_row));
  if (found) LUMORA_TRY(attach_items(connection, *found));
  return found;
}

Result<std::vector<ProductKnowledgeItem>> load_product_knowledge_items(db::DbConnection& connection,
                                                                       std::string_view knowledge_id) {
  return db::query_rows(connection, kSheetItemsSql, {db::SqlValue(knowledge_id)}, read_product_knowledge_item_row);
}

Status insert_product_knowledge_item(db::DbConnection& connection, const ProductKnowledgeItem& item) {
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, kWriteItemSql,
      {item.id, item.knowledge_id, json::enum_text(item.item_type), item.content, item.confidence, item.source})));
  return {};
}

Status delete_product_knowledge_entry(db::DbConnection& connection, std::string_view knowledge_id) {
  // The count of changed rows is dropped, which is why an unknown id ends as success.
  LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kDeleteSheetSql, {knowledge_id})));
  return {};
}

}  // namespace lumora::product_knowledge

namespace lumora {
// Pairs with the extern template in the header, which keeps other sources from instantiating the
// codec themselves; without this line their references to it could stay undefined at link time.
template struct json::Codec<product_knowledge::ProductKnowledgeRecord>;
}  // namespace lumora
