// The key files of the recovery copy: the still-encrypted ".dpapi" files of
// the live "secrets" folder, copied byte for byte, and the manifest
// "encrypted-secrets.json" that lists which of them a restore may bring back.
// A key file cleared by the user drops out of the manifest at the next copy,
// so a restore never revives it, though its old copy stays in the folder.
//
// Thread-safety: no shared state; the caller serialises writers of one copy.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::db {

// Copies every regular file of data_dir/"secrets" with a valid key-file name
// into current_state_dir/"secrets" (replacing older copies), then writes the
// manifest listing those names, sorted by byte value, as compact JSON ("[]"
// when there are none). The manifest is replaced in one rename, so a reader
// sees the old list or the new one, never part of one.
Status copy_secret_files_to_recovery(const std::filesystem::path& data_dir,
                                     const std::filesystem::path& current_state_dir);

// Takes `name` out of the manifest in current_state_dir, rewritten in one
// rename; the key file's old copy stays. No manifest, one that does not list
// the name, or one that cannot be used (a restore passes over it with a
// warning) is left as it is. Failure: the manifest's write text.
Status drop_from_secret_manifest(const std::filesystem::path& current_state_dir, std::string_view name);

// What restoring the key files did.
struct SecretRestore {
  bool restored = false;                // at least one key file was copied back
  std::optional<std::string> warning;  // why the manifest was not used
};

// Copies back into data_dir/"secrets" each file the manifest lists that is
// missing there and present in the copy; a live key file is never replaced.
// Each copy is made under the key file's lock, the manifest read again
// there (delete_key_file_beside_recovery_copy drops a name under it).
// A manifest that cannot be read, is no JSON array of strings, or lists a
// name that is not a plain ".dpapi" file name is not used at all: nothing is
// restored and `warning` says why. Fails only when a listed file cannot be
// copied back.
Result<SecretRestore> restore_secret_files(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& current_state_dir);

}  // namespace lumora::db
