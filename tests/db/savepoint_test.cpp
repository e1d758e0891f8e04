// Savepoints inside a transaction: a released one keeps its writes, a dropped
// one undoes only its own and leaves the transaction going.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/connection.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

using lumora::testing::column0;
using lumora::testing::TempDir;

class SavepointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database(dir_ / "store.sqlite3");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = std::move(*opened);
    ASSERT_TRUE(run_sql_batch(db_, "CREATE TABLE items (id INTEGER PRIMARY KEY);"));
  }

  void insert(int id) { ASSERT_EQ(execute_sql(db_, "INSERT INTO items (id) VALUES (?1)", {id}), 1); }

  std::vector<std::string> ids() { return column0(db_, "SELECT id FROM items ORDER BY id"); }

  TempDir dir_;
  DbConnection db_;
};

TEST_F(SavepointTest, DroppedStepIsUndoneAndTheTransactionStillCommits) {
  auto transaction = Transaction::begin(db_, Transaction::Mode::kImmediate).value();
  insert(1);
  {
    auto kept = Savepoint::begin(db_, "kept_step").value();
    insert(2);
    ASSERT_TRUE(kept.release());
    // Released once: a second release has nothing left to end.
    auto again = kept.release();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(db_error_text(again.error()), "no such savepoint");
  }
  {
    auto dropped = Savepoint::begin(db_, "dropped_step").value();
    insert(3);
    // A moved-from savepoint undoes nothing when it goes; its new owner does.
    Savepoint owner = std::move(dropped);
    insert(4);
  }
  // The transaction is still open and writable after the undone step.
  EXPECT_EQ(sqlite3_get_autocommit(db_.handle()), 0);
  insert(5);
  ASSERT_TRUE(transaction.commit());

  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "2", "5"}));
}

TEST_F(SavepointTest, DroppedStepInsideADroppedTransactionLeavesNothing) {
  {
    auto transaction = Transaction::begin(db_, Transaction::Mode::kImmediate).value();
    insert(1);
    auto kept = Savepoint::begin(db_, "kept_step").value();
    insert(2);
    ASSERT_TRUE(kept.release());
  }
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(sqlite3_get_autocommit(db_.handle()), 1);
}

}  // namespace
}  // namespace lumora::db
