// Whether a database file is sound enough to stand as the recovery copy or
// to be restored from it, the copy's time in the seller's words, and the
// name a damaged file is kept under.
//
// Thread-safety: each call opens a connection of its own and closes it;
// callable from any thread.
#pragma once

#include <cstdint>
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

// Whether any connection holds a lock among SQLite's lock bytes of the file,
// as /proc/locks lists them ("3: POSIX  ADVISORY  WRITE 4711 fe:00:1234
// 1073741825 1073741825", a waiter's line with "->" after the number). Read
// there rather than asked through a descriptor of the file: closing one would
// drop the locks this process's own connections hold on it. False when the
// list cannot be read.
bool sqlite_lock_held(const std::filesystem::path& path);

// Whether the file at `path` holds tables and none of those every file of
// this program holds from its first start (meta, stores, settings): a file
// another program made, put where the database belongs. Its tables are
// another program's data, not the seller's, and a start must neither take
// it for an empty workstation (to fill with this program's tables, and then
// copy over the recovery copy that holds the seller's stores) nor write into
// it. A new, empty file holds no table at all and is not one. The file is
// read as database_damage reads it, and only while no connection holds a
// lock on it (sqlite_lock_held) and no log beside it holds changes; false
// when it is in use, has such a log, is missing or cannot be read, so a
// start that cannot tell goes on as it would have.
bool is_other_programs_database(const std::filesystem::path& path);

// The largest page SQLite writes: a database file no larger may be one page,
// a new file's first or nothing yet.
inline constexpr std::uint64_t kLargestDatabasePage = 65536;

// Whether the file at `path` is an SQLite file of one page (the page size its
// header names) holding nothing at all, not one table: what opening a missing
// database leaves (its first page, the journal mode in it) before anything
// is created. A larger file is not read. Read as is_other_programs_database
// reads it, and false in the same cases.
bool holds_no_schema(const std::filesystem::path& path);

// The last-write time of `path` in the local time zone, "YYYY-MM-DD HH:MM";
// "未知时间" when it cannot be read.
std::string local_write_time_text(const std::filesystem::path& path);

// "<path>.damaged-<local date-time of the process clock, to the second>":
// the base of the name a damaged live file is kept under beside itself
// (platform::keep_under_free_name adds a counter when it is taken).
std::string damaged_kept_base(const std::filesystem::path& path);

}  // namespace lumora::db
