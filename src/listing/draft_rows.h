// Single-row reads of one listing draft, and of one recognition-cache entry:
// a fixed statement, the key as the one parameter, at most one row, every
// column as text in the statement's order. Each command reads only the
// columns it uses and says itself what a missing draft means; the no-row
// texts of the commands are here too. A column that is not text (NULL, a
// number, a blob) fails the read with the database layer's text.
//
// Runs on the caller's connection, inside whatever transaction it holds.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::listing {

template <std::size_t N>
using RowTexts = std::array<std::string, N>;

// No-row texts: "商品草稿 {} 不存在", "商品草稿不存在" and, for the review,
// "商品内容草稿 {} 不存在".
std::string draft_missing_text(std::string_view draft_id);
inline constexpr std::string_view kDraftMissingPlain = "商品草稿不存在";
std::string reviewed_draft_missing_text(std::string_view draft_id);

// source_product_name, raw_input_json, image_plan_json, status,
// generation_mode, review_reasons_json
Result<std::optional<RowTexts<6>>> read_listing_image_stage_row(db::DbConnection& connection, std::string_view id);
// source_product_name, image_plan_json, raw_input_json, generation_mode,
// review_reasons_json
Result<std::optional<RowTexts<5>>> read_listing_adjust_row(db::DbConnection& connection, std::string_view id);
// image_plan_json, raw_input_json, generation_mode, review_reasons_json
Result<std::optional<RowTexts<4>>> read_listing_retry_row(db::DbConnection& connection, std::string_view id);
// source_product_name, raw_input_json, image_plan_json, review_reasons_json
Result<std::optional<RowTexts<4>>> read_listing_research_row(db::DbConnection& connection, std::string_view id);
// raw_input_json, image_plan_json, review_reasons_json
Result<std::optional<RowTexts<3>>> read_listing_reference_row(db::DbConnection& connection, std::string_view id);
// raw_input_json, image_plan_json, status
Result<std::optional<RowTexts<3>>> read_listing_sample_row(db::DbConnection& connection, std::string_view id);
// status, raw_input_json
Result<std::optional<RowTexts<2>>> read_listing_review_row(db::DbConnection& connection, std::string_view id);
// image_plan_json
Result<std::optional<RowTexts<1>>> read_listing_image_plan_row(db::DbConnection& connection, std::string_view id);
// raw_input_json
Result<std::optional<RowTexts<1>>> read_listing_raw_input_row(db::DbConnection& connection, std::string_view id);
// recognition_json, identity_discovery_json, by cache key
Result<std::optional<RowTexts<2>>> read_recognition_cache_row(db::DbConnection& connection, std::string_view key);

// The stored raw input of a draft, or nothing when the draft is missing or
// the read fails for any reason (the failure is not reported).
std::optional<std::string> read_draft_raw_input(db::DbConnection& connection, std::string_view draft_id);

}  // namespace lumora::listing
