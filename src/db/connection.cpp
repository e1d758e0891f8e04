// Database connection and statement helpers over the SQLite C API.
//
// Every failure is captured as a DbError at the moment it happens, so the
// message is the one SQLite reported for that call and not a later one (a
// full or failing disk excepted: db/disk_error_texts.h).
#include "db/connection.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>

#include "common/ids.h"
#include "common/system_log.h"
#include "db/counter_watch.h"
#include "db/disk_error_texts.h"
#include "db/read_only_pass.h"
#include "db/sqlite_allocator.h"
#include "platform/home_place.h"

namespace lumora::db {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr std::chrono::milliseconds kBusyTimeout(5000);
constexpr std::chrono::microseconds kShortestLockSleep(100);
constexpr std::chrono::microseconds kLongestLockSleep(1000);
// Temporary storage in memory: the pages a savepoint or a statement inside a
// transaction may have to put back are copied aside, and on disk that copy
// is a new file in the system's temporary folder for every transaction that
// copies more than 64 KiB, written page by page and removed again: a
// message's intake copies that much in its one transaction.
constexpr std::string_view kConnectionPragmas = "PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY;";
constexpr std::string_view kJournalModePragma = "PRAGMA journal_mode = WAL;";
constexpr int kJournalModeAttempts = 50;
constexpr int kJournalModeRetryMs = 2;

bool is_journal_mode_race(const DbError& error) {
  const int primary = error.code & 0xff;
  return error.kind == DbError::Kind::kSqlite && (primary == SQLITE_BUSY || primary == SQLITE_IOERR);
}

// Waits for another connection's write lock: short random sleeps up to the
// busy time-out. SQLite's own wait sleeps in growing steps up to 100 ms, and
// a process that commits and begins its next transaction within
// microseconds (the program in the middle of a run) almost never leaves the
// lock free at the moment such a waiter looks again: a second process on the
// home starved until its time ran out. Looking again every 0.1 to 1 ms finds
// the gaps between the other's transactions, so the waiter gets its turn.
//
// One wait runs at a time on a thread (it is inside a statement of that
// thread), so its start and its jitter are the thread's. It sleeps through
// the connection's file-system layer, as SQLite's own wait does.
int wait_for_write_lock(void* file_layer, int count) {
  thread_local std::chrono::steady_clock::time_point waiting_since;
  thread_local std::minstd_rand jitter([] {
    const Uuid seed = random_uuid_v4();
    return (static_cast<std::uint_fast32_t>(seed[0]) | static_cast<std::uint_fast32_t>(seed[1]) << 8 |
            static_cast<std::uint_fast32_t>(seed[2]) << 16) + 1u;
  }());
  const auto now = std::chrono::steady_clock::now();
  // SQLite counts from 0 for each statement that meets the lock busy.
  if (count == 0) waiting_since = now;
  if (now - waiting_since >= kBusyTimeout) return 0;
  std::uniform_int_distribution<int> pick(static_cast<int>(kShortestLockSleep.count()),
                                          static_cast<int>(kLongestLockSleep.count()));
  auto* vfs = static_cast<sqlite3_vfs*>(file_layer);
  vfs->xSleep(vfs, pick(jitter));
  return 1;
}

DbError sqlite_error(sqlite3* db, int code) {
  // Without a handle (allocation failure) only the code's generic text exists.
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  const auto in_sellers_words = [&](std::string_view words) {
    log_system_text("SQLite", text);
    return DbError{.kind = DbError::Kind::kSqlite, .code = code, .message = std::string(words)};
  };
  // A full or failing disk is the seller's to fix, so it is said in their
  // words with what to do, whichever command met it; SQLite's own text
  // ("disk I/O error") helps nobody at the counter.
  const int primary = code & 0xff;
  if (primary == SQLITE_FULL) {
    return in_sellers_words(kDiskFullText);
  }
  if (primary == SQLITE_IOERR) {
    return in_sellers_words(kDiskIoErrorText);
  }
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    return in_sellers_words(kDatabaseBusyText);
  }
  if (primary == SQLITE_READONLY) {
    return in_sellers_words(kDatabaseReadOnlyText);
  }
  if (primary == SQLITE_CANTOPEN) {
    return in_sellers_words(kDatabaseCannotOpenText);
  }
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    return in_sellers_words(kDatabaseCorruptText);
  }
  return DbError{.kind = DbError::Kind::kSqlite, .code = code, .message = text};
}

DbError parameter_count_error(std::size_t given, std::size_t expected) {
  DbError error;
  error.kind = DbError::Kind::kParameterCount;
  error.given = given;
  error.expected = expected;
  return error;
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

DbError type_mismatch(int type, int index, const std::string& name) {
  return DbError{.kind = DbError::Kind::kTypeMismatch,
                 .message = fmt::format("Invalid column type {} at index: {}, name: {}",
                                        type_name(type), index, name)};
}

// Steps a freshly bound statement once, as a change: the count of rows it
// changed, or a failure when it produced a row.
DbResult<std::int64_t> step_as_change(DbConnection& connection, Statement& statement) {
  auto stepped = statement.step();
  if (!stepped) return std::unexpected(std::move(stepped).error());
  if (*stepped) return std::unexpected(DbError{.kind = DbError::Kind::kYieldedRow, .message = {}});
  return static_cast<std::int64_t>(sqlite3_changes64(connection.handle()));
}

}  // namespace

DbError sqlite_failure(sqlite3* handle, int code) { return sqlite_error(handle, code); }

int use_write_lock_wait(sqlite3* handle) {
  sqlite3_vfs* file_layer = nullptr;
  if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_VFS_POINTER, &file_layer) != SQLITE_OK || file_layer == nullptr) {
    file_layer = sqlite3_vfs_find(nullptr);
  }
  return sqlite3_busy_handler(handle, &wait_for_write_lock, file_layer);
}

std::string db_error_text(const DbError& error) {
  switch (error.kind) {
    case DbError::Kind::kSqlite:
      // A repeated key (also a primary key's) is said in the seller's words;
      // the error keeps SQLite's text, and code that tells constraints apart
      // reads that.
      if (error.message.starts_with("UNIQUE constraint failed")) return std::string(kDuplicateRowText);
      return error.message;
    case DbError::Kind::kNoRows:
      return "Query returned no rows";
    case DbError::Kind::kParameterCount:
      return fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                         error.given, error.expected);
    case DbError::Kind::kYieldedRow:
      return "Execute returned results - did you mean to call query?";
    case DbError::Kind::kTypeMismatch:
      return error.message;
  }
  return error.message;
}

// ---------------------------------------------------------------------------
// Statement cache
//
// Preparing a statement parses its text and plans it against the schema,
// which costs more than running most of them. Each connection keeps the
// statements it ran, reset and unbound, keyed by their text; a statement in
// use is never shared (a second use of the same text while the first is
// still alive prepares its own).

// Looked up by the text as it is, without a copy of it for each statement.
struct StatementTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The idle statements of one text.
struct StatementCacheSlot {
  std::vector<sqlite3_stmt*> statements;
};

struct StatementCache {
  static constexpr std::size_t kMaxTexts = 256;
  static constexpr std::size_t kMaxPerText = 4;
  static constexpr std::size_t kHints = 512;

  using Slots = std::unordered_map<std::string, StatementCacheSlot, StatementTextHash, std::equal_to<>>;
  using Slot = Slots::value_type;

  // The slot last found for a text at this address: most texts are
  // constants, and a statement's own copy of its text stays where it is, so
  // the next lookup from the same place compares the text once instead of
  // hashing it. A hint is always checked against its slot's text, so a
  // buffer that now holds another text only misses. Slots are never erased
  // while the cache is open, so a hint's slot stays valid.
  struct Hint {
    const char* data = nullptr;
    std::size_t size = 0;
    Slot* slot = nullptr;
  };

  // The slot a statement in use was taken from, so that it goes back
  // without its text being looked up again. A statement is only in one
  // place at a time and a mark is checked against the statement, so a mark
  // overwritten by another statement only sends this one the long way.
  struct Taken {
    sqlite3_stmt* stmt = nullptr;
    StatementCacheSlot* slot = nullptr;
  };

  bool open = true;
  std::size_t held = 0;
  Slots idle;
  // The connection's kept counter reading (db/counter_watch.h): kept here,
  // with what else the connection keeps apart from its handle, so that it
  // moves with the connection and the update hook's pointer to it holds.
  std::unique_ptr<CounterWatch> counter_watch;
  // A pass that only reads (db/read_only_pass.h): the writes SQLite refuses
  // meanwhile are counted, whether or not their caller lets the failure
  // through, and not logged, since each is only the pass's sign that there
  // is work to do.
  bool reading_pass = false;
  std::size_t refused_writes = 0;
  std::array<Hint, kHints> hints{};
  std::array<Taken, kHints> taken{};

  static std::size_t taken_index(const sqlite3_stmt* stmt) {
    return (reinterpret_cast<std::uintptr_t>(stmt) >> 4) % kHints;
  }

  static std::size_t hint_index(const char* data) {
    return (reinterpret_cast<std::uintptr_t>(data) >> 3) % kHints;
  }

  // The slot of `sql`, if there is one.
  Slot* find_slot(std::string_view sql) {
    Hint& hint = hints[hint_index(sql.data())];
    if (hint.slot != nullptr && hint.data == sql.data() && hint.size == sql.size() &&
        std::string_view(hint.slot->first) == sql) {
      return hint.slot;
    }
    auto found = idle.find(sql);
    if (found == idle.end()) return nullptr;
    hint = Hint{.data = sql.data(), .size = sql.size(), .slot = &*found};
    return &*found;
  }

  sqlite3_stmt* take(std::string_view sql) {
    Slot* slot = find_slot(sql);
    if (slot == nullptr || slot->second.statements.empty()) return nullptr;
    sqlite3_stmt* stmt = slot->second.statements.back();
    slot->second.statements.pop_back();
    --held;
    taken[taken_index(stmt)] = Taken{.stmt = stmt, .slot = &slot->second};
    return stmt;
  }

  // Keeps the statement for its text, or finalizes it.
  void give_back(sqlite3_stmt* stmt) {
    if (!open) {
      sqlite3_finalize(stmt);
      return;
    }
    StatementCacheSlot* slot = nullptr;
    if (Taken& mark = taken[taken_index(stmt)]; mark.stmt == stmt) {
      slot = std::exchange(mark, Taken{}).slot;
    } else {
      const char* text = sqlite3_sql(stmt);
      if (text == nullptr) {
        sqlite3_finalize(stmt);
        return;
      }
      const std::string_view sql(text);
      Slot* found = find_slot(sql);
      if (found == nullptr) {
        if (idle.size() >= kMaxTexts) {
          sqlite3_finalize(stmt);
          return;
        }
        found = &*idle.try_emplace(std::string(sql)).first;
      }
      slot = &found->second;
    }
    if (slot->statements.size() >= kMaxPerText) {
      sqlite3_finalize(stmt);
      return;
    }
    slot->statements.push_back(stmt);
    ++held;
  }

  void close() {
    for (auto& [text, slot] : idle) {
      for (sqlite3_stmt* stmt : slot.statements) sqlite3_finalize(stmt);
    }
    idle.clear();
    hints = {};
    taken = {};
    held = 0;
    open = false;
  }
};

// ---------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (stmt == nullptr) return;
  if (!cache_) {
    sqlite3_finalize(stmt);
    return;
  }
  // A reset statement holds no lock and no read snapshot.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  std::exchange(cache_, nullptr)->give_back(stmt);
}

DbError Statement::last_error(int code) const { return sqlite_error(db_, code); }

namespace {

// A write refused during a pass that only reads: counted, and answered in
// SQLite's words without a line in the log.
std::optional<DbError> refused_in_reading_pass(StatementCache* cache, sqlite3* db, int code) {
  if (cache == nullptr || !cache->reading_pass || (code & 0xff) != SQLITE_READONLY) return std::nullopt;
  ++cache->refused_writes;
  return DbError{.kind = DbError::Kind::kSqlite, .code = code, .message = sqlite3_errmsg(db)};
}

}  // namespace

DbResult<void> Statement::bind(std::span<const SqlValue> params) { return bind_values(params, SQLITE_TRANSIENT); }

DbResult<void> Statement::bind_borrowed(std::span<const SqlValue> params) { return bind_values(params, SQLITE_STATIC); }

DbResult<void> Statement::bind_values(std::span<const SqlValue> params, void (*text_lifetime)(void*)) {
  const auto expected = static_cast<std::size_t>(parameter_count());
  if (params.size() != expected) return std::unexpected(parameter_count_error(params.size(), expected));
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int position = static_cast<int>(i) + 1;
    const int rc = std::visit(
        [&](const auto& value) -> int {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::nullptr_t>) {
            return sqlite3_bind_null(stmt_, position);
          } else if constexpr (std::is_same_v<V, std::string>) {
            return sqlite3_bind_text64(stmt_, position, value.data(), value.size(), text_lifetime, SQLITE_UTF8);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            return sqlite3_bind_int64(stmt_, position, value);
          } else {
            return sqlite3_bind_double(stmt_, position, value);
          }
        },
        params[i].storage());
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  }
  return {};
}

DbResult<bool> Statement::step() {
  // A text holding only white space or comments prepares to no statement; it
  // behaves as one that ends at once.
  if (stmt_ == nullptr) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  if (auto refused = refused_in_reading_pass(cache_.get(), db_, rc)) return std::unexpected(std::move(*refused));
  return std::unexpected(last_error(rc));
}

DbResult<void> Statement::reset() {
  const int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int index) const {
  if (index < 0 || index >= sqlite3_data_count(stmt_)) return true;
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::string Statement::column_name(int index) const {
  const char* name = stmt_ != nullptr ? sqlite3_column_name(stmt_, index) : nullptr;
  return name != nullptr ? name : "";
}

namespace {

// Stored type of a column of the current row, or an error when there is no
// such column (reading one is undefined in SQLite).
DbResult<int> column_type(sqlite3_stmt* stmt, int index) {
  if (index < 0 || index >= sqlite3_data_count(stmt)) {
    return std::unexpected(DbError{.kind = DbError::Kind::kSqlite,
                                   .code = SQLITE_RANGE,
                                   .message = sqlite3_errstr(SQLITE_RANGE)});
  }
  return sqlite3_column_type(stmt, index);
}

}  // namespace

DbResult<std::string> Statement::column_text(int index) const {
  return std::string(LUMORA_TRY(column_text_view(index)));
}

DbResult<std::string_view> Statement::column_text_view(int index) const {
  const int type = LUMORA_TRY(column_type(stmt_, index));
  if (type != SQLITE_TEXT) {
    return std::unexpected(type_mismatch(type, index, column_name(index)));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return text != nullptr ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

DbResult<std::int64_t> Statement::column_int(int index) const {
  const int type = LUMORA_TRY(column_type(stmt_, index));
  if (type != SQLITE_INTEGER) {
    return std::unexpected(type_mismatch(type, index, column_name(index)));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

DbResult<double> Statement::column_double(int index) const {
  const int type = LUMORA_TRY(column_type(stmt_, index));
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    return std::unexpected(type_mismatch(type, index, column_name(index)));
  }
  return sqlite3_column_double(stmt_, index);
}

DbResult<std::optional<std::string>> Statement::column_optional_text(int index) const {
  if (LUMORA_TRY(column_type(stmt_, index)) == SQLITE_NULL) return std::nullopt;
  return LUMORA_TRY(column_text(index));
}

DbResult<std::optional<std::int64_t>> Statement::column_optional_int(int index) const {
  if (LUMORA_TRY(column_type(stmt_, index)) == SQLITE_NULL) return std::nullopt;
  return LUMORA_TRY(column_int(index));
}

DbResult<std::optional<double>> Statement::column_optional_double(int index) const {
  if (LUMORA_TRY(column_type(stmt_, index)) == SQLITE_NULL) return std::nullopt;
  return LUMORA_TRY(column_double(index));
}

// ---------------------------------------------------------------------------
// DbConnection

DbConnection::DbConnection(sqlite3* handle)
    : handle_(handle), cache_(handle != nullptr ? std::make_shared<StatementCache>() : nullptr) {}

DbConnection::DbConnection(DbConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)) {}

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

// close_v2 defers the close until any statement still alive is finalized, so
// dropping the connection before a statement is never a use-after-free; such
// a statement finds the cache closed and finalizes itself.
DbConnection::~DbConnection() { close(); }

void DbConnection::close() {
  if (cache_) {
    // A statement still alive keeps SQLite's connection until it is
    // finalized; its writes no longer reach the watch.
    if (cache_->counter_watch && handle_ != nullptr) sqlite3_update_hook(handle_, nullptr, nullptr);
    cache_->close();
  }
  cache_.reset();
  sqlite3_close_v2(std::exchange(handle_, nullptr));
}

CounterWatch& counter_watch(DbConnection& connection) {
  StatementCache& kept = *connection.statement_cache();
  if (!kept.counter_watch) {
    kept.counter_watch = std::make_unique<CounterWatch>();
    sqlite3_update_hook(connection.handle(), &CounterWatch::on_row_change, kept.counter_watch.get());
  }
  return *kept.counter_watch;
}

bool DbConnection::can_write_now() const {
  return sqlite3_get_autocommit(handle_) != 0 || sqlite3_txn_state(handle_, nullptr) == SQLITE_TXN_WRITE;
}

void set_reading_pass(const DbConnection& connection, bool on) {
  if (const std::shared_ptr<StatementCache>& cache = connection.statement_cache()) cache->reading_pass = on;
}

std::size_t refused_writes(const DbConnection& connection) {
  const std::shared_ptr<StatementCache>& cache = connection.statement_cache();
  return cache ? cache->refused_writes : 0;
}

std::int64_t DbConnection::last_insert_rowid() const {
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(handle_));
}

bool configure_sqlite_library() {
  // SQLite takes configuration only before it initialises: afterwards the
  // call is refused and changes nothing. SQLite copies the methods.
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &const_cast<sqlite3_mem_methods&>(sqlite_memory_methods())) != SQLITE_OK) {
    return false;
  }
  return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

Result<DbConnection> open_database(const std::filesystem::path& path) {
  // A home moved away while the program runs: opening by the old path would
  // create an empty database in the folder the browser brought back there.
  LUMORA_TRY(platform::check_home_in_place(path));
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = sqlite_error(handle, rc).message;
    sqlite3_close_v2(handle);
    return fail(std::move(text));
  }
  // From here the connection owns the handle and closes it on every failure.
  DbConnection connection(handle);
  if (const int busy = use_write_lock_wait(handle); busy != SQLITE_OK) {
    return fail(sqlite_error(handle, busy).message);
  }
  if (auto pragmas = run_sql_batch(connection, kConnectionPragmas); !pragmas) {
    return fail(db_error_text(pragmas.error()));
  }
  // SQLite answers the mode it ended up in rather than failing: an in-memory
  // database stays "memory", and some filesystems cannot hold the shared
  // index a write-ahead log needs. Readers and the writer would then block
  // each other, so such a database is refused instead of used half-working.
  auto mode = query_single_row(connection, kJournalModePragma, {}, text_column0);
  // Two processes creating a new database at the same moment: the switch of
  // the one that meets the other's first write half done is refused at once
  // (busy without waiting, or an I/O error on the other's log), and goes
  // through when tried again on the same connection.
  for (int attempt = 0; !mode && attempt < kJournalModeAttempts && is_journal_mode_race(mode.error()); ++attempt) {
    sqlite3_sleep(kJournalModeRetryMs);
    mode = query_single_row(connection, kJournalModePragma, {}, text_column0);
  }
  if (!mode) return fail(db_error_text(mode.error()));
  if (*mode != "wal") {
    return fail(fmt::format("cannot switch the database to write-ahead logging (journal mode stays \"{}\")", *mode));
  }
  return connection;
}

// ---------------------------------------------------------------------------
// Statement helpers

DbResult<Statement> prepare_statement(DbConnection& connection, std::string_view sql) {
  const std::shared_ptr<StatementCache>& cache = connection.statement_cache();
  if (cache) {
    if (sqlite3_stmt* cached = cache->take(sql)) return Statement(connection.handle(), cached, cache);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* text = sql.empty() ? "" : sql.data();
  const int rc = sqlite3_prepare_v2(connection.handle(), text, static_cast<int>(sql.size()), &stmt,
                                    nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(sqlite_error(connection.handle(), rc));
  }
  return Statement(connection.handle(), stmt, cache);
}

DbResult<std::int64_t> execute_sql(DbConnection& connection, std::string_view sql,
                                   std::span<const SqlValue> params) {
  Statement statement = LUMORA_TRY(prepare_statement(connection, sql));
  LUMORA_TRY(statement.bind_borrowed(params));
  return step_as_change(connection, statement);
}

DbResult<std::int64_t> execute_sql_unbound(DbConnection& connection, std::string_view sql) {
  Statement statement = LUMORA_TRY(prepare_statement(connection, sql));
  if (const int declared = statement.parameter_count(); declared != 0) {
    return std::unexpected(parameter_count_error(0, static_cast<std::size_t>(declared)));
  }
  return step_as_change(connection, statement);
}

DbResult<void> run_sql_batch(DbConnection& connection, std::string_view sql) {
  sqlite3* db = connection.handle();
  const char* cursor = sql.data();
  const char* const end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, cursor, static_cast<int>(end - cursor), &raw, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::unexpected(sqlite_error(db, rc));
    }
    // A stretch of only white space, comments or an empty ";" prepares to no
    // statement and is skipped. A produced row is accepted and left unread.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    if (statement != nullptr) {
      const int stepped = sqlite3_step(statement.get());
      if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) {
        if (auto refused = refused_in_reading_pass(connection.statement_cache().get(), db, stepped)) {
          return std::unexpected(std::move(*refused));
        }
        return std::unexpected(sqlite_error(db, stepped));
      }
    }
    if (tail == nullptr || tail <= cursor) break;
    cursor = tail;
  }
  return {};
}

DbResult<std::string> text_column0(const Row& row) { return row.column_text(0); }

DbResult<std::int64_t> int_column0(const Row& row) { return row.column_int(0); }

Result<std::int64_t> query_count(DbConnection& connection, std::string_view sql) {
  auto count = query_single_row(connection, sql, {}, int_column0);
  if (!count) return fail(db_error_text(count.error()));
  return *count;
}

// ---------------------------------------------------------------------------
// Transaction

DbResult<Transaction> Transaction::begin(DbConnection& connection, Mode mode) {
  const std::string_view sql = mode == Mode::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  LUMORA_TRY(execute_sql_unbound(connection, sql));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ == nullptr || !connection_->is_open()) return;
  // SQLite may already have ended the transaction on its own after some
  // failures; only roll back one that is still open. A failed rollback has
  // nowhere to go from a destructor, and closing the connection ends the
  // transaction anyway.
  if (sqlite3_get_autocommit(connection_->handle()) == 0) {
    (void)execute_sql_unbound(*connection_, "ROLLBACK");
  }
}

DbResult<void> Transaction::commit() {
  if (connection_ == nullptr) {
    return std::unexpected(DbError{.kind = DbError::Kind::kSqlite,
                                   .code = SQLITE_ERROR,
                                   .message = "cannot commit - no transaction is active"});
  }
  // A failed COMMIT (a busy reader, a deferred foreign-key violation) leaves
  // the transaction open, so the drop still rolls it back.
  LUMORA_TRY(execute_sql_unbound(*connection_, "COMMIT"));
  connection_ = nullptr;
  return {};
}

// ---------------------------------------------------------------------------
// Savepoint

DbResult<Savepoint> Savepoint::begin(DbConnection& connection, std::string_view name) {
  LUMORA_TRY(execute_sql_unbound(connection, "SAVEPOINT " + std::string(name)));
  return Savepoint(connection, name);
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), name_(std::move(other.name_)) {}

Savepoint::~Savepoint() {
  if (connection_ == nullptr || !connection_->is_open()) return;
  // Outside a transaction SQLite has already ended everything; nothing to undo.
  if (sqlite3_get_autocommit(connection_->handle()) != 0) return;
  (void)execute_sql_unbound(*connection_, "ROLLBACK TO " + name_);
  (void)execute_sql_unbound(*connection_, "RELEASE " + name_);
}

DbResult<void> Savepoint::release() {
  if (connection_ == nullptr) {
    return std::unexpected(DbError{.kind = DbError::Kind::kSqlite,
                                   .code = SQLITE_ERROR,
                                   .message = "no such savepoint"});
  }
  LUMORA_TRY(execute_sql_unbound(*connection_, "RELEASE " + name_));
  connection_ = nullptr;
  return {};
}

}  // namespace lumora::db
