/*
 * Checks how the connection layer opens a SQLite file, runs statements, reads columns and reports
 * failures. Calls return either a value or an error: the statement calls give a DbError, whose
 * kind and code are compared directly and whose wording comes from db_error_text, while
 * open_database and query_count already give finished text. The opening tests use paths of their
 * own; the fixture's tests start from an empty items table in a new folder. A prepared statement
 * goes through bind, step, column reads and reset in that order, and a transaction lasts as long
 * as its object unless it is committed.
 */
#include "db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "db/disk_error_texts.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

using lumora::testing::TempDir;

// A database file in a fresh folder with one table of numbered rows.
class ConnectionTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use db_ without
  // checking it again.
  void SetUp() override {
    auto opened = open_database(path_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = std::move(*opened);
    // Columns a, b and c have no declared type, so SQLite applies no conversion and stores each
    // value in the type it was bound with. The binding test reads those types back.
    ASSERT_TRUE(run_sql_batch(db_, "CREATE TABLE items (id INTEGER PRIMARY KEY, a, b, c);"));
  }

  // A failed count is reported and becomes -1, which no row count can equal, so the caller's
  // comparison fails as well instead of passing by chance.
  std::int64_t item_count() {
    auto count = query_count(db_, "SELECT COUNT(*) FROM items");
    EXPECT_TRUE(count.has_value()) << count.error();
    return count.value_or(-1);
  }

  // The order of these members matters: path_ is built from dir_, and db_ comes last so that it is
  // destroyed first, before the folder object.
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "store.sqlite3";
  DbConnection db_;
};

TEST(OpenDatabase, FailsWithTheSellersTextWhenFolderIsMissing) {
  TempDir dir;
  // SQLite can create a missing file but not a missing folder. The last check makes sure that
  // opening did not create the folder either.
  auto opened = open_database(dir / "no-such-folder" / "store.sqlite3");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), kDatabaseCannotOpenText);
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

// A file that is no database, or a damaged one, is said in the seller's
// words, also for code that calls SQLite directly; SQLite's code stays.
TEST(OpenDatabase, ADamagedFileIsSaidInTheSellersWords) {
  TempDir dir;
  const auto path = dir / "damaged.sqlite3";
  // The temporary stream is destroyed at the end of this statement, so the 8192 bytes are flushed
  // and the file is closed before it is opened as a database. They do not start with SQLite's file
  // header, so it is rejected as no database.
  std::ofstream(path, std::ios::binary) << std::string(8192, 'x');
  auto opened = open_database(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), kDatabaseCorruptText);

  // SQLITE_CORRUPT_INDEX is an extended code whose low byte is SQLITE_CORRUPT (779 & 255 = 11). It
  // must lead to the same text while the failure keeps the full 779. With a null handle there is
  // no connection to take a message from, so the code alone decides.
  for (int code : {SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CORRUPT_INDEX}) {
    const DbError failure = sqlite_failure(nullptr, code);
    EXPECT_EQ(failure.code, code);
    EXPECT_EQ(db_error_text(failure), kDatabaseCorruptText);
  }
  EXPECT_EQ(db_error_text(sqlite_failure(nullptr, SQLITE_BUSY)), kDatabaseBusyText);
  EXPECT_EQ(db_error_text(sqlite_failure(nullptr, SQLITE_READONLY)), kDatabaseReadOnlyText);
  EXPECT_EQ(db_error_text(sqlite_failure(nullptr, SQLITE_FULL)), kDiskFullText);
}

TEST(OpenDatabase, RefusesADatabaseThatStaysOutOfWalMode) {
  // An in-memory database cannot use write-ahead logging: SQLite answers the request with the mode
  // it kept instead of an error. Opening therefore has to compare the answer, and the text quotes
  // it.
  auto opened = open_database("file:lumora-wal-refused?mode=memory");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "cannot switch the database to write-ahead logging (journal mode stays \"memory\")");
}

TEST(OpenDatabase, CreatesMissingFileAndConfiguresConnection) {
  TempDir dir;
  auto opened = open_database(dir / "fresh.sqlite3");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  DbConnection& db = *opened;
  EXPECT_TRUE(std::filesystem::exists(dir / "fresh.sqlite3"));
  // Opening creates the file and sets up the connection but adds no tables; the schema is left to
  // other code.
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM sqlite_master"), 0);

  // SQLite keeps foreign keys off by default and the setting belongs to the connection, not the
  // file, so it has to be made on each open.
  EXPECT_EQ(query_count(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_single_row(db, "PRAGMA journal_mode", {}, text_column0), "wal");
  EXPECT_EQ(query_count(db, "PRAGMA temp_store"), 2);  // memory
}

// Two processes opening a database that does not exist yet, at the same
// moment (the program and lumora-invoke on a new home): both connections
// open in write-ahead mode, whichever met the other's first write half done.
TEST(OpenDatabase, TwoProcessesCreatingOneDatabaseAtOnceBothOpen) {
  TempDir dir;
  int failed = 0;
  // A single round may miss the overlap between the two processes, so it is repeated, each time on
  // a file name not used before.
  for (int round = 0; round < 200; ++round) {
    const std::filesystem::path path = dir / ("new-" + std::to_string(round) + ".sqlite3");
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      // The child leaves with _exit so that it runs no destructors or exit handlers inherited from
      // the test process, such as that of dir, and does not flush the parent's buffered output a
      // second time. Its exit status carries the result: 0 for opened, 1 for failed.
      if (child == 0) ::_exit(open_database(path) ? 0 : 1);
    }
    // Both children run before either is waited for; waiting inside the loop above would make them
    // open one after the other.
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child ended by a signal has no exit status, so WIFEXITED is asked first and a crash
      // counts as a failure too.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
  }
  EXPECT_EQ(failed, 0);
}

TEST(OpenDatabase, EnforcesForeignKeyActions) {
  TempDir dir;
  auto db = open_database(dir / "fk.sqlite3").value();
  ASSERT_TRUE(run_sql_batch(db,
                            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                            "CREATE TABLE child (id INTEGER PRIMARY KEY,"
                            "  parent_id INTEGER NOT NULL REFERENCES parent(id) ON DELETE CASCADE);"
                            "INSERT INTO parent (id) VALUES (1);"
                            "INSERT INTO child (id, parent_id) VALUES (10, 1);"));

  // There is no parent 99, so the insert has to be refused. This shows that enforcement is really
  // on, since SQLite accepts the REFERENCES clause even when it is off.
  auto orphan = execute_sql(db, "INSERT INTO child (id, parent_id) VALUES (?1, ?2)", {11, 99});
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(db_error_text(orphan.error()), "FOREIGN KEY constraint failed");

  // The count is 1 although child 10 goes as well: SQLite's change count leaves out rows removed
  // by a foreign key action.
  EXPECT_EQ(execute_sql(db, "DELETE FROM parent WHERE id = ?1", {1}), 1);
  EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM child"), 0);
}

TEST_F(ConnectionTest, ExecuteBindsEveryKindByPositionAndCountsChanges) {
  const std::optional<std::string> absent;
  const std::optional<std::int64_t> present = 7;
  ASSERT_EQ(execute_sql(db_, "INSERT INTO items (id, a, b, c) VALUES (?1, ?2, ?3, ?4)",
                        {1, "text", 2.5, absent}),
            1);
  // The key 2^40 (1099511627776) does not fit in 32 bits, so a narrowed binding would lose it. The
  // bool is stored as the integer 1, the filled optional as 7, and nullptr as NULL, just like the
  // empty optional in the first row.
  ASSERT_EQ(execute_sql(db_, "INSERT INTO items (id, a, b, c) VALUES (?1, ?2, ?3, ?4)",
                        {std::int64_t{1} << 40, true, present, nullptr}),
            1);

  auto first = prepare_statement(db_, "SELECT a, b, c FROM items WHERE id = ?1").value();
  ASSERT_TRUE(first.bind(SqlParams{1}));
  ASSERT_EQ(first.step(), true);
  EXPECT_EQ(first.column_text(0), "text");
  EXPECT_EQ(first.column_double(1), 2.5);
  EXPECT_TRUE(first.column_is_null(2));
  // The key matches one row, so the second step reports the end: false is a normal result here,
  // and a failure would be an error instead.
  EXPECT_EQ(first.step(), false);

  // The same statement again after a reset, with the other row's key.
  ASSERT_TRUE(first.reset());
  // SQLite refuses to bind to a statement that was stepped and not reset, even when it has run to
  // its end, so the reset has to come first.
  ASSERT_TRUE(first.bind(SqlParams{std::int64_t{1} << 40}));
  ASSERT_EQ(first.step(), true);
  EXPECT_EQ(first.column_int(0), 1);
  // The optional readers nest two answers: the outer result says whether the read worked, the
  // inner optional whether the column held NULL.
  EXPECT_EQ(first.column_optional_int(1).value(), std::optional<std::int64_t>(7));
  EXPECT_EQ(first.column_optional_text(2).value(), std::nullopt);

  EXPECT_EQ(execute_sql(db_, "UPDATE items SET c = ?1", {"both"}), 2);
  // Matching no row is a success with a count of 0, not an error.
  EXPECT_EQ(execute_sql(db_, "DELETE FROM items WHERE id = ?1", {12345}), 0);
}

TEST_F(ConnectionTest, ParameterCountMismatchFailsBeforeAnyChange) {
  constexpr std::string_view kInsert = "INSERT INTO items (id, a, b) VALUES (?1, ?2, ?3)";
  struct Case {
    SqlParams values;
    std::string text;
  };
  const Case cases[] = {
      {{1, 2}, "Wrong number of parameters passed to query. Got 2, needed 3"},
      {{1, 2, 3, 4}, "Wrong number of parameters passed to query. Got 4, needed 3"},
      {{}, "Wrong number of parameters passed to query. Got 0, needed 3"},
  };
  // SQLite itself would run a statement with unbound parameters and treat them as NULL, so the
  // count has to be checked before the first step. The row count after the loop confirms that none
  // of the three attempts inserted anything.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = execute_sql(db_, kInsert, c.values);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, DbError::Kind::kParameterCount);
    EXPECT_EQ(result.error().given, c.values.size());
    EXPECT_EQ(result.error().expected, 3u);
    EXPECT_EQ(db_error_text(result.error()), c.text);
  }
  EXPECT_EQ(item_count(), 0);

  // The single-row query checks the count as well: one parameter is declared and none is given.
  auto query = query_single_row(db_, "SELECT a FROM items WHERE id = ?1", {}, text_column0);
  ASSERT_FALSE(query.has_value());
  EXPECT_EQ(query.error().kind, DbError::Kind::kParameterCount);
}

TEST_F(ConnectionTest, UnboundRejectsDeclaredParameters) {
  // The unbound form takes no values, so the failure gives 0 against the 1 that the statement
  // declares.
  auto result = execute_sql_unbound(db_, "INSERT INTO items (id) VALUES (?1)");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, DbError::Kind::kParameterCount);
  EXPECT_EQ(result.error().given, 0u);
  EXPECT_EQ(result.error().expected, 1u);
  EXPECT_EQ(item_count(), 0);

  EXPECT_EQ(execute_sql_unbound(db_, "INSERT INTO items (id) VALUES (1), (2)"), 2);
  EXPECT_EQ(item_count(), 2);
}

TEST_F(ConnectionTest, ExecuteOfAStatementThatYieldsARowFails) {
  ASSERT_EQ(execute_sql_unbound(db_, "INSERT INTO items (id) VALUES (1)"), 1);
  // Both queries find the row inserted above. Execute reports a change count and has nowhere to
  // put a row, so the first row it meets is a failure, with or without parameters.
  for (auto result : {execute_sql(db_, "SELECT id FROM items WHERE id = ?1", {1}),
                      execute_sql_unbound(db_, "SELECT id FROM items")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, DbError::Kind::kYieldedRow);
    EXPECT_EQ(db_error_text(result.error()),
              "Execute returned results - did you mean to call query?");
  }
}

TEST_F(ConnectionTest, SqliteFailuresCarrySqlitesOwnMessage) {
  ASSERT_EQ(execute_sql(db_, "INSERT INTO items (id) VALUES (?1)", {1}), 1);
  auto duplicate = execute_sql(db_, "INSERT INTO items (id) VALUES (?1)", {1});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().kind, DbError::Kind::kSqlite);
  // This is the primary code, not the extended one that tells a primary key violation from other
  // constraints.
  EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT);
  // The failure keeps SQLite's text (which names the columns); the seller
  // reads a repeated key in their words.
  EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: items.id");
  EXPECT_EQ(db_error_text(duplicate.error()), kDuplicateRowText);

  // A missing table is found while the statement is compiled, so prepare fails before there is
  // anything to step. The text is SQLite's own, unlike the repeated key above.
  auto missing = prepare_statement(db_, "SELECT * FROM nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(db_error_text(missing.error()), "no such table: nowhere");
}

TEST_F(ConnectionTest, SingleRowQueryWithoutARowIsNoRows) {
  auto value = query_single_row(db_, "SELECT a FROM items WHERE id = ?1", {1}, text_column0);
  ASSERT_FALSE(value.has_value());
  EXPECT_TRUE(value.error().is_no_rows());
  EXPECT_EQ(db_error_text(value.error()), "Query returned no rows");

  // query_count fails on an empty result instead of answering 0. A COUNT(*) query yields a row
  // even for an empty table, so this only meets queries of another form.
  auto count = query_count(db_, "SELECT id FROM items");
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error(), "Query returned no rows");
}

TEST_F(ConnectionTest, SingleRowQueryMapsOnlyTheFirstRow) {
  ASSERT_TRUE(run_sql_batch(db_, "INSERT INTO items (id, a) VALUES (1, 'one'), (2, 'two');"));
  // Two rows match and the descending order puts id 2 first, so the result is 'two'. The further
  // row is ignored and is not an error.
  EXPECT_EQ(query_single_row(db_, "SELECT a FROM items ORDER BY id DESC", {}, text_column0), "two");
  EXPECT_EQ(query_single_row(db_, "SELECT id FROM items WHERE a = ?1", {"one"}, int_column0), 1);
  EXPECT_EQ(query_count(db_, "SELECT COUNT(*) FROM items"), 2);
}

// Readers never coerce: each accepts only the stored types listed for it.
TEST_F(ConnectionTest, ColumnReadersAreStrictAboutStoredType) {
  struct Case {
    const char* expression;
    bool text_ok;
    bool int_ok;
    bool double_ok;
    const char* type_name;
  };
  // Widening an integer to a double is the one crossing between types: 42 is read by both number
  // readers, 1.5 only as a double, and the text '42' is not parsed as a number.
  const Case cases[] = {
      {"NULL", false, false, false, "Null"},
      {"42", false, true, true, "Integer"},
      {"1.5", false, false, true, "Real"},
      {"'42'", true, false, false, "Text"},
      {"x'00'", false, false, false, "Blob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // The alias gives the column a fixed name, which the error text below quotes.
    auto row = prepare_statement(db_, std::string("SELECT ") + c.expression + " AS v").value();
    ASSERT_EQ(row.step(), true);
    const auto text = row.column_text(0);
    const auto view = row.column_text_view(0);
    const auto integer = row.column_int(0);
    const auto real = row.column_double(0);
    EXPECT_EQ(text.has_value(), c.text_ok);
    EXPECT_EQ(view.has_value(), c.text_ok);
    if (text && view) {
      EXPECT_EQ(*view, *text);
    }
    EXPECT_EQ(integer.has_value(), c.int_ok);
    EXPECT_EQ(real.has_value(), c.double_ok);
    // A reader that succeeded contributes a null pointer and is skipped, because its result holds
    // no error to look at. For NULL all four readers fail and are checked; for 42 only the two
    // text readers.
    for (const DbError* error : {text ? nullptr : &text.error(), view ? nullptr : &view.error(),
                                 integer ? nullptr : &integer.error(), real ? nullptr : &real.error()}) {
      if (error == nullptr) continue;
      EXPECT_EQ(error->kind, DbError::Kind::kTypeMismatch);
      EXPECT_EQ(db_error_text(*error),
                std::string("Invalid column type ") + c.type_name + " at index: 0, name: v");
    }
  }
  auto widened = prepare_statement(db_, "SELECT 42").value();
  ASSERT_EQ(widened.step(), true);
  EXPECT_EQ(widened.column_double(0), 42.0);

  auto null_row = prepare_statement(db_, "SELECT NULL").value();
  ASSERT_EQ(null_row.step(), true);
  EXPECT_EQ(null_row.column_optional_text(0).value(), std::nullopt);
  EXPECT_EQ(null_row.column_optional_double(0).value(), std::nullopt);
  // Only NULL turns into an empty optional. A value of the wrong type stays an error, so the two
  // cannot be confused.
  auto wrong = prepare_statement(db_, "SELECT 'x'").value();
  ASSERT_EQ(wrong.step(), true);
  EXPECT_EQ(wrong.column_optional_int(0).error().kind, DbError::Kind::kTypeMismatch);
  EXPECT_FALSE(wrong.column_text(1).has_value());  // no such column: an error, not a crash
}

TEST_F(ConnectionTest, NullColumnAsTextFailsInsteadOfGivingEmptyText) {
  ASSERT_EQ(execute_sql_unbound(db_, "INSERT INTO items (id, a) VALUES (1, NULL)"), 1);
  auto value = query_single_row(db_, "SELECT a FROM items WHERE id = ?1", {1}, text_column0);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().kind, DbError::Kind::kTypeMismatch);
  // The same rule holds for counts: a NULL in the first column is an error, not 0.
  auto count = query_count(db_, "SELECT a FROM items");
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error(), "Invalid column type Null at index: 0, name: a");
}

TEST_F(ConnectionTest, BatchStopsAtFirstFailureAndKeepsEarlierStatements) {
  struct Case {
    const char* second;
    const char* text;
  };
  const Case cases[] = {
      {"INSERT INTO itemz (id) VALUES (2)", "no such table: itemz"},
      {"INSERT INTO items (id) VALUES (1)", kDuplicateRowText.data()},
      {"BOGUS STATEMENT", "near \"BOGUS\": syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    // Each round needs id 1 to be free again. In the first round this deletes nothing and still
    // passes, because the check asks whether the result holds a value, not whether the count is
    // above 0.
    ASSERT_TRUE(execute_sql_unbound(db_, "DELETE FROM items"));
    const std::string batch = std::string("INSERT INTO items (id) VALUES (1);\n") + c.second +
                              ";\nINSERT INTO items (id) VALUES (3);";
    // The batch is not one transaction: each statement commits by itself, so row 1 stays after the
    // second statement fails and row 3 is never reached. The syntax error does not stop the first
    // insert, since the statements are compiled one at a time.
    auto result = run_sql_batch(db_, batch);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, DbError::Kind::kSqlite);
    EXPECT_EQ(db_error_text(result.error()), c.text);
    EXPECT_EQ(query_count(db_, "SELECT COUNT(*) FROM items WHERE id = 1"), 1);
    EXPECT_EQ(query_count(db_, "SELECT COUNT(*) FROM items WHERE id = 3"), 0);
  }
}

TEST_F(ConnectionTest, BatchSkipsEmptyStatementsAndAcceptsRows) {
  // Lone semicolons and comments compile to no statement and must be skipped without ending the
  // batch. The SELECT's row is dropped, where execute_sql would fail on it, and the last insert
  // runs without a closing semicolon.
  ASSERT_TRUE(run_sql_batch(db_,
                            "  ;; -- a comment\n"
                            "INSERT INTO items (id) VALUES (1);\n"
                            "SELECT id FROM items;  ;\n"
                            "INSERT INTO items (id) VALUES (2)  /* no final semicolon */"));
  EXPECT_EQ(item_count(), 2);
  EXPECT_TRUE(run_sql_batch(db_, ""));
  EXPECT_TRUE(run_sql_batch(db_, " \n\t; "));
}

TEST_F(ConnectionTest, TransactionCommitsOrRollsBackOnDrop) {
  {
    // No commit follows, so the end of the block destroys the transaction and rolls the insert
    // back.
    auto transaction = Transaction::begin(db_, Transaction::Mode::kDeferred).value();
    ASSERT_EQ(execute_sql_unbound(db_, "INSERT INTO items (id) VALUES (1)"), 1);
  }
  EXPECT_EQ(item_count(), 0);

  {
    auto transaction = Transaction::begin(db_, Transaction::Mode::kImmediate).value();
    ASSERT_EQ(execute_sql_unbound(db_, "INSERT INTO items (id) VALUES (2)"), 1);
    ASSERT_TRUE(transaction.commit());
    // A transaction commits once. The second attempt is an error, and the row is still there after
    // the block, so the destructor did not undo the finished commit.
    EXPECT_FALSE(transaction.commit().has_value());
  }
  EXPECT_EQ(item_count(), 1);

  // Still usable as an autocommit connection afterwards.
  EXPECT_EQ(sqlite3_get_autocommit(db_.handle()), 1);
}

// A second writer meets the first one's immediate transaction. It is opened
// without a busy timeout so it fails at once instead of after 5 s; the text
// says in the seller's words that another process holds the data, and the
// code stays SQLite's.
TEST_F(ConnectionTest, LockedDatabaseReportsTheSellersText) {
  // The transaction has to stay in a named variable: it holds the write lock until the test ends,
  // and a temporary would give it back at once.
  auto holder = Transaction::begin(db_, Transaction::Mode::kImmediate).value();

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // The wrapper takes over the raw handle. Being declared after holder, it is destroyed before the
  // first transaction ends.
  DbConnection other(raw);
  auto blocked = execute_sql(other, "INSERT INTO items (id) VALUES (?1)", {1});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code, SQLITE_BUSY);
  EXPECT_EQ(db_error_text(blocked.error()), kDatabaseBusyText);

  // An immediate transaction asks for the write lock when it begins, so the conflict shows up here
  // and not at its first write.
  auto second = Transaction::begin(other, Transaction::Mode::kImmediate);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(db_error_text(second.error()), kDatabaseBusyText);
}

}  // namespace
}  // namespace lumora::db

