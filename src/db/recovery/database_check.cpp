#include "db/recovery/database_check.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <string>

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

}  // namespace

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
