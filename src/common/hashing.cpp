#include "common/hashing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/system_error.h"

namespace lumora {
namespace {

constexpr std::size_t kFileBlockSize = 64 * 1024;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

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

std::string digest_hex(const std::array<std::uint8_t, 32>& digest) {
  return hex_lower(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

// SHA-256 looked up in OpenSSL's providers once for the process: the
// implicit lookup that EVP_sha256() leads to on every digest costs more than
// hashing a message's text. Without a provider answering the explicit
// lookup, the implicit one is used as before.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched != nullptr ? fetched : EVP_sha256();
}

// A digest context per thread, set up again for every digest.
EVP_MD_CTX* thread_digest_context() {
  thread_local const DigestContext context(EVP_MD_CTX_new());
  return context.get();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_MD_CTX* context = thread_digest_context();
  if (context == nullptr || EVP_DigestInit_ex(context, sha256_algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != digest.size()) {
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
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), sha256_algorithm(), nullptr) != 1) {
    return std::unexpected(FileDigestError{FileDigestStep::kRead, "SHA-256 digest unavailable"});
  }
  std::vector<char> block(kFileBlockSize);
  for (;;) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileDigestError{FileDigestStep::kRead, errno_text(errno)});
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1) {
      return std::unexpected(FileDigestError{FileDigestStep::kRead, "SHA-256 digest failed"});
    }
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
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
