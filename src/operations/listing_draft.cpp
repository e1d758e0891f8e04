/*
 * Turns rows of `listing_drafts` into ListingDraft values. Two queries, one for the whole table
 * and one for given ids, share a column list and a row mapper, so the SELECT order and the
 * mapper's column numbers have to change together. Both sort the same way, which lets
 * ListingDraftList put drafts read by id back among those from a full read.
 */
#include "operations/listing_draft.h"

#include <string_view>

#include "common/json/json.h"
#include "db/invalid_json_placeholder.h"
#include "db/row_list.h"
#include "pipeline/json_string_list.h"

namespace lumora::operations {
namespace {

#define LUMORA_LISTING_DRAFT_COLUMNS                                                                \
  "SELECT id, store_id, product_id, source_kind, source_product_name, category, target_audience, " \
  "tone, raw_input_json, title, selling_points_json, detail_description, variants_json, "         \
  "manufacturers_json, image_plan_json, generation_mode, status, review_required, "               \
  "review_reasons_json, reviewer, review_note, created_at, updated_at FROM listing_drafts "
// ListingDraftList::Order repeats this ordering in memory. Change both together, or the kept
// list's text no longer matches one written from this query.
constexpr std::string_view kQueryListingDraftsSql = LUMORA_LISTING_DRAFT_COLUMNS "ORDER BY updated_at DESC, id";
// ?1 is a JSON array of ids.
constexpr std::string_view kQueryListingDraftsOfSql =
    LUMORA_LISTING_DRAFT_COLUMNS "WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY updated_at DESC, id";
#undef LUMORA_LISTING_DRAFT_COLUMNS

}  // namespace

// Column numbers are positions in the SELECT above, from 0 to 22. A column added in the middle
// shifts all numbers after it. The first column that cannot be read ends the mapping with its
// error.
db::DbResult<ListingDraft> map_listing_draft_row(const db::Row& row) {
  using pipeline::parse_json_string_list;
  ListingDraft draft;
  draft.id = LUMORA_TRY(row.column_text(0));
  draft.store_id = LUMORA_TRY(row.column_text(1));
  draft.product_id = LUMORA_TRY(row.column_optional_text(2));
  draft.source_kind = LUMORA_TRY(row.column_text(3));
  draft.source_product_name = LUMORA_TRY(row.column_text(4));
  draft.category = LUMORA_TRY(row.column_text(5));
  draft.target_audience = LUMORA_TRY(row.column_text(6));
  draft.tone = LUMORA_TRY(row.column_text(7));
  // Only reading the column's text can fail the row here; the decoding has its own fallback value.
  draft.raw_input = db::parse_stored_json(LUMORA_TRY(row.column_text(8)));
  draft.title = LUMORA_TRY(row.column_text(9));
  draft.selling_points = parse_json_string_list(LUMORA_TRY(row.column_text(10)));
  draft.detail_description = LUMORA_TRY(row.column_text(11));
  draft.variants = db::parse_stored_json(LUMORA_TRY(row.column_text(12)));
  draft.manufacturers = parse_json_string_list(LUMORA_TRY(row.column_text(13)));
  draft.image_plan = db::parse_stored_json(LUMORA_TRY(row.column_text(14)));
  draft.generation_mode = LUMORA_TRY(row.column_text(15));
  draft.status = LUMORA_TRY(row.column_text(16));
  // Stored as an integer: 0 is false and any other number true.
  draft.review_required = LUMORA_TRY(row.column_int(17)) != 0;
  draft.review_reasons = parse_json_string_list(LUMORA_TRY(row.column_text(18)));
  draft.reviewer = LUMORA_TRY(row.column_optional_text(19));
  draft.review_note = LUMORA_TRY(row.column_optional_text(20));
  draft.created_at = LUMORA_TRY(row.column_text(21));
  draft.updated_at = LUMORA_TRY(row.column_text(22));
  return draft;
}

Result<std::vector<ListingDraft>> query_listing_drafts(db::DbConnection& connection) {
  return db::query_rows(connection, kQueryListingDraftsSql, map_listing_draft_row);
}

Result<std::vector<ListingDraft>> query_listing_drafts_of(db::DbConnection& connection,
                                                          const std::vector<std::string>& ids) {
  // The ids travel as one JSON array parameter, such as ["a","b"], so the SQL stays the same for
  // any number of them. An empty list selects nothing, and a repeated id still gives one row.
  return db::query_rows(connection, kQueryListingDraftsOfSql, {db::SqlValue(json::to_text(ids))},
                        map_listing_draft_row);
}

}  // namespace lumora::operations

namespace lumora {
template struct json::Codec<operations::ListingDraft>;
}  // namespace lumora
