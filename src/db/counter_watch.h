// A connection's kept reading of change counters (db/schema/snapshot_revisions.h),
// and whether it still holds without reading the counters again: it does
// while no other connection or process has committed since it was read
// (PRAGMA data_version, which a connection's own commits do not move) and
// this connection itself has written none of the rows it was read from. The
// connection sees its own row changes through SQLite's update hook, those
// its triggers make included; a row of the counters inserted or deleted
// drops the reading whichever it was, and so does a change later rolled
// back. The hook is the connection's only one: nothing else sets one.
//
// One per connection (counter_watch()), used by the thread that holds the
// connection.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace lumora::db {

class CounterWatch {
 public:
  // Counters by name, in the order they were read; the names view constant
  // texts of the reader's own.
  using Reading = std::vector<std::pair<std::string_view, std::int64_t>>;

  CounterWatch() = default;
  CounterWatch(const CounterWatch&) = delete;
  CounterWatch& operator=(const CounterWatch&) = delete;

  // The reading kept, when nothing moved its rows since it was read and
  // `data_version` is the one it was read at; none otherwise.
  const Reading* held(std::int64_t data_version) const;
  // Keeps `reading`, read from the counter rows `rowids` at `data_version`
  // (read before the counters, so that a commit landing between the two
  // reads as a change at the next look).
  void keep(std::int64_t data_version, Reading reading, std::vector<std::int64_t> rowids);
  // The data version the reading was kept at: after a look that found it
  // held, or kept a new one, the version that look read.
  std::int64_t kept_at() const { return data_version_; }

  // For SQLite's update hook; `context` is the watch.
  static void on_row_change(void* context, int operation, const char* database, const char* table,
                            long long rowid);

 private:
  bool held_ = false;
  std::int64_t data_version_ = 0;
  Reading reading_;
  std::vector<std::int64_t> rowids_;
};

// The watch of an open connection; it watches the connection's own writes
// from this first call on.
CounterWatch& counter_watch(DbConnection& connection);

// PRAGMA data_version of the connection's main database: moves when another
// connection committed since this one last looked. Outside a transaction it
// opens a read transaction of its own for the one statement.
DbResult<std::int64_t> data_version(DbConnection& connection);

}  // namespace lumora::db
