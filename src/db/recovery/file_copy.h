// File operations the recovery copy is built from: looking at an entry
// without following links, creating folders, and copying or writing a file
// so that its final name only ever holds complete content (a temporary file
// beside it, then a rename). Copies keep the source's permission bits and its
// access and modification times, which the "copy only what changed" rule of
// the profile mirror relies on.
//
// Error texts are the system's own description of the failure ("Permission
// denied"); callers put their fixed prefix in front.
//
// Thread-safety: the functions keep no state, but the temporary file of a
// folder has one fixed name, so one folder takes one writer at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::db::recovery_files {

// Name of the temporary file a copy writes before renaming it into place.
// Tree copies pass over entries of this name, so a leftover of an
// interrupted copy is never carried further.
inline constexpr std::string_view kPartialFileName = ".lumora-partial";

enum class EntryKind { kMissing, kRegular, kDirectory, kSymlink, kOther };

// What lstat tells about an entry; links are reported, never followed.
struct EntryFacts {
  EntryKind kind = EntryKind::kMissing;
  std::uint64_t size = 0;
  timespec modified{};  // last-write time
};

// Returns the entry's facts; kMissing also when they cannot be read.
EntryFacts look_at(const std::filesystem::path& path);

// Returns the entry's facts, or the reason they cannot be read (a missing
// entry is an error here).
Result<EntryFacts> read_entry_facts(const std::filesystem::path& path);

// True when a's time lies before b's.
bool is_earlier(const timespec& a, const timespec& b);

// Creates the folder and every missing ancestor, the new ones with `mode`
// (less the umask); an existing folder is fine.
Status create_folders(const std::filesystem::path& path, mode_t mode = 0777);

// Whether a copy waits for its bytes to reach the disk before it is named.
enum class Durability { kCached, kSynced };

// Copies the regular file `source` (never through a link) to `target`,
// replacing what is there. On failure the target is as before.
Status copy_file_replacing(const std::filesystem::path& source,
                           const std::filesystem::path& target, Durability durability);

// As copy_file_replacing, but never replaces: when `target` exists (a link
// included) nothing is changed and the result is the "File exists" error.
Status copy_file_if_absent(const std::filesystem::path& source,
                           const std::filesystem::path& target, Durability durability);

// Writes `bytes` as the whole file `path` with the given mode, durably, in
// place of the previous file.
Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes,
                            mode_t mode);

// Renames `from` to `to` only when `to` does not exist yet.
Status rename_if_absent(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads the whole regular file `path` (not through a link).
Result<std::string> read_file(const std::filesystem::path& path);

// Flushes a file's content to the disk.
Status sync_file(const std::filesystem::path& path);

}  // namespace lumora::db::recovery_files
