// Digests: SHA-256 of bytes and of files (libsodium; libcrypto, opened at the
// first large digest, for inputs of 16 KiB and more), and the 64-bit FNV-1a
// hash that derived keys are made from.
//
// Thread-safety: every function may be called from any thread; an Fnv1a64
// object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora {

// Returns the SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Which step of hashing a file failed.
enum class FileDigestStep { kOpen, kRead };

struct FileDigestError {
  FileDigestStep step;
  std::string cause;  // the system's error text
};

// Returns the SHA-256 digest of the file's bytes as 64 lowercase hexadecimal
// digits, reading it in blocks of 64 KiB. On failure says whether opening or
// reading failed (a folder opens but cannot be read) and why.
Result<std::string, FileDigestError> sha256_hex_file_detailed(const std::filesystem::path& path);

// As sha256_hex_file_detailed; the error is the system's error text alone.
Result<std::string> sha256_hex_file(const std::filesystem::path& path);

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 14695981039346656037ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 1099511628211ULL;

// Incremental 64-bit FNV-1a: per byte, XOR into the state, then multiply by
// the prime.
class Fnv1a64 {
 public:
  Fnv1a64& update(std::string_view bytes);
  Fnv1a64& update_byte(std::uint8_t byte);
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = kFnv1a64OffsetBasis;
};

// Returns the 64-bit FNV-1a hash of `bytes`.
std::uint64_t fnv1a64(std::string_view bytes);

// Hashes each field's bytes followed by one 0x00 byte (the last field's too)
// and returns the hash as 16 lowercase hexadecimal digits.
std::string fnv1a64_fields_hex(std::span<const std::string_view> fields);
inline std::string fnv1a64_fields_hex(std::initializer_list<std::string_view> fields) {
  return fnv1a64_fields_hex(std::span<const std::string_view>(fields.begin(), fields.size()));
}

// Returns `value` as exactly 16 lowercase hexadecimal digits, leading zeros kept.
std::string hex16(std::uint64_t value);

// Returns the bytes as lowercase hexadecimal, two digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace lumora
