// Whether a database file is sound enough to stand as the recovery copy or
// to be restored from it, the copy's time in the seller's words, and the
// name a damaged file is kept under.
//
// Thread-safety: each call opens a connection of its own and closes it;
// callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumora::db {

// SQLite's quick check of every page of the file at `path` (the b-trees,
// their cells and page links, the free list; not whether each index matches
// its table): the first problem it reports, or SQLite's error when the file
// cannot be opened or read at all; nothing when the file is sound. The file
// is read as it stands, immutable: no log beside it is applied, none is
// made, and no lock is taken, so it must be a file nobody writes (a
// finished copy, a file set aside).
std::optional<std::string> database_damage(const std::filesystem::path& path);

// The last-write time of `path` in the local time zone, "YYYY-MM-DD HH:MM";
// "未知时间" when it cannot be read.
std::string local_write_time_text(const std::filesystem::path& path);

// "<path>.damaged-<local date-time of the process clock, to the second>":
// the base of the name a damaged live file is kept under beside itself
// (platform::keep_under_free_name adds a counter when it is taken).
std::string damaged_kept_base(const std::filesystem::path& path);

}  // namespace lumora::db
