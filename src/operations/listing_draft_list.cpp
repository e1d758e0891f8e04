/*
 * Keeps the JSON text of each draft in a map sorted in list order, and joins the texts into one
 * array on demand. An update compares the change feed with the number last read, then replaces
 * either the named drafts or all of them. `updated_at_` holds the half of the map key that an id
 * alone doesn't give, so the two maps must change together, and `json_bytes_` with them.
 */
#include "operations/listing_draft_list.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/json/json.h"
#include "db/row_list.h"
#include "operations/listing_draft.h"

namespace lumora::operations {
namespace {

// MAX over an empty feed is NULL, which COALESCE turns into the integer 0.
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
  LUMORA_TRY(update(connection));
  // Points at the member `text_`, whose content goes when a later update finds a change.
  return &text();
}

Status ListingDraftList::update(db::DbConnection& connection) {
  auto done = refresh_kept(connection);
  if (!done) held_ = false;
  return done;
}

const std::string& ListingDraftList::text() {
  if (stale_) {
    // The length is known beforehand: texts of 10 and 20 bytes need 30, plus two brackets and one
    // comma, 33 in all.
    text_.reserve(text_size());
    text_.clear();
    text_.push_back('[');
    for (const auto& [place, json] : drafts_) {
      if (text_.size() > 1) text_.push_back(',');
      text_ += json;
    }
    text_.push_back(']');
    stale_ = false;
  }
  return text_;
}

// The pointers handed out lead into `drafts_` and last until an update replaces those drafts. An
// id given twice appears twice, and `missing` is added to, not cleared.
std::vector<ListingDraftList::Placed> ListingDraftList::placed(const std::vector<std::string>& ids,
                                                               std::vector<std::string>& missing) const {
  std::vector<std::map<Place, std::string, Order>::const_iterator> found;
  for (const auto& id : ids) {
    auto kept = updated_at_.find(id);
    auto at = kept == updated_at_.end() ? drafts_.end() : drafts_.find(Place(kept->second, id));
    if (at == drafts_.end()) {
      missing.push_back(id);
    } else {
      found.push_back(at);
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return Order()(a->first, b->first); });
  std::vector<Placed> out;
  out.reserve(found.size());
  for (const auto& at : found) {
    // The neighbour comes from the whole list, not from the ids asked for.
    out.push_back({.id = &at->first.second,
                   .after = at == drafts_.begin() ? nullptr : &std::prev(at)->first.second,
                   .json = &at->second});
  }
  return out;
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
  // The whole text is written again when asked for: its memory goes now.
  std::string().swap(text_);
  // With 10 drafts kept, 5 changes are read by id (10 > 10 is false), while 6 lead to a full read.
  if (whole) {
    fresh = LUMORA_TRY(query_listing_drafts(connection));
    drafts_.clear();
    updated_at_.clear();
    json_bytes_ = 0;
  } else {
    fresh = LUMORA_TRY(query_listing_drafts_of(connection, ids));
    // The old entries go first, because a changed `updated_at` moves a draft to another key and a
    // deleted draft doesn't come back in `fresh`. New drafts and repeated ids have no entry left
    // to remove.
    for (const auto& id : ids) {
      auto kept = updated_at_.find(id);
      if (kept == updated_at_.end()) continue;
      if (auto at = drafts_.find(Place(kept->second, id)); at != drafts_.end()) {
        json_bytes_ -= at->second.size();
        drafts_.erase(at);
      }
      updated_at_.erase(kept);
    }
  }
  for (const auto& draft : fresh) {
    std::string json;
    json::Codec<ListingDraft>::write(json, draft);
    json_bytes_ += json.size();
    updated_at_.insert_or_assign(draft.id, draft.updated_at);
    auto [at, added] = drafts_.try_emplace(Place(draft.updated_at, draft.id));
    // When the place was already taken, its old text is about to be overwritten, so its length
    // leaves the sum.
    if (!added) json_bytes_ -= at->second.size();
    at->second = std::move(json);
  }
  through_change_ = *latest;
  held_ = true;
  return {};
}

}  // namespace lumora::operations
