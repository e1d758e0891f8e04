// The recovery folder's layout: where the copy of the user's state lives
// beside the application-data folders, the names inside "current-state", and
// the rule for the file names a key-file manifest may carry.
//
// Thread-safety: pure functions over paths and texts; callable from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace lumora::db {

// The recovery root, the database file and the key-file folder keep the
// names of the live ones (platform/paths.h); these are the copy's own.
inline constexpr std::string_view kCurrentStateName = "current-state";
inline constexpr std::string_view kPendingDatabaseName = "kestrelon.sqlite3.pending";
inline constexpr std::string_view kSecretManifestName = "encrypted-secrets.json";
inline constexpr std::string_view kKeyFileSuffix = ".dpapi";
// Beside "current-state": the folder of the browser profiles' own locks.
inline constexpr std::string_view kProfileLocksName = "profile-locks";

// The profile folders, relative to the local application-data folder and to
// "current-state" alike.
std::filesystem::path webview_accounts_relative();

// The target whose lock (platform/file_lock.h, "<profile id>.lock") one
// browser profile's restore from the copy and its removal take: a removal
// deletes the profile's mirror and then its live folder while holding it,
// and a restore copies the profile back only while holding it, with the
// mirror looked at again there. Outside both the live profiles and their
// mirror, so neither copy nor restore carries the lock files.
std::filesystem::path profile_lock_target(const std::filesystem::path& recovery_dir, std::string_view profile_id);

// Returns local_root/"RivedIzodureduRecovery"/<last component of app_data_dir>.
// Fails when app_data_dir has no last component, or when that component is
// not valid UTF-8 or is blank.
Result<std::filesystem::path> recovery_dir_for(const std::filesystem::path& local_root,
                                               const std::filesystem::path& app_data_dir);

// True when the last component of app_data_dir is exactly the application
// identifier (case-sensitive, untrimmed); false when it has no usable one.
bool is_standard_data_dir(const std::filesystem::path& app_data_dir);

// True for a key-file name a manifest may list: longer than 5 bytes, ending
// in ".dpapi", and a plain file name (no separator of either kind, no NUL,
// no folder reference).
bool is_valid_manifest_name(std::string_view name);

}  // namespace lumora::db
