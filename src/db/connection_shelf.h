// Open connections to the application's database kept between commands, so
// a command that runs again and again (the seller's test messages) does not
// pay for opening one each time: an open reads the whole schema. A taken
// connection belongs to its taker alone until it is put back; a connection
// left inside a transaction is closed instead of kept.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

class ConnectionShelf {
 public:
  // At most this many wait on the shelf; more are closed when put back.
  static constexpr std::size_t kKept = 4;

  // A kept connection to `path`, or a new one (open_database; its error
  // text on failure).
  Result<DbConnection> take(const std::filesystem::path& path);
  // Keeps `connection` for the next take of the same path, unless it is
  // inside a transaction or the shelf is full.
  void put_back(const std::filesystem::path& path, DbConnection connection);

 private:
  struct Kept {
    std::filesystem::path path;
    DbConnection connection;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

}  // namespace lumora::db
