// The floor a message's writes are measured against: the same row writes
// replayed through the plain sqlite3 C API, prepared once, in one
// transaction a message, on a connection set up as the program sets up
// its own (WAL, synchronous FULL, foreign keys on, temporary storage in
// memory, 5 s busy timeout).
//
// What to replay comes from a trace of the program's own connection
// (sqlite3_trace_v2): every statement that writes, as its SQL text with its
// bound values, read back from the expanded text. Statements run by
// triggers are not recorded; the floor's schema has the same triggers. The
// trace also keeps every statement of the message in order, reads and
// savepoints included, for a look at what the program runs beyond the
// writes.
#pragma once

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumora::bench {

using FloorValue = std::variant<std::monostate, std::int64_t, double, std::string>;

struct RecordedWrite {
  std::string sql;                       // with its ?N parameters
  std::map<int, FloorValue> parameters;  // by number
};

// Reads one SQL literal of an expanded statement at `at` (NULL, a number,
// a quoted text); moves `at` past it.
inline FloorValue read_literal(const std::string& text, std::size_t& at) {
  if (text.compare(at, 4, "NULL") == 0) {
    at += 4;
    return std::monostate{};
  }
  if (text[at] == '\'') {
    std::string value;
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\'') {
        if (at + 1 < text.size() && text[at + 1] == '\'') {
          value += '\'';
          ++at;
          continue;
        }
        ++at;
        break;
      }
      value += text[at];
    }
    return value;
  }
  const std::size_t start = at;
  bool real = false;
  while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '-' ||
                              text[at] == '+' || text[at] == '.' || text[at] == 'e' || text[at] == 'E')) {
    if (text[at] == '.' || text[at] == 'e' || text[at] == 'E') real = true;
    ++at;
  }
  const std::string number = text.substr(start, at - start);
  if (real) return std::stod(number);
  return static_cast<std::int64_t>(std::stoll(number));
}

// The values of the ?N parameters of `sql`, read from `expanded`, the same
// text with each parameter written as a literal.
inline std::map<int, FloorValue> parameters_of(const std::string& sql, const std::string& expanded) {
  std::map<int, FloorValue> values;
  std::size_t i = 0, j = 0;
  while (i < sql.size() && j < expanded.size()) {
    if (sql[i] == '?' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      std::size_t end = i + 1;
      while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
      const int number = std::stoi(sql.substr(i + 1, end - i - 1));
      values[number] = read_literal(expanded, j);
      i = end;
      continue;
    }
    if (sql[i] != expanded[j]) {
      std::fprintf(stderr, "floor: cannot read the values of %s\n", sql.c_str());
      std::abort();
    }
    ++i;
    ++j;
  }
  return values;
}

// One message's statements as its connection ran them: the writes the
// floor replays, and every statement in order (reads, transaction control
// and savepoints included; trigger bodies left out) for the trace.
struct RecordedMessage {
  std::vector<RecordedWrite> writes;
  std::vector<std::string> statements;  // expanded, in order
  std::vector<double> statement_us;     // each one's run time as SQLite measured it, triggers included
  std::size_t reads = 0;
  std::size_t savepoints = 0;
};

// Records the statements a connection runs.
class WriteRecorder {
 public:
  explicit WriteRecorder(sqlite3* handle) : handle_(handle) {
    sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &WriteRecorder::record, this);
  }
  ~WriteRecorder() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
  WriteRecorder(const WriteRecorder&) = delete;
  WriteRecorder& operator=(const WriteRecorder&) = delete;

  RecordedMessage take() {
    running_.clear();
    return std::exchange(message_, {});
  }

 private:
  static bool starts_with_word(const std::string& sql, const char* word) {
    return sql.size() >= std::strlen(word) && strncasecmp(sql.c_str(), word, std::strlen(word)) == 0;
  }
  // BEGIN IMMEDIATE takes the write lock, so it does not read as read-only;
  // the floor has its own one transaction and needs no savepoints.
  static bool is_transaction_control(const std::string& sql) {
    for (const char* word : {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "END"}) {
      if (starts_with_word(sql, word)) return true;
    }
    return false;
  }

  static int record(unsigned event, void* context, void* statement, void* text) {
    auto* self = static_cast<WriteRecorder*>(context);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    if (event == SQLITE_TRACE_PROFILE) {
      // Ends the statement the last STMT event of this handle began.
      // SQLite's own figure has the resolution of its clock (often 1 ms), so
      // the recorder takes its own.
      if (auto found = self->running_.find(stmt); found != self->running_.end()) {
        self->message_.statement_us[found->second.first] =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - found->second.second).count();
        self->running_.erase(found);
      }
      return 0;
    }
    const std::string sql = static_cast<const char*>(text);
    // Trigger bodies ("-- TRIGGER ...") fire by themselves on the floor.
    if (sql.starts_with("--")) return 0;
    char* expanded = sqlite3_expanded_sql(stmt);
    self->running_[stmt] = {self->message_.statements.size(), std::chrono::steady_clock::now()};
    self->message_.statements.emplace_back(expanded != nullptr ? expanded : sql.c_str());
    self->message_.statement_us.push_back(0);
    if (starts_with_word(sql, "SAVEPOINT")) ++self->message_.savepoints;
    if (is_transaction_control(sql)) {
      // Counted apart from reads and writes.
    } else if (sqlite3_stmt_readonly(stmt) != 0) {
      ++self->message_.reads;
    } else {
      self->message_.writes.push_back(RecordedWrite{.sql = sql, .parameters = parameters_of(sql, expanded)});
    }
    sqlite3_free(expanded);
    return 0;
  }

  sqlite3* handle_;
  RecordedMessage message_;
  std::map<sqlite3_stmt*, std::pair<std::size_t, std::chrono::steady_clock::time_point>> running_;
};

// Pages a connection has found in its page cache and read from the database
// file or its log since it opened (SQLite's counts; both sides' connections
// read them the same way).
struct PageCacheCounts {
  long long hits = 0;
  long long misses = 0;
  PageCacheCounts operator-(const PageCacheCounts& earlier) const {
    return {.hits = hits - earlier.hits, .misses = misses - earlier.misses};
  }
};

inline PageCacheCounts page_cache_counts(sqlite3* handle) {
  int hits = 0, misses = 0, highest = 0;
  sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0);
  sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
  return {.hits = hits, .misses = misses};
}

// A plain connection replaying recorded messages, one transaction each.
class PlainSqliteFloor {
 public:
  // `pragmas`, when given, run after the program's set-up.
  explicit PlainSqliteFloor(const std::filesystem::path& path, const std::string& pragmas = {}) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      std::abort();
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; "
         "PRAGMA temp_store = MEMORY;");
    if (!pragmas.empty()) exec(pragmas.c_str());
  }
  ~PlainSqliteFloor() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }
  PlainSqliteFloor(const PlainSqliteFloor&) = delete;
  PlainSqliteFloor& operator=(const PlainSqliteFloor&) = delete;

  sqlite3* handle() const { return db_; }

  // One message: its writes between BEGIN IMMEDIATE and COMMIT.
  void replay(const std::vector<RecordedWrite>& writes) {
    run(prepared("BEGIN IMMEDIATE"));
    for (const RecordedWrite& write : writes) {
      sqlite3_stmt* stmt = prepared(write.sql);
      for (const auto& [number, value] : write.parameters) {
        if (const auto* text = std::get_if<std::string>(&value)) {
          sqlite3_bind_text(stmt, number, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
        } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
          sqlite3_bind_int64(stmt, number, *integer);
        } else if (const auto* real = std::get_if<double>(&value)) {
          sqlite3_bind_double(stmt, number, *real);
        } else {
          sqlite3_bind_null(stmt, number);
        }
      }
      run(stmt);
    }
    run(prepared("COMMIT"));
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* prepared(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "floor: %s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
      std::abort();
    }
    return statements_.emplace(sql, stmt).first->second;
  }
  void run(sqlite3_stmt* stmt) {
    while (true) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) continue;
      if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "floor: %s: %s\n", sqlite3_sql(stmt), sqlite3_errmsg(db_));
        std::abort();
      }
      break;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }

  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace lumora::bench
