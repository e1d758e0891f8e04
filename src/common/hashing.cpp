#include "common/hashing.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "common/library_functions.h"
#include "common/system_error.h"

namespace lumora {
namespace {

constexpr std::size_t kFileBlockSize = 64 * 1024;

// From this size on, bytes are hashed by OpenSSL's libcrypto, which hashes
// about four times faster than libsodium (it uses the processor's SHA
// instructions). Below it libsodium's digest, which the programs link
// anyway, costs at most some 30 microseconds more (an audit detail's
// kilobyte: 2) and keeps libcrypto (3 to 4 MB of pages once it is set up)
// out of a program that never hashes a file, a download or a large text.
constexpr std::size_t kLargeInput = 16 * 1024;

using Digest = std::array<std::uint8_t, crypto_hash_sha256_BYTES>;

std::string digest_hex(const Digest& digest) {
  return hex_lower(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// libcrypto's SHA-256, opened at the first large digest (never closed).
struct LargeDigestLibrary {
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
  const EVP_MD* sha256 = nullptr;  // looked up once: the implicit lookup costs more on every digest
};

// Null when libcrypto cannot be opened: libsodium then hashes everything.
const LargeDigestLibrary* large_digest_library() {
  static const LargeDigestLibrary* const library = []() -> const LargeDigestLibrary* {
    void* handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static LargeDigestLibrary functions;
    decltype(&::EVP_MD_fetch) md_fetch = nullptr;
    if (!bind_library_function(handle, "EVP_MD_CTX_new", functions.md_ctx_new) ||
        !bind_library_function(handle, "EVP_MD_CTX_free", functions.md_ctx_free) ||
        !bind_library_function(handle, "EVP_DigestInit_ex", functions.digest_init) ||
        !bind_library_function(handle, "EVP_DigestUpdate", functions.digest_update) ||
        !bind_library_function(handle, "EVP_DigestFinal_ex", functions.digest_final) ||
        !bind_library_function(handle, "EVP_MD_fetch", md_fetch)) {
      return nullptr;
    }
    functions.sha256 = md_fetch(nullptr, "SHA256", nullptr);
    return functions.sha256 != nullptr ? &functions : nullptr;
  }();
  return library;
}

// One digest fed piece by piece: libcrypto's when `large` and it opens,
// libsodium's otherwise. Both are the same SHA-256.
class Sha256 {
 public:
  explicit Sha256(bool large) : library_(large ? large_digest_library() : nullptr) {
    if (library_ != nullptr) {
      context_ = library_->md_ctx_new();
      if (context_ != nullptr && library_->digest_init(context_, library_->sha256, nullptr) == 1) return;
      if (context_ != nullptr) library_->md_ctx_free(context_);
      context_ = nullptr;
      library_ = nullptr;
    }
    crypto_hash_sha256_init(&state_);
  }
  ~Sha256() {
    if (context_ != nullptr) library_->md_ctx_free(context_);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False only when libcrypto fails (an allocation inside it).
  bool update(const void* bytes, std::size_t size) {
    if (context_ != nullptr) return library_->digest_update(context_, bytes, size) == 1;
    crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(bytes), size);
    return true;
  }

  bool finish(Digest& digest) {
    if (context_ != nullptr) {
      unsigned int length = 0;
      return library_->digest_final(context_, digest.data(), &length) == 1 && length == digest.size();
    }
    crypto_hash_sha256_final(&state_, digest.data());
    return true;
  }

 private:
  const LargeDigestLibrary* library_;
  EVP_MD_CTX* context_ = nullptr;
  crypto_hash_sha256_state state_{};
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Digest digest{};
  if (bytes.size() < kLargeInput) {
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest_hex(digest);
  }
  Sha256 hash(true);
  if (!hash.update(bytes.data(), bytes.size()) || !hash.finish(digest)) {
    // Only an allocation failure inside OpenSSL gets here; there is no
    // digest to return and no sensible stand-in for one.
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest_hex(digest);
}

Result<std::string, FileDigestError> sha256_hex_file_detailed(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return std::unexpected(FileDigestError{FileDigestStep::kOpen, errno_text(errno)});
  }
  struct stat facts {};
  const bool large = ::fstat(file.get(), &facts) != 0 || facts.st_size >= static_cast<off_t>(kLargeInput);
  Sha256 hash(large);
  std::vector<char> block(kFileBlockSize);
  for (;;) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileDigestError{FileDigestStep::kRead, errno_text(errno)});
    }
    if (got == 0) break;
    if (!hash.update(block.data(), static_cast<std::size_t>(got))) {
      return std::unexpected(FileDigestError{FileDigestStep::kRead, "SHA-256 digest failed"});
    }
  }
  Digest digest{};
  if (!hash.finish(digest)) {
    return std::unexpected(FileDigestError{FileDigestStep::kRead, "SHA-256 digest failed"});
  }
  return digest_hex(digest);
}

Result<std::string> sha256_hex_file(const std::filesystem::path& path) {
  auto digest = sha256_hex_file_detailed(path);
  if (!digest) return fail(std::move(digest.error().cause));
  return std::move(*digest);
}

Fnv1a64& Fnv1a64::update(std::string_view bytes) {
  for (const char byte : bytes) update_byte(static_cast<std::uint8_t>(byte));
  return *this;
}

Fnv1a64& Fnv1a64::update_byte(std::uint8_t byte) {
  state_ ^= byte;
  state_ *= kFnv1a64Prime;
  return *this;
}

std::uint64_t fnv1a64(std::string_view bytes) { return Fnv1a64().update(bytes).value(); }

std::string fnv1a64_fields_hex(std::span<const std::string_view> fields) {
  Fnv1a64 hash;
  for (const std::string_view field : fields) hash.update(field).update_byte(0);
  return hex16(hash.value());
}

std::string hex16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0x0f];
    value >>= 4;
  }
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

}  // namespace lumora
