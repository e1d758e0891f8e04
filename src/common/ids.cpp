#include "common/ids.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace lumora {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void ensure_sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without a working random source no id could be trusted to be unique;
    // carrying on would risk colliding primary keys, so stop here.
    if (sodium_init() < 0) std::abort();
  });
}

void append_hex(std::string& out, const Uuid& uuid, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    out.push_back(kHexDigits[uuid[i] >> 4]);
    out.push_back(kHexDigits[uuid[i] & 0x0f]);
  }
}

}  // namespace

Uuid random_uuid_v4() {
  ensure_sodium_ready();
  Uuid uuid{};
  randombytes_buf(uuid.data(), uuid.size());
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

std::string uuid_simple(const Uuid& uuid) {
  std::string out;
  out.reserve(32);
  append_hex(out, uuid, 0, 16);
  return out;
}

std::string uuid_hyphenated(const Uuid& uuid) {
  std::string out;
  out.reserve(36);
  append_hex(out, uuid, 0, 4);
  out.push_back('-');
  append_hex(out, uuid, 4, 6);
  out.push_back('-');
  append_hex(out, uuid, 6, 8);
  out.push_back('-');
  append_hex(out, uuid, 8, 10);
  out.push_back('-');
  append_hex(out, uuid, 10, 16);
  return out;
}

std::string new_row_id(std::string_view prefix) {
  std::string id(prefix);
  id += uuid_simple(random_uuid_v4());
  return id;
}

std::string new_hyphenated_id(std::string_view prefix) {
  std::string id(prefix);
  id += uuid_hyphenated(random_uuid_v4());
  return id;
}

}  // namespace lumora
