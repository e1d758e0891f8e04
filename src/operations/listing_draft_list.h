// The listing drafts of the operations snapshot kept between answers: the
// JSON text of each draft with its place in the list, and the list's text.
// Bringing it up to date reads the drafts' change feed
// (db/schema/listing_draft_changes.h) since the last time and reads again
// only the drafts it names, so a restore or a review of one draft costs that
// draft, whatever the number of drafts. The text is the same, byte for byte,
// as the snapshot's list written from `query_listing_drafts`. The list's
// text is written only when asked for, and let go when a draft changes; a
// caller that sends what changed since a change number of the feed finds
// each draft's text and the one before it in the list.
//
// Not thread-safe: the owner holds its own lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::operations {

class ListingDraftList {
 public:
  // Brings the kept drafts up to the state `connection` sees (best inside
  // one read transaction) and returns the list's JSON text. A failure leaves
  // nothing trusted: the next call reads every draft again.
  Result<const std::string*> refresh(db::DbConnection& connection);

  // The same without the list's text.
  Status update(db::DbConnection& connection);

  // The list's text as brought up to date last.
  const std::string& text();

  // The highest number of the feed the kept drafts were read through.
  std::int64_t through_change() const { return through_change_; }

  // The length of the list's text, without writing it.
  std::size_t text_size() const { return drafts_.size() + (drafts_.empty() ? 2 : 1) + json_bytes_; }

  // A kept draft: its id, its text and the id of the draft before it in the
  // list (none for the first).
  struct Placed {
    const std::string* id = nullptr;
    const std::string* after = nullptr;
    const std::string* json = nullptr;
  };
  // The kept drafts of `ids` in list order; the ids of none in `missing`.
  std::vector<Placed> placed(const std::vector<std::string>& ids, std::vector<std::string>& missing) const;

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
  std::size_t json_bytes_ = 0;  // the texts' lengths summed
  bool stale_ = true;  // `text_` lags behind `drafts_` (and is let go)
  std::string text_;
};

}  // namespace lumora::operations
