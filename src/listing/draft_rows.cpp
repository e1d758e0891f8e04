/*
 * Fetches text columns of a single row through fixed statements, with one shared template doing
 * the work. Each public reader supplies its SQL and a column count, and the template binds the key
 * and copies the columns by position. Results have three outcomes: an error, an empty optional for
 * no row, or the filled array. Callers therefore test the result first and the optional second
 * before indexing.
 */
#include "listing/draft_rows.h"

#include "db/row_readers.h"

namespace lumora::listing {
namespace {

// N must equal the number of columns in the SELECT, since the loop asks for columns 0 to N-1 and
// nothing else ties the two together. When a column read fails, LUMORA_TRY leaves the lambda with
// that error, so a partly filled array is never returned.
template <std::size_t N>
Result<std::optional<RowTexts<N>>> read_texts(db::DbConnection& connection, std::string_view sql,
                                              std::string_view key) {
  return db::query_optional_row(connection, sql, {key}, [](const db::Row& row) -> db::DbResult<RowTexts<N>> {
    RowTexts<N> texts;
    for (std::size_t column = 0; column < N; ++column) {
      texts[column] = LUMORA_TRY(row.column_text(static_cast<int>(column)));
    }
    return texts;
  });
}

}  // namespace

std::string draft_missing_text(std::string_view draft_id) {
  return "商品草稿 " + std::string(draft_id) + " 不存在";
}

std::string reviewed_draft_missing_text(std::string_view draft_id) {
  return "商品内容草稿 " + std::string(draft_id) + " 不存在";
}

Result<std::optional<RowTexts<6>>> read_listing_image_stage_row(db::DbConnection& connection, std::string_view id) {
  return read_texts<6>(connection,
                       "SELECT source_product_name, raw_input_json, image_plan_json, status, generation_mode, "
                       "review_reasons_json FROM listing_drafts WHERE id = ?1",
                       id);
}

// Here image_plan_json is at index 1 and raw_input_json at index 2, the reverse of the image stage
// row.
Result<std::optional<RowTexts<5>>> read_listing_adjust_row(db::DbConnection& connection, std::string_view id) {
  return read_texts<5>(connection,
                       "SELECT source_product_name, image_plan_json, raw_input_json, generation_mode, "
                       "review_reasons_json FROM listing_drafts WHERE id = ?1",
                       id);
}

Result<std::optional<RowTexts<4>>> read_listing_retry_row(db::DbConnection& connection, std::string_view id) {
  return read_texts<4>(connection,
                       "SELECT image_plan_json, raw_input_json, generation_mode, review_reasons_json FROM "
                       "listing_drafts WHERE id = ?1",
                       id);
}

// This has the same return type as the retry row but another order: index 0 is source_product_name
// here and image_plan_json there. The compiler can't catch a mix-up, so change the SELECT and the
// callers' indexes together.
Result<std::optional<RowTexts<4>>> read_listing_research_row(db::DbConnection& connection, std::string_view id) {
  return read_texts<4>(connection,
                       "SELECT source_product_name, raw_input_json, image_plan_json, review_reasons_json FROM "
                       "listing_drafts WHERE id = ?1",
                       id);
}

Result<std::optional<RowTexts<3>>> read_listing_reference_row(db::DbConnection& connection, std::string_view id) {
  return read_texts<3>(
      connection, "SELECT raw_input_json, image_plan_json, review_reasons_json FROM listing_drafts WHERE id = ?1", id);
}

Result<std::optional<RowTexts<3>>> read_listing_sample_row(db::DbConnection& connection, std::string_view id) {
  return read_texts<3>(connection, "SELECT raw_input_json, image_plan_json, status FROM listing_drafts WHERE id = ?1",
                       id);
}

Result<std::optional<RowTexts<2>>> read_listing_review_row(db::DbConnection& connection, std::string_view id) {
  return read_texts<2>(connection, "SELECT status, raw_input_json FROM listing_drafts WHERE id = ?1", id);
}

Result<std::optional<RowTexts<1>>> read_listing_image_plan_row(db::DbConnection& connection, std::string_view id) {
  return read_texts<1>(connection, "SELECT image_plan_json FROM listing_drafts WHERE id = ?1", id);
}

Result<std::optional<RowTexts<1>>> read_listing_raw_input_row(db::DbConnection& connection, std::string_view id) {
  return read_texts<1>(connection, "SELECT raw_input_json FROM listing_drafts WHERE id = ?1", id);
}

// The one reader here that queries listing_recognition_cache, so its key is a cache key and not a
// draft id.
Result<std::optional<RowTexts<2>>> read_recognition_cache_row(db::DbConnection& connection, std::string_view key) {
  return read_texts<2>(connection,
                       "SELECT recognition_json, identity_discovery_json FROM listing_recognition_cache WHERE "
                       "cache_key = ?1",
                       key);
}

std::optional<std::string> read_draft_raw_input(db::DbConnection& connection, std::string_view draft_id) {
  auto row = read_listing_raw_input_row(connection, draft_id);
  // The first test covers a failed read and the second a missing row; both end as nullopt, so a
  // caller that must tell them apart needs read_listing_raw_input_row.
  if (!row || !*row) return std::nullopt;
  // The row is local, so its only string is moved out instead of copied.
  return std::move((**row)[0]);
}

}  // namespace lumora::listing
