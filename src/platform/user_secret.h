// Per-user protection of small secrets (API keys) at rest.
//
// A UserSecretProtector turns plain bytes into a blob that only the same
// operating-system user can turn back, and back again. It never prompts and
// takes no extra entropy. A blob that does not decrypt (made under another
// user's key, on another machine, or altered) is an error, never empty data.
//
// The Linux protector seals each blob with libsodium's secretbox
// (XSalsa20-Poly1305) under a random 256-bit master key kept in
// <config_dir>/app.lumora.workstation/user.key (folder 0700, file 0600). The
// master key is created on the first protect() and then reused for good; it is
// read from its file at every call, so a process never seals with a key that
// is no longer on disk. Two processes that create it at the same moment end
// up with the same key: the file appears under its final name only complete,
// through link(), and the loser reads the winner's file. Creation holds the
// key's file lock ("user.key.lock"); a creator killed before the link leaves
// a "user.key.tmp-*" that the next creation or the start-up sweep
// (db/stale_secret_temporaries.h) removes under the same lock.
//
// Blob layout: "LUSB", a version byte (2), the 8-byte id of the master key
// it was sealed under (a keyed BLAKE2b digest of a fixed text, which tells
// nothing of the key), a 24-byte random nonce, then the secretbox output
// (16-byte tag followed by the ciphertext). Blobs of version 1, without the
// key's id, are still opened. The id tells a blob sealed under another
// user's or machine's key (whole, and opening again where that key is) from
// one that was altered or cut short under this user's key.
//
// Error texts name the cause only (an OS or libsodium condition); they never
// carry key material or the protected bytes.
//
// Thread-safety: protect() and unprotect() may be called from any thread at
// the same time, on one protector or on several sharing a key file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/paths.h"

namespace lumora::platform {

inline constexpr std::string_view kUserKeyFileName = "user.key";

// The start of unprotect()'s cause for a blob sealed under another key than
// this user's (or no key at all is there yet): a blob of version 1, which
// names no key, that does not authenticate is taken for one too, since it
// may be. Such a blob is not damaged; it opens where its key is.
inline constexpr std::string_view kSealedUnderAnotherKeyCause = "sealed under another user's or machine's key";

class UserSecretProtector {
 public:
  virtual ~UserSecretProtector() = default;

  // Returns the protected blob of `plain`; on failure the cause.
  virtual Result<std::string> protect(std::string_view plain) = 0;

  // Returns the plain bytes of a blob made by protect() for this user; on
  // failure (wrong user key, altered or foreign data, no key) the cause.
  virtual Result<std::string> unprotect(std::string_view blob) = 0;
};

// The master key file of the user: <config_dir>/app.lumora.workstation/user.key.
std::filesystem::path user_key_path(const AppPaths& paths);

// The Linux protector over one master key file.
class KeyFileUserSecretProtector final : public UserSecretProtector {
 public:
  // `key_path` is the master key file; its folder is created (0700) with the
  // key when the first blob is sealed.
  explicit KeyFileUserSecretProtector(std::filesystem::path key_path);

  Result<std::string> protect(std::string_view plain) override;
  Result<std::string> unprotect(std::string_view blob) override;

  const std::filesystem::path& key_path() const { return key_path_; }

 private:
  std::filesystem::path key_path_;
};

// The protector of the user whose folders `paths` names.
std::shared_ptr<UserSecretProtector> make_user_secret_protector(const AppPaths& paths);

}  // namespace lumora::platform
