#include "db/connection_shelf.h"

#include <sqlite3.h>

#include <utility>

#include "platform/home_place.h"

namespace lumora::db {

Result<DbConnection> ConnectionShelf::take(const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
      if (kept->path != path) continue;
      DbConnection connection = std::move(kept->connection);
      kept_.erase(std::next(kept).base());
      // A kept connection follows its file wherever the home was moved; the
      // command must stop as a new opening would.
      LUMORA_TRY(platform::check_home_in_place(path));
      return connection;
    }
  }
  return open_database(path);
}

void ConnectionShelf::put_back(const std::filesystem::path& path, DbConnection connection) {
  if (!connection.is_open() || sqlite3_get_autocommit(connection.handle()) == 0) return;
  std::lock_guard lock(mutex_);
  if (kept_.size() >= kKept) return;
  kept_.push_back(Kept{.path = path, .connection = std::move(connection)});
}

}  // namespace lumora::db
