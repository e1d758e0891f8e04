/*
 * Reads rows of the knowledge table into KnowledgeEntry records. The statements share one column
 * list and differ in their filter; each load function passes its statement and map_knowledge_row
 * to db::query_rows. The mapper fetches columns by position, so the column list and the mapper's
 * indexes must change together.
 */
#include "pipeline/knowledge_entry.h"

#include "db/row_list.h"
#include "pipeline/json_string_list.h"

namespace lumora::pipeline {
namespace {

// Positions run from 0 (id) to 16 (updated_at). The space after "knowledge" keeps the table name
// apart from the clause each statement appends.
#define LUMORA_KNOWLEDGE_COLUMNS                                                              \
  "SELECT id, store_id, knowledge_type, product_id, product_title, title, category, question, " \
  "answer, guidance, source_message_id, incorrect_reply, keywords_json, approved, "             \
  "applies_to_all_stores, store_ids_json, updated_at FROM knowledge "

constexpr std::string_view kAllKnowledgeSql =
    LUMORA_KNOWLEDGE_COLUMNS "ORDER BY updated_at DESC";

constexpr std::string_view kEnabledApprovedKnowledgeSql =
    LUMORA_KNOWLEDGE_COLUMNS "WHERE enabled = 1 AND approved = 1 ORDER BY updated_at DESC";

// A store_ids_json that is not valid JSON, or not an array, lists no store;
// only text elements count, as the row reader sees them.
constexpr std::string_view kStoreKnowledgeSql =
    LUMORA_KNOWLEDGE_COLUMNS
    "WHERE enabled = 1 AND approved = 1 AND (applies_to_all_stores = 1 OR store_id = ?1 OR EXISTS ("
    "SELECT 1 FROM json_each(CASE WHEN json_valid(knowledge.store_ids_json) "
    "AND json_type(knowledge.store_ids_json) = 'array' THEN knowledge.store_ids_json ELSE '[]' END) "
    "AS listed WHERE listed.type = 'text' AND listed.value = ?1)) "
    "ORDER BY updated_at DESC";

#undef LUMORA_KNOWLEDGE_COLUMNS

}  // namespace

std::string knowledge_keywords_text(std::string_view keywords_json) {
  auto keywords = read_json_string_list(keywords_json);
  // Text that does not read as a list is taken as the keywords text itself: red,blue stays
  // red,blue, and ["red","blue"] comes out the same.
  if (!keywords) return std::string(keywords_json);
  std::string joined;
  for (std::size_t i = 0; i < keywords->size(); ++i) {
    if (i > 0) joined += ',';
    joined += (*keywords)[i];
  }
  return joined;
}

db::DbResult<KnowledgeEntry> map_knowledge_row(const db::Row& row) {
  KnowledgeEntry entry;
  entry.store_ids = parse_json_string_list(LUMORA_TRY(row.column_text(15)));
  entry.store_id = LUMORA_TRY(row.column_text(1));
  // Needs store_id read first. An empty list with store_id "s1" becomes ["s1"], even in an entry
  // that applies to all stores.
  if (entry.store_ids.empty() && !entry.store_id.empty()) entry.store_ids.push_back(entry.store_id);
  entry.keywords = knowledge_keywords_text(LUMORA_TRY(row.column_text(12)));
  entry.id = LUMORA_TRY(row.column_text(0));
  entry.knowledge_type = LUMORA_TRY(row.column_text(2));
  entry.product_id = LUMORA_TRY(row.column_text(3));
  entry.product_title = LUMORA_TRY(row.column_text(4));
  entry.title = LUMORA_TRY(row.column_text(5));
  entry.category = LUMORA_TRY(row.column_text(6));
  entry.question = LUMORA_TRY(row.column_text(7));
  entry.answer = LUMORA_TRY(row.column_text(8));
  entry.guidance = LUMORA_TRY(row.column_text(9));
  entry.source_message_id = LUMORA_TRY(row.column_text(10));
  entry.incorrect_reply = LUMORA_TRY(row.column_text(11));
  entry.updated_at = LUMORA_TRY(row.column_text(16));
  // Any nonzero integer reads as true here, while the SQL filters match exactly 1.
  entry.approved = LUMORA_TRY(row.column_int(13)) != 0;
  entry.applies_to_all_stores = LUMORA_TRY(row.column_int(14)) != 0;
  return entry;
}

Result<std::vector<KnowledgeEntry>> load_knowledge(db::DbConnection& connection) {
  return db::query_rows(connection, kAllKnowledgeSql, map_knowledge_row);
}

Result<std::vector<KnowledgeEntry>> load_enabled_approved_knowledge(db::DbConnection& connection) {
  return db::query_rows(connection, kEnabledApprovedKnowledgeSql, map_knowledge_row);
}

Result<std::vector<KnowledgeEntry>> load_store_knowledge(db::DbConnection& connection,
                                                         std::string_view store_id) {
  // The one bound value fills both uses of ?1: the owner test and the search of the listed stores.
  return db::query_rows(connection, kStoreKnowledgeSql, {db::SqlValue(store_id)}, map_knowledge_row);
}

}  // namespace lumora::pipeline

namespace lumora {
// Supplies the definition that the header's extern template promises; without it, code that uses
// the codec would fail to link.
template struct json::Codec<pipeline::KnowledgeEntry>;
}  // namespace lumora
