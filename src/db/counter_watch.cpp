/*
 * Tracks with one flag whether a kept reading still stands: keep sets it, a change to a relevant
 * counter row clears it until the next keep, and held also compares the data version.
 */
#include "db/counter_watch.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace lumora::db {

const CounterWatch::Reading* CounterWatch::held(std::int64_t data_version) const {
  return held_ && data_version == data_version_ ? &reading_ : nullptr;
}

void CounterWatch::keep(std::int64_t data_version, Reading reading, std::vector<std::int64_t> rowids) {
  data_version_ = data_version;
  reading_ = std::move(reading);
  rowids_ = std::move(rowids);
  held_ = true;
}

void CounterWatch::on_row_change(void* context, int operation, const char* database, const char* table,
                                 long long rowid) {
  auto* watch = static_cast<CounterWatch*>(context);
  if (!watch->held_ || std::strcmp(table, "snapshot_revisions") != 0 || std::strcmp(database, "main") != 0) return;
  // With a reading taken from rows 1 and 2, an update of row 7 leaves it standing, but inserting
  // or deleting row 7 drops it.
  if (operation != SQLITE_UPDATE || std::ranges::find(watch->rowids_, rowid) != watch->rowids_.end()) {
    watch->held_ = false;
  }
}

DbResult<std::int64_t> data_version(DbConnection& connection) {
  return query_single_row(connection, "PRAGMA data_version", {}, int_column0);
}

}  // namespace lumora::db
