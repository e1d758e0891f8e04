// A connection's kept counter reading stands while only its own writes of
// other rows happened, and falls when another connection committed, when the
// connection itself moved one of the rows it was read from (through a
// table's trigger as well), or inserted or deleted a counter row; a moved
// connection keeps watching.
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/counter_watch.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

// One store and one rule are enough, but they must exist: an UPDATE that matches no row fires no
// row trigger and would move no counter.
constexpr std::string_view kRows = R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', '美团', '药店', 't0', 't0');
INSERT INTO rules (id, name, match_type, pattern, response, created_at, updated_at)
  VALUES ('r1', '退货', 'CONTAINS', '退货', '支持', 't0', 't0');
)sql";

class CounterWatchTest : public ::testing::Test {
 protected:
  // The helpers can fail inside a function of their own, which does not end this one, so each call
  // is wrapped to stop the set-up.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir_ / "kestrelon.sqlite3", connection_));
    ASSERT_NO_FATAL_FAILURE(testing::exec(connection_, kRows));
  }

  // Keeps the "rules.definition" and "stores" counters as read now.
  void keep_reading(DbConnection& connection) {
    // The version is read before the counters. If another connection commits in between, the
    // reading is kept under the older version and falls at the next check; the other order could
    // keep old counters under a new version.
    auto version = data_version(connection);
    ASSERT_TRUE(version);
    CounterWatch::Reading reading;
    std::vector<std::int64_t> rowids;
    for (std::string_view name : {std::string_view("rules.definition"), std::string_view("stores")}) {
      // The rowid is fetched with the revision because keep takes both: the values to hold and the
      // rows whose change must end them.
      auto row = query_single_row(
          connection, "SELECT revision, rowid FROM snapshot_revisions WHERE name = ?1", {SqlValue(name)},
          [](const Row& r) -> DbResult<std::pair<std::int64_t, std::int64_t>> {
            return std::pair(LUMORA_TRY(r.column_int(0)), LUMORA_TRY(r.column_int(1)));
          });
      ASSERT_TRUE(row);
      reading.emplace_back(name, row->first);
      rowids.push_back(row->second);
    }
    counter_watch(connection).keep(*version, std::move(reading), std::move(rowids));
  }

  // The version is read again at each check and handed to the watch; a null answer means the
  // reading has fallen.
  bool held(DbConnection& connection) {
    auto version = data_version(connection);
    EXPECT_TRUE(version);
    return version && counter_watch(connection).held(*version) != nullptr;
  }

  testing::TempDir dir_;
  DbConnection connection_;
};

TEST_F(CounterWatchTest, TheReadingStandsUntilSomethingCouldHaveMovedItsRows) {
  struct Case {
    std::string_view what;
    bool on_other_connection;
    std::string_view sql;
    bool still_held;
  };
  // The watch may drop a reading too early but must not keep one too long. That is why a rolled
  // back change, an inserted row and a deleted unwatched row end it, although the two watched
  // values are the same afterwards.
  const Case cases[] = {
      {"own write moving an unwatched counter", false,
       "INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) "
       "VALUES ('c1', 's1', '张三', 't0', 't0')", true},
      {"own rule hit count, which leaves the definition's counter", false,
       "UPDATE rules SET hit_count = hit_count + 1", true},
      {"own read", false, "SELECT COUNT(*) FROM rules", true},
      {"own rule change, its trigger moving a watched counter", false,
       "UPDATE rules SET response = '七天无理由'", false},
      {"own change rolled back", false, "BEGIN; UPDATE stores SET name = '新店'; ROLLBACK;", false},
      {"own counter row inserted", false, "INSERT INTO snapshot_revisions (name, revision) VALUES ('x', 0)", false},
      {"own unwatched counter row deleted", false, "DELETE FROM snapshot_revisions WHERE name = 'inventory'", false},
      {"another connection's write of an unwatched table", true,
       "INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) "
       "VALUES ('c2', 's1', '李四', 't0', 't0')", false},
  };
  DbConnection other = testing::open_file(dir_ / "kestrelon.sqlite3");
  // The cases share one database and their effects add up, so each keeps a new reading and
  // confirms that it holds before running its statement.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(keep_reading(connection_));
    ASSERT_TRUE(held(connection_));
    auto done = run_sql_batch(c.on_other_connection ? other : connection_, c.sql);
    ASSERT_TRUE(done) << db_error_text(done.error());
    EXPECT_EQ(held(connection_), c.still_held);
  }
}

TEST_F(CounterWatchTest, AMovedConnectionKeepsWatchingItsOwnWrites) {
  ASSERT_NO_FATAL_FAILURE(keep_reading(connection_));
  // The reading was kept before the move and the write comes after it, so both the kept state and
  // the tracking of writes have to follow the connection to its new object.
  DbConnection moved = std::move(connection_);
  ASSERT_TRUE(held(moved));
  ASSERT_TRUE(run_sql_batch(moved, "UPDATE stores SET name = '新店'"));
  EXPECT_FALSE(held(moved));
}

}  // namespace
}  // namespace lumora::db
