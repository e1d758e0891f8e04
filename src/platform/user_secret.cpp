#include "platform/user_secret.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/system_error.h"
#include "platform/durable_file.h"
#include "platform/file_lock.h"
#include "platform/home_place.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr std::string_view kBlobMagic = "LUSB";
constexpr unsigned char kFirstBlobVersion = 1;  // no key id
constexpr unsigned char kBlobVersion = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kKeyIdOffset = kBlobMagic.size() + 1;

// Where the nonce and the box start, and the least a blob holds, in a blob
// of `version`.
constexpr std::size_t nonce_offset(unsigned char version) {
  return kKeyIdOffset + (version == kFirstBlobVersion ? 0 : kKeyIdSize);
}
constexpr std::size_t box_offset(unsigned char version) {
  return nonce_offset(version) + crypto_secretbox_NONCEBYTES;
}
constexpr std::size_t blob_overhead(unsigned char version) {
  return box_offset(version) + crypto_secretbox_MACBYTES;
}

static_assert(kKeySize == 32 && crypto_secretbox_NONCEBYTES == 24);

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The master key while it is in use; wiped when it goes out of scope.
class MasterKey {
 public:
  MasterKey() = default;
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;
  ~MasterKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, kKeySize> bytes_{};
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class KeyFile { kFound, kMissing };

// Reads the master key from its file. A file that exists but cannot serve as
// this user's key is an error: replacing it would make every key saved under
// it unreadable for good.
Result<KeyFile> read_key_file(const fs::path& path, MasterKey& key) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return KeyFile::kMissing;
    return fail(fmt::format("cannot open the user key file {}: {}", path.string(), errno_text(error)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    const int error = errno;
    return fail(fmt::format("cannot inspect the user key file {}: {}", path.string(), errno_text(error)));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail(fmt::format("the user key file {} is not a regular file", path.string()));
  }
  if (info.st_uid != ::geteuid()) {
    return fail(fmt::format("the user key file {} belongs to another user", path.string()));
  }
  if (info.st_size != static_cast<off_t>(kKeySize)) {
    return fail(fmt::format("the user key file {} is damaged ({} bytes instead of {})",
                            path.string(), info.st_size, kKeySize));
  }
  // Someone loosened the mode: only this user may read the key.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) ::fchmod(fd.get(), S_IRUSR | S_IWUSR);

  std::size_t done = 0;
  while (done < kKeySize) {
    const ssize_t got = ::read(fd.get(), key.data() + done, kKeySize - done);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return fail(fmt::format("cannot read the user key file {}: {}", path.string(), errno_text(error)));
    }
    if (got == 0) {
      return fail(fmt::format("the user key file {} is damaged (too short)", path.string()));
    }
    done += static_cast<std::size_t>(got);
  }
  return KeyFile::kFound;
}

// Creates the key's folder (its parents with the usual mode, the folder
// itself 0700) and keeps it private.
Status ensure_key_folder(const fs::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  if (error) {
    return fail(fmt::format("cannot create the folder {}: {}", folder.parent_path().string(),
                            error_code_text(error)));
  }
  if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    const int error = errno;
    return fail(fmt::format("cannot create the folder {}: {}", folder.string(), errno_text(error)));
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    const int error = errno;
    return fail(fmt::format("cannot inspect the folder {}: {}", folder.string(), errno_text(error)));
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail(fmt::format("{} is not a folder", folder.string()));
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && info.st_uid == ::geteuid()) {
    ::chmod(folder.c_str(), S_IRWXU);
  }
  return {};
}

// Gives the temporary file the key's name unless a key file already exists.
// Returns true when this call placed the key, false when another one was
// there first.
Result<bool> place_key_file(const fs::path& temp, const fs::path& path) {
  if (::link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    return true;
  }
  int error = errno;
  if (error == EEXIST) {
    ::unlink(temp.c_str());
    return false;
  }
  // Some file systems have no hard links; a rename that refuses to replace
  // gives the same guarantee there.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  ::unlink(temp.c_str());
  if (error == EEXIST) return false;
  return fail(fmt::format("cannot create the user key file {}: {}", path.string(), errno_text(error)));
}

// Reads the master key, creating it first when there is none yet.
Status load_or_create_key(const fs::path& path, MasterKey& key) {
  if (LUMORA_TRY(read_key_file(path, key)) == KeyFile::kFound) return {};

  // No key where a moved home's key used to be: a new one there would seal
  // the seller's keys where the home no longer is.
  LUMORA_TRY(check_home_in_place(path));
  LUMORA_TRY(ensure_key_folder(path.parent_path()));
  // The key is made under its file lock, so that the start-up sweep of
  // temporaries a killed creator left (which takes the same lock) never
  // removes one still on its way to the key's name.
  auto lock = FileLock::acquire(path);
  if (!lock) return fail(fmt::format("cannot lock the user key file {}: {}", path.string(), lock.error()));
  remove_stale_temp_files(path);
  if (LUMORA_TRY(read_key_file(path, key)) == KeyFile::kFound) return {};

  MasterKey fresh;
  crypto_secretbox_keygen(fresh.data());
  const std::string_view fresh_bytes(reinterpret_cast<const char*>(fresh.data()), kKeySize);
  auto temp = write_temp_file_beside(path, fresh_bytes);
  if (!temp) {
    return fail(fmt::format("cannot create the user key file {}: {}", path.string(), temp.error()));
  }
  const bool placed = LUMORA_TRY(place_key_file(*temp, path));
  sync_folder(path.parent_path());
  if (placed) {
    std::memcpy(key.data(), fresh.data(), kKeySize);
    return {};
  }
  // Another process created the key at the same moment: use the one it made.
  if (LUMORA_TRY(read_key_file(path, key)) == KeyFile::kFound) return {};
  return fail(fmt::format("the user key file {} vanished while it was being created", path.string()));
}

// The id a blob names its master key by.
std::array<unsigned char, kKeyIdSize> key_id(const MasterKey& key) {
  static constexpr std::string_view kContext = "lumora user key id";
  std::array<unsigned char, kKeyIdSize> id{};
  crypto_generichash(id.data(), id.size(), reinterpret_cast<const unsigned char*>(kContext.data()), kContext.size(),
                     key.data(), kKeySize);
  return id;
}

}  // namespace

fs::path user_key_path(const AppPaths& paths) {
  return paths.config_dir / kAppIdentifier / kUserKeyFileName;
}

KeyFileUserSecretProtector::KeyFileUserSecretProtector(fs::path key_path)
    : key_path_(std::move(key_path)) {}

Result<std::string> KeyFileUserSecretProtector::protect(std::string_view plain) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  MasterKey key;
  LUMORA_TRY(load_or_create_key(key_path_, key));

  std::string blob(blob_overhead(kBlobVersion) + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  std::memcpy(out, kBlobMagic.data(), kBlobMagic.size());
  out[kBlobMagic.size()] = kBlobVersion;
  const auto id = key_id(key);
  std::memcpy(out + kKeyIdOffset, id.data(), id.size());
  unsigned char* nonce = out + nonce_offset(kBlobVersion);
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  if (crypto_secretbox_easy(out + box_offset(kBlobVersion), reinterpret_cast<const unsigned char*>(plain.data()),
                            plain.size(), nonce, key.data()) != 0) {
    return fail("libsodium could not seal the data");
  }
  return blob;
}

Result<std::string> KeyFileUserSecretProtector::unprotect(std::string_view blob) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  if (blob.size() <= kBlobMagic.size() || blob.substr(0, kBlobMagic.size()) != kBlobMagic) {
    return fail("the data is not a secret protected for a Linux user");
  }
  const auto version = static_cast<unsigned char>(blob[kBlobMagic.size()]);
  if (version != kBlobVersion && version != kFirstBlobVersion) {
    return fail(fmt::format("protected secret version {} is not supported", version));
  }
  if (blob.size() < blob_overhead(version)) return fail("the data is not a secret protected for a Linux user");
  MasterKey key;
  if (LUMORA_TRY(read_key_file(key_path_, key)) == KeyFile::kMissing) {
    return fail(fmt::format("{} (there is no user key at {})", kSealedUnderAnotherKeyCause, key_path_.string()));
  }

  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  if (version != kFirstBlobVersion) {
    const auto id = key_id(key);
    if (std::memcmp(in + kKeyIdOffset, id.data(), id.size()) != 0) {
      return fail(fmt::format("{} (it names another key than this user's)", kSealedUnderAnotherKeyCause));
    }
  }
  const std::size_t box = box_offset(version);
  std::string plain(blob.size() - blob_overhead(version), '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + box, blob.size() - box,
                                 in + nonce_offset(version), key.data()) != 0) {
    if (version == kFirstBlobVersion) {
      return fail(fmt::format("{}, or altered (it does not authenticate under this user's key)",
                              kSealedUnderAnotherKeyCause));
    }
    return fail("the data was altered or cut short (it does not authenticate under this user's key)");
  }
  return plain;
}

std::shared_ptr<UserSecretProtector> make_user_secret_protector(const AppPaths& paths) {
  return std::make_shared<KeyFileUserSecretProtector>(user_key_path(paths));
}

}  // namespace lumora::platform
