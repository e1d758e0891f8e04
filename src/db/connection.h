// Database connection and statement helpers.
//
// One SQLite connection per command body, background job pass or start-up
// step; no pool and no statement cache. A DbConnection is used by one thread
// at a time (it is opened without SQLite's per-connection mutex) and may be
// moved, never shared. SQL text is constant; values bind by position to ?1...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumora::db {

// The failure of a database call.
struct DbError {
  enum class Kind {
    kSqlite,          // SQLite reported an error: code and message
    kNoRows,          // a single-row query found none
    kParameterCount,  // given and expected parameter counts differ
    kYieldedRow,      // execute_sql ran a statement that produced a row
    kTypeMismatch,    // a column's stored type is not the requested kind
  };
  Kind kind = Kind::kSqlite;
  int code = 0;                // SQLite result code for kSqlite
  std::string message;         // SQLite's message, or the column detail
  std::size_t given = 0;       // kParameterCount
  std::size_t expected = 0;    // kParameterCount

  bool is_no_rows() const { return kind == Kind::kNoRows; }
};

template <class T>
using DbResult = std::expected<T, DbError>;

// Text of a database failure: SQLite's own message for SQLite failures,
// but kDuplicateRowText (db/disk_error_texts.h) for a repeated unique key.
std::string db_error_text(const DbError& error);

// The same result with a failure turned into its text, for callers whose
// own failures are texts.
template <class T>
Result<T> with_error_text(DbResult<T> result) {
  if (!result) return fail(db_error_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// One bound parameter value: NULL, text, 64-bit integer or double. Flags bind
// as 0/1 and an empty optional binds as NULL.
class SqlValue {
 public:
  using Storage = std::variant<std::nullptr_t, std::string, std::int64_t, double>;

  SqlValue() : value_(nullptr) {}
  SqlValue(std::nullptr_t) : value_(nullptr) {}
  SqlValue(std::string text) : value_(std::move(text)) {}
  SqlValue(std::string_view text) : value_(std::string(text)) {}
  SqlValue(const char* text) : value_(std::string(text)) {}
  SqlValue(std::int64_t number) : value_(number) {}
  SqlValue(int number) : value_(static_cast<std::int64_t>(number)) {}
  SqlValue(unsigned number) : value_(static_cast<std::int64_t>(number)) {}
  SqlValue(long long number) : value_(static_cast<std::int64_t>(number)) {}
  SqlValue(unsigned long number) : value_(static_cast<std::int64_t>(number)) {}
  SqlValue(bool flag) : value_(static_cast<std::int64_t>(flag ? 1 : 0)) {}
  SqlValue(double number) : value_(number) {}
  template <class T>
  SqlValue(const std::optional<T>& maybe) : value_(nullptr) {
    if (maybe) *this = SqlValue(*maybe);
  }

  const Storage& storage() const { return value_; }

 private:
  Storage value_;
};

using SqlParams = std::vector<SqlValue>;

class DbConnection;
struct StatementCache;

// A prepared statement for the caller to step through. Dropped, it is reset
// and handed back to its connection's cache for the next use of the same
// text (or finalized when the cache is full or the connection is gone).
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Checks the count of values against the declared parameters, then binds
  // them in order (the first to ?1). A mismatch binds nothing.
  DbResult<void> bind(std::span<const SqlValue> params);
  // The same without SQLite's own copy of each text: the values must stay
  // as they are until the statement is dropped. For the helpers below,
  // which bind and run a statement within one call.
  DbResult<void> bind_borrowed(std::span<const SqlValue> params);
  // Steps once: true when a row is ready, false at the end.
  DbResult<bool> step();
  DbResult<void> reset();

  int parameter_count() const;
  int column_count() const;
  bool column_is_null(int index) const;
  // Strict readers: another stored type, or NULL, is kTypeMismatch.
  DbResult<std::string> column_text(int index) const;
  // column_text without the copy: the view holds until the next step, reset
  // or drop of the statement.
  DbResult<std::string_view> column_text_view(int index) const;
  DbResult<std::int64_t> column_int(int index) const;
  DbResult<double> column_double(int index) const;  // integers are widened
  // Optional readers: NULL gives none, another type is kTypeMismatch.
  DbResult<std::optional<std::string>> column_optional_text(int index) const;
  DbResult<std::optional<std::int64_t>> column_optional_int(int index) const;
  DbResult<std::optional<double>> column_optional_double(int index) const;
  std::string column_name(int index) const;

 private:
  friend DbResult<Statement> prepare_statement(DbConnection&, std::string_view);
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache)
      : db_(db), stmt_(stmt), cache_(std::move(cache)) {}
  DbError last_error(int code) const;
  DbResult<void> bind_values(std::span<const SqlValue> params, void (*text_lifetime)(void*));
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
};

// The row a single-row query maps: the statement positioned on it.
using Row = Statement;

// One open connection, closed when its owner drops it.
class DbConnection {
 public:
  DbConnection() = default;
  explicit DbConnection(sqlite3* handle);
  DbConnection(DbConnection&& other) noexcept;
  DbConnection& operator=(DbConnection&& other) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;
  ~DbConnection();

  sqlite3* handle() const { return handle_; }
  bool is_open() const { return handle_ != nullptr; }
  // Row id of the last insert on this connection.
  std::int64_t last_insert_rowid() const;
  // Whether a write now waits its turn for another process's writer: outside
  // a transaction, or inside one that holds the write lock already. Inside a
  // transaction that has only read, SQLite fails a write at once with
  // the busy text (kDatabaseBusyText) when another connection wrote since it began.
  bool can_write_now() const;
  // Prepared statements waiting for their text to be run again; the cache
  // lives apart from the connection so a moved connection keeps it.
  const std::shared_ptr<StatementCache>& statement_cache() const { return cache_; }

 private:
  void close();

  sqlite3* handle_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
};

// The failure SQLite reported for `code` on `handle` (null: only the code's
// own text), said as every failure of this layer is: a full or failing
// disk, a busy, read-only, unopenable or damaged database in the seller's
// words (db/disk_error_texts.h), else SQLite's message. For code that calls
// SQLite directly.
DbError sqlite_failure(sqlite3* handle, int code);

// Sets up the SQLite library for this process; call first thing in main,
// before any thread or connection touches SQLite. It gives SQLite the
// program's memory methods (db/sqlite_allocator.h: blocks a thread released
// kept for its next requests) and turns off SQLite's allocation statistics:
// with them on, every allocation and release the library makes (thousands a
// message taken in) takes a process-wide mutex and asks the allocator for
// the block's size, and nothing in the program reads those figures or sets
// a heap limit that needs them. Answers false when the library was already
// in use (the settings then stay as they were).
bool configure_sqlite_library();

// Makes a statement that finds the database locked by another connection
// (of this or another process) wait its turn for up to 5000 ms, looking
// again every 0.1 to 1 ms, before it fails as busy. SQLite's result code.
int use_write_lock_wait(sqlite3* handle);

// Opens (creating when missing) the file read-write with URI names and no
// mutex, waits up to 5000 ms for a busy lock (use_write_lock_wait) and runs
// "PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY;" and
// "PRAGMA journal_mode = WAL;". The folder must
// exist. On failure returns the failing step's error text; a database that
// does not take the WAL journal mode (it answers another mode) is refused.
Result<DbConnection> open_database(const std::filesystem::path& path);

// Runs one statement once; returns the number of rows it changed. Fails
// before executing anything when the value count differs from the declared
// parameters, and fails when the statement yields a row.
DbResult<std::int64_t> execute_sql(DbConnection& connection, std::string_view sql,
                                   std::span<const SqlValue> params);
inline DbResult<std::int64_t> execute_sql(DbConnection& connection, std::string_view sql,
                                          std::initializer_list<SqlValue> params) {
  return execute_sql(connection, sql, std::span<const SqlValue>(params.begin(), params.size()));
}
// The same for statements that declare no parameters.
DbResult<std::int64_t> execute_sql_unbound(DbConnection& connection, std::string_view sql);

// Runs every statement of the text in order; rows are not read. No
// transaction: statements before the first failure stay applied.
DbResult<void> run_sql_batch(DbConnection& connection, std::string_view sql);

DbResult<Statement> prepare_statement(DbConnection& connection, std::string_view sql);

// Prepares, binds, steps once and maps the first row; kNoRows without one.
template <class Map>
auto query_single_row(DbConnection& connection, std::string_view sql,
                      std::span<const SqlValue> params, Map&& map)
    -> decltype(map(std::declval<const Row&>())) {
  auto statement = prepare_statement(connection, sql);
  if (!statement) return std::unexpected(std::move(statement).error());
  if (auto bound = statement->bind_borrowed(params); !bound) return std::unexpected(bound.error());
  auto stepped = statement->step();
  if (!stepped) return std::unexpected(stepped.error());
  if (!*stepped) return std::unexpected(DbError{.kind = DbError::Kind::kNoRows, .message = "no rows"});
  return map(static_cast<const Row&>(*statement));
}
template <class Map>
auto query_single_row(DbConnection& connection, std::string_view sql,
                      std::initializer_list<SqlValue> params, Map&& map) {
  return query_single_row(connection, sql,
                          std::span<const SqlValue>(params.begin(), params.size()),
                          std::forward<Map>(map));
}

// Common row mappings: column 0 as text or as an integer.
DbResult<std::string> text_column0(const Row& row);
DbResult<std::int64_t> int_column0(const Row& row);

// Single-row query of the integer column 0 with no parameters; the error is
// db_error_text of the failure ("no rows" included).
Result<std::int64_t> query_count(DbConnection& connection, std::string_view sql);

// A transaction begun with "BEGIN DEFERRED" or "BEGIN IMMEDIATE"; rolled back
// when dropped without commit().
//
// The mode is always the caller's to say. A transaction that writes is
// immediate: a deferred one that reads first and then writes cannot wait for
// another process's writer, so SQLite fails its first write at once with
// the busy text (kDatabaseBusyText) whenever another process wrote in between. Deferred
// is for transactions that only read, to see one state of the file.
class Transaction {
 public:
  enum class Mode { kDeferred, kImmediate };
  static DbResult<Transaction> begin(DbConnection& connection, Mode mode);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  DbResult<void> commit();

 private:
  explicit Transaction(DbConnection& connection) : connection_(&connection) {}
  DbConnection* connection_ = nullptr;
};

// A savepoint inside the caller's transaction: a step that may fail on its
// own without undoing what the transaction wrote before it. Dropped without
// release(), it rolls back to its start and is released, so the enclosing
// transaction goes on as if the step had not run. The name must be a plain
// identifier chosen by the code, never outside input.
class Savepoint {
 public:
  static DbResult<Savepoint> begin(DbConnection& connection, std::string_view name);
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();
  DbResult<void> release();

 private:
  Savepoint(DbConnection& connection, std::string_view name) : connection_(&connection), name_(name) {}
  DbConnection* connection_ = nullptr;
  std::string name_;
};

}  // namespace lumora::db
