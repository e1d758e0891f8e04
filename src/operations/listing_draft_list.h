// The listing drafts of the operations snapshot kept between answers: the
// JSON text of each draft with its place in the list, and the list's text.
// Bringing it up to date reads the drafts' change feed
// (db/schema/listing_draft_changes.h) since the last time and reads again
// only the drafts it names, so a restore or a review of one draft costs that
// draft, whatever the number of drafts. The text is the same, byte for byte,
// as the snapshot's list written from `query_listing_drafts`.
//
// Not thread-safe: the owner holds its own lock around every call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::operations {

class ListingDraftList {
 public:
  // Brings the kept drafts up to the state `connection` sees (best inside
  // one read transaction) and returns the list's JSON text. A failure leaves
  // nothing trusted: the next call reads every draft again.
  Result<const std::string*> refresh(db::DbConnection& connection);

 private:
  // Most recently updated first, then by id: the list read's own order.
  using Place = std::pair<std::string, std::string>;  // updated_at, id
  struct Order {
    bool operator()(const Place& a, const Place& b) const {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
  };

  Status refresh_kept(db::DbConnection& connection);

  bool held_ = false;
  std::int64_t through_change_ = 0;  // the highest change number read
  std::unordered_map<std::string, std::string> updated_at_;  // by id, the place's first half
  std::map<Place, std::string, Order> drafts_;  // each draft's JSON text
  bool stale_ = true;  // `text_` lags behind `drafts_`
  std::string text_;
};

}  // namespace lumora::operations
