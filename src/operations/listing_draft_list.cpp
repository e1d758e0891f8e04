#include "operations/listing_draft_list.h"

#include <algorithm>
#include <vector>

#include "common/json/json.h"
#include "db/row_list.h"
#include "operations/listing_draft.h"

namespace lumora::operations {
namespace {

constexpr std::string_view kLatestChangeSql = "SELECT COALESCE(MAX(change), 0) FROM listing_draft_changes";
// A draft written without an id marks a NULL key, which names nothing to list.
constexpr std::string_view kChangedDraftsSql =
    "SELECT draft_id, change FROM listing_draft_changes WHERE change > ?1 AND draft_id IS NOT NULL";

db::DbResult<std::pair<std::string, std::int64_t>> read_change_row(const db::Row& row) {
  auto id = LUMORA_TRY(row.column_text(0));
  auto change = LUMORA_TRY(row.column_int(1));
  return std::pair(std::move(id), change);
}

}  // namespace

Result<const std::string*> ListingDraftList::refresh(db::DbConnection& connection) {
  if (auto done = refresh_kept(connection); !done) {
    held_ = false;
    return std::unexpected(done.error());
  }
  if (stale_) {
    text_.clear();
    text_.push_back('[');
    for (const auto& [place, json] : drafts_) {
      if (text_.size() > 1) text_.push_back(',');
      text_ += json;
    }
    text_.push_back(']');
    stale_ = false;
  }
  return &text_;
}

// The change number is read before the rows: a draft written in between has
// a higher one and is read again next time.
Status ListingDraftList::refresh_kept(db::DbConnection& connection) {
  auto latest = db::query_single_row(connection, kLatestChangeSql, {}, db::int_column0);
  if (!latest) return fail(db::db_error_text(latest.error()));
  if (held_ && *latest == through_change_) return {};

  std::vector<ListingDraft> fresh;
  // A feed that went back (the file was replaced) is read as new.
  bool whole = !held_ || *latest < through_change_;
  std::vector<std::string> ids;
  if (!whole) {
    auto changes = LUMORA_TRY(
        db::query_rows(connection, kChangedDraftsSql, {db::SqlValue(through_change_)}, read_change_row));
    // When most drafts changed, one read of them all is cheaper.
    whole = changes.size() * 2 > drafts_.size();
    for (auto& [id, change] : changes) ids.push_back(std::move(id));
  }
  held_ = false;
  stale_ = true;
  if (whole) {
    fresh = LUMORA_TRY(query_listing_drafts(connection));
    drafts_.clear();
    updated_at_.clear();
  } else {
    fresh = LUMORA_TRY(query_listing_drafts_of(connection, ids));
    for (const auto& id : ids) {
      auto kept = updated_at_.find(id);
      if (kept == updated_at_.end()) continue;
      drafts_.erase(Place(kept->second, id));
      updated_at_.erase(kept);
    }
  }
  for (const auto& draft : fresh) {
    std::string json;
    json::Codec<ListingDraft>::write(json, draft);
    updated_at_.insert_or_assign(draft.id, draft.updated_at);
    drafts_.insert_or_assign(Place(draft.updated_at, draft.id), std::move(json));
  }
  through_change_ = *latest;
  held_ = true;
  return {};
}

}  // namespace lumora::operations
