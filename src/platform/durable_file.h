// Writing small files so that a crash never leaves them half written: the
// bytes go to a temporary file beside the target (mode 0600), are flushed to
// disk, and only then take the target's name. A reader sees either the old
// file or the complete new one.
//
// Error texts are the operating system's cause only; callers put their own
// prefix in front. Crash tests may stop a writer at the temporary file's
// fsync, the rename or the folder's fsync through the override values
// "test.stop_at" and "test.stop_file" (common/service_config.h); the
// file is a shell pattern of the target's name ("main-01-*.png"), since
// many names carry a random part.
//
// Thread-safety: every function may be called from any thread; concurrent
// writers of one target each use their own temporary file, and the last
// rename wins.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.h"

namespace lumora::platform {

// Creates a new temporary file in the target's folder, named after the target
// with a random suffix, with mode 0600, holding `bytes`, flushed to disk.
// Returns its path; on failure nothing is left behind.
Result<std::filesystem::path> write_temp_file_beside(const std::filesystem::path& target,
                                                     std::string_view bytes);

// Replaces (or creates) `target` with a file of mode 0600 holding `bytes`:
// temporary file, fsync, rename, then fsync of the folder. On failure the
// previous file is untouched and no temporary file is left.
Status replace_file_durably(const std::filesystem::path& target, std::string_view bytes);

// Removes the temporary files that write_temp_file_beside left beside
// `target` ("<target name>.tmp-" + anything) when a writer died before its
// rename: only regular files, never following symlinks, never the target
// itself. Call it only while holding the target's file lock
// (platform/file_lock.h), since otherwise another writer's temporary may be
// in flight. Best effort: a file that cannot be removed is left.
void remove_stale_temp_files(const std::filesystem::path& target);

// Removes the regular files directly in `folder` (never symlinks, never
// below it) whose name appears in none of `texts`: the leftovers of a step
// that wrote files and then died or failed before the rows that name them
// were saved. Call it only while holding the lock that every writer of the
// folder holds. Best effort; a missing folder is nothing to do.
void remove_files_named_nowhere(const std::filesystem::path& folder, std::span<const std::string_view> texts);

// How keep_under_free_name gives a file its kept name.
enum class KeepBy {
  link,    // a second name; the file keeps its own
  rename,  // moved to the kept name, never over another file
};

// Gives the file at `path` the first free name of "<base>", "<base>-1", …
// "<base>-99" (a second file kept in the same second gets a counter), never
// an existing one. The name taken, or the operating system's cause.
Result<std::filesystem::path> keep_under_free_name(const std::filesystem::path& path,
                                                   const std::string& base, KeepBy how);

// Writes every byte to the open descriptor, retrying after signals and short
// writes. Returns false on failure, with errno telling why.
bool write_all_bytes(int fd, std::string_view bytes);

// Flushes a folder's entries (names created, renamed or removed in it) to
// disk; an empty path is the current folder. Returns the operating system's
// cause on failure.
Status flush_folder(const std::filesystem::path& folder);

// As flush_folder, best effort: a failure is ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace lumora::platform
