/*
 * Stores secrets in files encrypted by the caller's UserSecretProtector. Saving goes through
 * seal_secret, which trims and checks the value before encrypting it, and then
 * write_sealed_secret_file; loading goes through read_key_blob, decryption and the same trim.
 * KeptSecretFile holds a second hard link to the present file so that a change can be undone. None
 * of the other functions takes the lock of lock_secret_file, so a caller that needs several steps
 * to act as one holds it across them.
 */
#include "db/secret_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/system_error.h"
#include "common/text.h"
#include "platform/durable_file.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;

// Files and keys are limited to lengths that fit in 32 bits.
constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

std::string with_prefix(std::string_view prefix, std::string_view cause) {
  std::string text(prefix);
  text += cause;
  return text;
}

// Wipes a buffer that held key material when it goes out of scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& buffer) : buffer_(buffer) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  // The buffer is held by reference, so it must outlive this object and is wiped at its final
  // size.
  ~WipeOnExit() { sodium_memzero(buffer_.data(), buffer_.size()); }

 private:
  std::string& buffer_;
};

// Reads the whole file; the error is the OS cause or the fixed size text.
Result<std::string> read_key_blob(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(with_prefix(kReadKeyFailedPrefix, errno_text(errno)));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail(with_prefix(kReadKeyFailedPrefix, errno_text(error)));
  }
  // Refuses by the reported size before reading anything. The test for a positive size comes first
  // because a negative one would turn into a huge unsigned number.
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > kMaxLength) {
    ::close(fd);
    return fail(std::string(kKeyFileTooLarge));
  }
  std::string blob;
  char chunk[4096];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A signal interrupted the read before any data came, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return fail(with_prefix(kReadKeyFailedPrefix, errno_text(error)));
    }
    if (got == 0) break;
    blob.append(chunk, static_cast<std::size_t>(got));
    // The file may have grown since fstat.
    if (blob.size() > kMaxLength) {
      ::close(fd);
      return fail(std::string(kKeyFileTooLarge));
    }
  }
  ::close(fd);
  return blob;
}

// Creates `folder` and its missing ancestors, each new one with mode 0700.
Status create_private_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  // Walks upwards to the first folder that exists. For /a/b/c with only /a present, missing holds
  // /a/b/c and then /a/b, which is why the loop below goes backwards: a parent must exist before
  // its child.
  for (fs::path current = folder; !current.empty(); current = current.parent_path()) {
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return fail(errno_text(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return fail(errno_text(errno));
    missing.push_back(current);
    // The root is its own parent, so without this the walk would not end.
    if (current == current.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have made the folder since the stat above.
    if (::mkdir(it->c_str(), S_IRWXU) != 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> load_secret_file(platform::UserSecretProtector& protector,
                                                    const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::optional<std::string>();

  const std::string blob = LUMORA_TRY(read_key_blob(path));
  auto plain = protector.unprotect(blob);
  if (!plain) return fail(with_prefix(kDecryptKeyFailedPrefix, plain.error()));
  // Declared after plain, so it is destroyed first and wipes the text on every return below. The
  // returned string is a separate copy that it does not touch.
  WipeOnExit wipe(*plain);

  if (!is_valid_utf8(*plain)) return fail(std::string(kDecryptedKeyInvalid));
  const std::string_view key = trim(*plain);
  // A secret that is blank after trimming counts as none stored, matching seal_secret, which
  // refuses to seal one.
  if (key.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(key));
}

// Works on the text load_secret_file returns: the decrypt prefix, directly followed by the
// protector's cause. An error with more text put in front of it no longer matches.
bool names_secret_sealed_elsewhere(std::string_view error) {
  return error.starts_with(kDecryptKeyFailedPrefix) &&
         error.substr(kDecryptKeyFailedPrefix.size()).starts_with(platform::kSealedUnderAnotherKeyCause);
}

Result<std::optional<std::string>> read_sealed_secret_file(const fs::path& path) {
  struct stat info {};
  // Only ENOENT means there is no secret; after another failure read_key_blob reports the cause.
  // Because lstat does not follow links, a symlink to a missing target gives an error, not an
  // empty result.
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return std::optional<std::string>();
  return std::optional<std::string>(LUMORA_TRY(read_key_blob(path)));
}

// Trimmed first, so only breaks that would remain in the stored key count.
bool key_has_line_break(std::string_view key) { return has_line_break(trim(key)); }

Result<std::string> seal_secret(platform::UserSecretProtector& protector, std::string_view value) {
  const std::string_view key = trim(value);
  if (key.empty()) return fail(std::string(kKeyBlank));
  if (key_has_line_break(key)) return fail(std::string(kKeyHasLineBreak));
  if (key.size() > kMaxLength) return fail(std::string(kKeyTooLong));
  auto blob = protector.protect(key);
  if (!blob) return fail(with_prefix(kEncryptKeyFailedPrefix, blob.error()));
  return std::move(*blob);
}

Status write_sealed_secret_file(const fs::path& path, std::string_view blob) {
  if (path.has_parent_path()) {
    if (auto created = create_private_folders(path.parent_path()); !created) {
      return fail(with_prefix(kCreateKeyFolderFailedPrefix, created.error()));
    }
  }
  if (auto written = platform::replace_file_durably(path, blob); !written) {
    return fail(with_prefix(kSaveKeyFailedPrefix, written.error()));
  }
  return {};
}

Status save_secret_file(platform::UserSecretProtector& protector, const fs::path& path,
                        std::string_view value) {
  // Sealing comes before any disk work, so a refused value or a failed encryption leaves the
  // existing file as it was.
  const std::string blob = LUMORA_TRY(seal_secret(protector, value));
  return write_sealed_secret_file(path, blob);
}

Result<platform::FileLock> lock_secret_file(const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto created = create_private_folders(path.parent_path()); !created) {
      return fail(with_prefix(kCreateKeyFolderFailedPrefix, created.error()));
    }
  }
  platform::FileLock lock = LUMORA_TRY(platform::FileLock::acquire(path));
  // Runs only with the lock held, so a writer that also takes the lock cannot lose its temporary
  // file halfway.
  platform::remove_stale_temp_files(path);
  return lock;
}

std::optional<KeptSecretFile> KeptSecretFile::keep(const fs::path& path) {
  // Shared by all calls in the process; together with the process id it keeps names apart. In
  // process 4120 the first two links end in 4120-0 and 4120-1.
  static std::atomic<std::uint64_t> counter{0};
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  fs::path kept = path;
  kept += std::string(kMark) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  // A link copies no data and still names the old content once the path is given a new file.
  // Writing into the file in place would change both names.
  if (::link(path.c_str(), kept.c_str()) != 0) return std::nullopt;
  return KeptSecretFile(path, std::move(kept));
}

// The source's kept_ is emptied explicitly, because a moved-from path need not be empty and its
// destructor would then remove the link this object now owns.
KeptSecretFile::KeptSecretFile(KeptSecretFile&& other) noexcept
    : path_(std::move(other.path_)), kept_(std::exchange(other.kept_, fs::path())) {}

KeptSecretFile& KeptSecretFile::operator=(KeptSecretFile&& other) noexcept {
  if (this != &other) {
    // The link held so far is dropped before the other one is taken over, or it would stay on disk
    // with no owner.
    if (!kept_.empty()) (void)::unlink(kept_.c_str());
    path_ = std::move(other.path_);
    kept_ = std::exchange(other.kept_, fs::path());
  }
  return *this;
}

KeptSecretFile::~KeptSecretFile() {
  if (!kept_.empty()) (void)::unlink(kept_.c_str());
}

// Succeeds at most once: afterwards kept_ is empty and a further call reports ENOENT. If the
// rename fails, kept_ stays set, so the call can be repeated until the destructor removes the
// link.
Status KeptSecretFile::put_back() {
  if (kept_.empty()) return fail(with_prefix(kSaveKeyFailedPrefix, errno_text(ENOENT)));
  if (::rename(kept_.c_str(), path_.c_str()) != 0) return fail(with_prefix(kSaveKeyFailedPrefix, errno_text(errno)));
  // When the change never replaced the file, both names are one file, and
  // the rename leaves both as they were.
  (void)::unlink(kept_.c_str());
  kept_.clear();
  if (path_.has_parent_path()) platform::sync_folder(path_.parent_path());
  return {};
}

Status delete_secret_file(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  // A file that vanished since the lstat is as good as deleted, so ENOENT is no failure.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(with_prefix(kDeleteKeyFailedPrefix, errno_text(errno)));
  }
  if (path.has_parent_path()) platform::sync_folder(path.parent_path());
  return {};
}

}  // namespace lumora::db
