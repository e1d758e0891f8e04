// The key files of the recovery copy: the still-encrypted ".dpapi" files of
// the live "secrets" folder, copied byte for byte, and the manifest
// "encrypted-secrets.json" that lists which of them a restore may bring back.
// A key file cleared by the user drops out of the manifest at the next copy,
// so a restore never revives it, though its old copy stays in the folder.
// Given the user's secret protector, a key file that no longer opens under
// the user's key never replaces a copy that does, and a live one damaged
// (altered or cut short, not sealed elsewhere) gets the sound copy back.
//
// Thread-safety: no shared state; the caller serialises writers of one copy.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "common/result.h"
#include "platform/user_secret.h"

namespace lumora::db {

// Copies every regular file of data_dir/"secrets" with a valid key-file name
// into current_state_dir/"secrets" (replacing older copies), then writes the
// manifest listing those names, sorted by byte value, as compact JSON ("[]"
// when there are none). The manifest is replaced in one rename, so a reader
// sees the old list or the new one, never part of one. With a `protector`,
// a live file that does not open under the user's key while its copy does
// leaves the copy as it is (still listed): the copy may be the only sound
// one left; the copy is finished all the same and the failure names those
// files and their copies' time for the seller's records.
Status copy_secret_files_to_recovery(const std::filesystem::path& data_dir,
                                     const std::filesystem::path& current_state_dir,
                                     platform::UserSecretProtector* protector = nullptr);

// Takes `name` out of the manifest in current_state_dir, rewritten in one
// rename; the key file's old copy stays. No manifest, one that does not list
// the name, or one that cannot be used (a restore passes over it with a
// warning) is left as it is. Failure: the manifest's write text.
Status drop_from_secret_manifest(const std::filesystem::path& current_state_dir, std::string_view name);

// What restoring the key files did.
struct SecretRestore {
  bool restored = false;              // at least one key file was copied back
  std::vector<std::string> warnings;  // why the manifest was not used; damaged files set aside
};

// Copies back into data_dir/"secrets" each file the manifest lists that is
// missing there and present in the copy; a live key file is never replaced.
// Each copy is made under the key file's lock, the manifest read again
// there (delete_key_file_beside_recovery_copy drops a name under it).
// A manifest that cannot be read, is no JSON array of strings, or lists a
// name that is not a plain ".dpapi" file name is not used at all: nothing is
// restored and a warning says why. With a `protector`, a listed live file
// whose content is damaged (it does not authenticate under the user's key,
// or is no sealed key at all; one sealed under another user's or machine's
// key is whole and stays) while its copy opens is kept under
// "<file>.damaged-<local date-time>" (never deleted) and the copy written
// over it in full, under the key file's lock where both are read again; a
// warning names the file set aside and the copy's time, since a key saved
// after it is not the one restored; one that cannot be kept aside or
// replaced stays as it is, with a warning. Fails only when a missing listed
// file cannot be copied back.
Result<SecretRestore> restore_secret_files(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& current_state_dir,
                                           platform::UserSecretProtector* protector = nullptr);

}  // namespace lumora::db
