#include "db/recovery/database_check.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/time_text.h"
#include "db/recovery/file_copy.h"

namespace lumora::db {

namespace {

// The file as an SQLite URI that opens it immutable: no lock, no log or
// shared-memory file made beside it, nothing applied from one.
std::string immutable_uri(const std::filesystem::path& path) {
  std::string uri = "file:";
  for (const char c : path.string()) {
    if (c == '%') {
      uri += "%25";
    } else if (c == '?') {
      uri += "%3f";
    } else if (c == '#') {
      uri += "%23";
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// 1 for a file of another program (is_other_programs_database).
constexpr std::string_view kOtherProgramsDatabaseSql =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%') "
    "AND NOT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' "
    "AND lower(name) IN ('meta', 'stores', 'settings'))";

// SQLite's lock bytes in a database file, where its unix file layer puts
// them: the pending byte, the reserved byte, then the 510 bytes of the
// shared range. A connection in a transaction holds some of them.
constexpr std::uint64_t kSqliteLockFirst = 0x40000000;
constexpr std::uint64_t kSqliteLockLast = kSqliteLockFirst + 2 + 510 - 1;

}  // namespace

bool sqlite_lock_held(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, device, start, end;
    fields >> number >> kind;
    if (kind == "->") fields >> kind;
    if (!(fields >> mode >> access >> pid >> device >> start >> end)) continue;
    unsigned int major_number = 0;
    unsigned int minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) continue;
    if (inode != info.st_ino || major_number != major(info.st_dev) || minor_number != minor(info.st_dev)) continue;
    const std::uint64_t first = std::strtoull(start.c_str(), nullptr, 10);
    const std::uint64_t last = end == "EOF" ? UINT64_MAX : std::strtoull(end.c_str(), nullptr, 10);
    if (first <= kSqliteLockLast && last >= kSqliteLockFirst) return true;
  }
  return false;
}

std::optional<std::string> database_damage(const std::filesystem::path& path) {
  sqlite3* handle = nullptr;
  const int opened = sqlite3_open_v2(immutable_uri(path).c_str(), &handle,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::optional<std::string> damage;
  if (opened != SQLITE_OK) {
    damage = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(opened);
    sqlite3_close_v2(handle);
    return damage;
  }
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(handle, "PRAGMA quick_check(1)", -1, &statement, nullptr);
  if (code == SQLITE_OK) code = sqlite3_step(statement);
  if (code == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    std::string first = text != nullptr ? text : "";
    // The report opens with a line naming the schema ("*** in database main
    // ***"); the problem itself is what follows.
    if (first.starts_with("***")) {
      if (const auto end = first.find('\n'); end != std::string::npos) first.erase(0, end + 1);
    }
    if (first != "ok") damage = first;
  } else {
    damage = sqlite3_errmsg(handle);
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(handle);
  return damage;
}

namespace {

// The one integer `sql` answers on the file at `path`, read immutable; none
// when that is not a sound reading: a connection holds a lock on the file
// (the program beside lumora-invoke, or a start creating it), or a log
// beside it holds changes the immutable reading would pass over. None too
// when the file cannot be read.
std::optional<int> settled_file_answer(const std::filesystem::path& path, std::string_view sql) {
  if (sqlite_lock_held(path)) return std::nullopt;
  const recovery_files::EntryFacts log = recovery_files::look_at(path.string() + "-wal");
  if (log.kind != recovery_files::EntryKind::kMissing && log.size > 0) return std::nullopt;
  sqlite3* handle = nullptr;
  const int opened = sqlite3_open_v2(immutable_uri(path).c_str(), &handle,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  std::optional<int> answer;
  sqlite3_stmt* statement = nullptr;
  if (opened == SQLITE_OK &&
      sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    answer = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(handle);
  return answer;
}

}  // namespace

bool is_other_programs_database(const std::filesystem::path& path) {
  return settled_file_answer(path, kOtherProgramsDatabaseSql) == 1;
}

bool holds_no_schema(const std::filesystem::path& path) {
  // A file of more pages than one holds something, or held it: not parsed.
  const std::uint64_t size = recovery_files::look_at(path).size;
  if (size > kLargestDatabasePage) return false;
  std::ifstream file(path, std::ios::binary);
  std::array<char, 100> header {};
  if (!file.read(header.data(), header.size())) return false;
  constexpr std::string_view kMagic("SQLite format 3\0", 16);
  if (std::string_view(header.data(), kMagic.size()) != kMagic) return false;
  const unsigned stored = static_cast<unsigned char>(header[16]) << 8 | static_cast<unsigned char>(header[17]);
  const std::uint64_t page_size = stored == 1 ? 65536 : stored;
  if (size > page_size) return false;
  return settled_file_answer(path, "SELECT NOT EXISTS (SELECT 1 FROM sqlite_master)") == 1;
}

std::string local_write_time_text(const std::filesystem::path& path) {
  const recovery_files::EntryFacts facts = recovery_files::look_at(path);
  if (facts.kind == recovery_files::EntryKind::kMissing) return "未知时间";
  const auto since_epoch =
      std::chrono::seconds(facts.modified.tv_sec) + std::chrono::nanoseconds(facts.modified.tv_nsec);
  return local_minute_text(
      TimePoint(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

std::string damaged_kept_base(const std::filesystem::path& path) {
  const std::time_t now = std::chrono::system_clock::to_time_t(lumora::clock().now());
  std::tm local {};
  char stamp[32] = "unknown-time";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return path.string() + ".damaged-" + stamp;
}

}  // namespace lumora::db
