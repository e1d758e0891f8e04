// Key files: each API key the user saves lives in its own small file in the
// folder "secrets" of the application-data folder, protected for the current
// Linux user by a UserSecretProtector. Keys never go into the database.
//
// The whole file is the protector's blob of the key's UTF-8 bytes after
// trimming (Unicode white space at both ends). A save goes through a
// temporary file, fsync and rename (mode 0600), so a crash mid-write leaves
// the previous key in place. New folders are created 0700.
//
// Every failure is one of the texts below, followed where it ends in ": " by
// the cause from the operating system or the protector; no text ever holds
// the key.
//
// Thread-safety: load, save and delete take no lock; concurrent saves of one
// file leave one complete file (the last rename wins). Every writer holds
// lock_secret_file around its change, which excludes other processes on the
// same home too; callers that keep a key in memory also hold their own lock
// around the file operation (app/app_state.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "platform/file_lock.h"
#include "platform/user_secret.h"

namespace lumora::db {

inline constexpr std::string_view kReadKeyFailedPrefix = "无法读取加密密钥: ";
inline constexpr std::string_view kKeyFileTooLarge = "加密密钥文件过大";
inline constexpr std::string_view kDecryptKeyFailedPrefix = "Linux 无法解密 API 密钥: ";
inline constexpr std::string_view kDecryptedKeyInvalid = "解密后的 API 密钥格式无效";
inline constexpr std::string_view kKeyBlank = "API 密钥不能为空";
inline constexpr std::string_view kCreateKeyFolderFailedPrefix = "无法创建密钥目录: ";
inline constexpr std::string_view kKeyTooLong = "API 密钥过长";
// A key copied across two lines (or with a NUL in it) can never be sent:
// the HTTP client refuses a request header that holds a line break.
inline constexpr std::string_view kKeyHasLineBreak = "API 密钥中间含有换行符，请重新复制完整的一行密钥后再保存";
inline constexpr std::string_view kEncryptKeyFailedPrefix = "Linux 无法加密 API 密钥: ";
inline constexpr std::string_view kSaveKeyFailedPrefix = "无法保存加密 API 密钥: ";
inline constexpr std::string_view kDeleteKeyFailedPrefix = "无法删除加密 API 密钥: ";

// How the keys are kept, as audit details and notices name it.
inline constexpr std::string_view kApiKeyStorage = "LINUX_USER_SECRETBOX";
inline constexpr std::string_view kSettingsSavedKeyStoredNotice =
    "设置已保存；模型密钥已使用当前 Linux 用户加密保存";

// True for a failure of load_secret_file on a file sealed under another
// user's or machine's key (platform::kSealedUnderAnotherKeyCause): the file
// may be whole and open again where that key is, so it is not damaged and
// must not be replaced on a guess.
bool names_secret_sealed_elsewhere(std::string_view error);

// Returns the key held in the file at `path`, trimmed; nothing when no file
// is there (or its metadata cannot be read) or when the key is blank.
// On failure: kReadKeyFailedPrefix + cause, kKeyFileTooLarge (4 GiB or more),
// kDecryptKeyFailedPrefix + cause, or kDecryptedKeyInvalid (not UTF-8).
Result<std::optional<std::string>> load_secret_file(platform::UserSecretProtector& protector,
                                                    const std::filesystem::path& path);

// Protects the trimmed `value` and writes it as the whole file at `path`,
// creating the file's missing folders first. On failure nothing is written
// and the previous file stays: kKeyBlank or kKeyHasLineBreak (nothing
// created, not even a folder), kKeyTooLong (4 GiB or more), kEncryptKeyFailedPrefix + cause,
// kCreateKeyFolderFailedPrefix + cause, or kSaveKeyFailedPrefix + cause.
Status save_secret_file(platform::UserSecretProtector& protector,
                        const std::filesystem::path& path, std::string_view value);

// True when the key, as the seller gave it, holds a line break or a NUL
// anywhere but at its ends (which trimming drops).
bool key_has_line_break(std::string_view key);

// The two halves of save_secret_file, for callers that must know the
// protector works before they touch anything on disk.
// seal_secret: the protector's blob of the trimmed `value`; kKeyBlank,
// kKeyHasLineBreak, kKeyTooLong or kEncryptKeyFailedPrefix + cause.
// Nothing is written.
Result<std::string> seal_secret(platform::UserSecretProtector& protector, std::string_view value);
// write_sealed_secret_file: writes a blob from seal_secret as the whole file
// at `path` (missing folders created 0700); kCreateKeyFolderFailedPrefix +
// cause or kSaveKeyFailedPrefix + cause, the previous file then untouched.
Status write_sealed_secret_file(const std::filesystem::path& path, std::string_view blob);

// The sealed blob held in the file at `path` as it stands, for putting it
// back later with write_sealed_secret_file; nothing when no file is there.
// On failure: kReadKeyFailedPrefix + cause, or kKeyFileTooLarge.
Result<std::optional<std::string>> read_sealed_secret_file(const std::filesystem::path& path);

// A key file kept under a second name beside it while a change that may be
// undone runs: "<name>.before-<pid>-<n>", a hard link, so nothing is
// written and it is made on a full disk too. put_back gives the kept file
// its name again by a rename, which needs no free space either; dropping
// it unused removes the second name. A process killed meanwhile leaves the
// second name, which the start-up sweep removes once that process is gone
// (db/stale_secret_temporaries.h), unless the killed change's own record
// gives it its name back first (db/key_file_change.h). Move-only; one thread at a time.
class KeptSecretFile {
 public:
  // Keeps the regular file at `path`; nothing when there is none or the
  // second name cannot be made (the caller then keeps the bytes instead).
  static std::optional<KeptSecretFile> keep(const std::filesystem::path& path);

  KeptSecretFile(KeptSecretFile&& other) noexcept;
  KeptSecretFile& operator=(KeptSecretFile&& other) noexcept;
  KeptSecretFile(const KeptSecretFile&) = delete;
  KeptSecretFile& operator=(const KeptSecretFile&) = delete;
  ~KeptSecretFile();

  // Renames the kept file over the key file's name. Once only; failures:
  // kSaveKeyFailedPrefix + cause (the second name then stays until drop).
  Status put_back();

  // The second name, while the file is kept under it.
  const std::filesystem::path& kept_path() const { return kept_; }

  // The mark between a key file's name and the rest of a kept file's name.
  static constexpr std::string_view kMark = ".before-";

 private:
  KeptSecretFile(std::filesystem::path path, std::filesystem::path kept)
      : path_(std::move(path)), kept_(std::move(kept)) {}
  std::filesystem::path path_;
  std::filesystem::path kept_;  // empty once put back or moved from
};

// Takes the cross-process lock of the key file at `path` (creating its
// missing folders 0700 first), then removes the temporary files a crashed
// writer left beside it, which may still hold a key since cleared. Hold the
// returned lock for the whole load-change-save or delete. Failures:
// kCreateKeyFolderFailedPrefix + cause, or the file-lock texts.
Result<platform::FileLock> lock_secret_file(const std::filesystem::path& path);

// Removes the file at `path`; success when it is not there.
// On failure: kDeleteKeyFailedPrefix + cause.
Status delete_secret_file(const std::filesystem::path& path);

}  // namespace lumora::db
