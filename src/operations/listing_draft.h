// Listing drafts as the operations view shows them, and the query that lists
// the drafts of every store.
//
// Readers only; the listing-draft and listing-image commands write the rows.
// Stored JSON that does not decode never fails a row: value columns show
// {"invalidRaw": text}, list columns the empty list. Runs on the caller's
// connection, one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::operations {

// One row of `listing_drafts`, one field per column, JSON columns decoded.
struct ListingDraft {
  std::string id;
  std::string store_id;
  std::optional<std::string> product_id;
  std::string source_kind;
  std::string source_product_name;
  std::string category;
  std::string target_audience;
  std::string tone;
  json::Value raw_input;
  std::string title;
  std::vector<std::string> selling_points;
  std::string detail_description;
  json::Value variants;
  std::vector<std::string> manufacturers;
  json::Value image_plan;
  std::string generation_mode;
  std::string status;
  bool review_required = false;
  std::vector<std::string> review_reasons;
  std::optional<std::string> reviewer;
  std::optional<std::string> review_note;
  std::string created_at;
  std::string updated_at;

  friend constexpr auto json_record(const ListingDraft*) {
    using D = ListingDraft;
    return json::record<D>(
        "ListingDraft", json::field("id", &D::id), json::field("store_id", &D::store_id),
        json::field("product_id", &D::product_id), json::field("source_kind", &D::source_kind),
        json::field("source_product_name", &D::source_product_name), json::field("category", &D::category),
        json::field("target_audience", &D::target_audience), json::field("tone", &D::tone),
        json::field("raw_input", &D::raw_input), json::field("title", &D::title),
        json::field("selling_points", &D::selling_points),
        json::field("detail_description", &D::detail_description), json::field("variants", &D::variants),
        json::field("manufacturers", &D::manufacturers), json::field("image_plan", &D::image_plan),
        json::field("generation_mode", &D::generation_mode), json::field("status", &D::status),
        json::field("review_required", &D::review_required), json::field("review_reasons", &D::review_reasons),
        json::field("reviewer", &D::reviewer), json::field("review_note", &D::review_note),
        json::field("created_at", &D::created_at), json::field("updated_at", &D::updated_at));
  }
};

// Maps one row of the 23 columns of `listing_drafts` in table order. A NULL
// or wrongly typed column fails.
db::DbResult<ListingDraft> map_listing_draft_row(const db::Row& row);

// Every draft of every store, most recently updated first (ties by id).
Result<std::vector<ListingDraft>> query_listing_drafts(db::DbConnection& connection);

// The drafts of `ids` that exist, in the same order.
Result<std::vector<ListingDraft>> query_listing_drafts_of(db::DbConnection& connection,
                                                          const std::vector<std::string>& ids);

}  // namespace lumora::operations

// The record's codec is compiled once, in listing_draft.cpp.
namespace lumora {
extern template struct json::Codec<operations::ListingDraft>;
}  // namespace lumora
