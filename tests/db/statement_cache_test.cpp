// The connection's cache of prepared statements: a text run again reuses its
// statement with fresh bindings, a statement in use is never handed out
// twice, a dropped statement holds no read snapshot or lock, the schema may
// change under a cached statement, and a statement that outlives its
// connection still closes cleanly.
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

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open();
    ASSERT_TRUE(run_sql_batch(db_, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT);"
                                   "INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'c');"));
  }

  DbConnection open() {
    auto opened = open_database(dir_ / "store.sqlite3");
    EXPECT_TRUE(opened.has_value()) << opened.error();
    return opened ? std::move(*opened) : DbConnection();
  }

  lumora::testing::TempDir dir_;
  DbConnection db_;
};

constexpr std::string_view kNameById = "SELECT name FROM items WHERE id = ?1";

TEST_F(StatementCacheTest, ARepeatedTextReusesItsStatementWithFreshBindings) {
  sqlite3_stmt* first_handle = nullptr;
  {
    auto statement = prepare_statement(db_, kNameById);
    ASSERT_TRUE(statement);
    first_handle = sqlite3_next_stmt(db_.handle(), nullptr);
    ASSERT_TRUE(statement->bind(std::vector<SqlValue>{SqlValue(1)}));
    ASSERT_TRUE(*statement->step());
    EXPECT_EQ(*statement->column_text(0), "a");
  }
  for (const auto& [id, name] : std::vector<std::pair<int, std::string>>{{2, "b"}, {3, "c"}}) {
    EXPECT_EQ(*query_single_row(db_, kNameById, {SqlValue(id)}, text_column0), name);
  }
  EXPECT_EQ(sqlite3_next_stmt(db_.handle(), nullptr), first_handle);
  // A cached statement starts unbound: a missing binding reads as NULL, never the old value.
  auto unbound = prepare_statement(db_, kNameById);
  ASSERT_TRUE(unbound);
  EXPECT_FALSE(*unbound->step());
}

TEST_F(StatementCacheTest, TwoLiveUsesOfOneTextGetTheirOwnStatements) {
  auto outer = prepare_statement(db_, "SELECT id FROM items ORDER BY id");
  ASSERT_TRUE(outer);
  std::vector<std::string> pairs;
  while (*outer->step()) {
    auto inner = prepare_statement(db_, "SELECT id FROM items ORDER BY id");
    ASSERT_TRUE(inner);
    ASSERT_TRUE(*inner->step());
    pairs.push_back(std::to_string(*outer->column_int(0)) + ":" + std::to_string(*inner->column_int(0)));
  }
  EXPECT_EQ(pairs, (std::vector<std::string>{"1:1", "2:1", "3:1"}));
}

TEST_F(StatementCacheTest, ADroppedStatementHoldsNoSnapshotOrLock) {
  DbConnection other = open();
  {
    // Stepped once and dropped half-way: a finished use must not pin the read.
    auto reading = prepare_statement(db_, "SELECT id FROM items ORDER BY id");
    ASSERT_TRUE(reading);
    ASSERT_TRUE(*reading->step());
  }
  ASSERT_TRUE(execute_sql(other, "INSERT INTO items VALUES (4, 'd')", std::initializer_list<SqlValue>{}));
  EXPECT_EQ(column0(db_, "SELECT COUNT(*) FROM items"), std::vector<std::string>{"4"});
  // A checkpoint that needs every reader gone completes.
  auto checkpoint = query_single_row(other, "PRAGMA wal_checkpoint(TRUNCATE)", {},
                                     [](const Row& row) { return row.column_int(0); });
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(*checkpoint, 0);
}

TEST_F(StatementCacheTest, SchemaChangesAndAnOutlivedConnection) {
  EXPECT_EQ(column0(db_, "SELECT * FROM items WHERE id = 1"), std::vector<std::string>{"1"});
  ASSERT_TRUE(run_sql_batch(db_, "ALTER TABLE items ADD COLUMN note TEXT DEFAULT 'n';"));
  auto widened = prepare_statement(db_, "SELECT * FROM items WHERE id = 1");
  ASSERT_TRUE(widened);
  ASSERT_TRUE(*widened->step());
  EXPECT_EQ(widened->column_count(), 3);

  // The statement outlives its connection: closing waits for it, and it
  // finalizes itself instead of going back to a cache that is gone.
  auto late = prepare_statement(db_, kNameById);
  ASSERT_TRUE(late);
  db_ = DbConnection();
  ASSERT_TRUE(late->bind(std::vector<SqlValue>{SqlValue(2)}));
  ASSERT_TRUE(*late->step());
  EXPECT_EQ(*late->column_text(0), "b");
}

}  // namespace
}  // namespace lumora::db
