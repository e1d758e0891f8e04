#include "common/ids.h"

#include <pthread.h>
#include <sodium.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

namespace lumora {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Moved in a child after fork(): its copy of a thread's unused random bytes
// is the parent's too, so the child must not hand them out.
std::atomic<unsigned> fork_generation{0};

void note_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

void ensure_sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without a working random source no id could be trusted to be unique;
    // carrying on would risk colliding primary keys, so stop here.
    if (sodium_init() < 0) std::abort();
    if (::pthread_atfork(nullptr, nullptr, note_fork_in_child) != 0) std::abort();
  });
}

// Random bytes from the system's source, fetched a block at a time per
// thread: one system call serves 256 ids instead of one. Each byte is handed
// out once and wiped from the block as it goes.
class RandomBlock {
 public:
  void take(std::span<std::uint8_t> out) {
    const unsigned generation = fork_generation.load(std::memory_order_relaxed);
    if (generation != generation_ || bytes_.size() - used_ < out.size()) {
      randombytes_buf(bytes_.data(), bytes_.size());
      used_ = 0;
      generation_ = generation;
    }
    std::memcpy(out.data(), bytes_.data() + used_, out.size());
    sodium_memzero(bytes_.data() + used_, out.size());
    used_ += out.size();
  }

 private:
  std::array<std::uint8_t, 4096> bytes_{};
  std::size_t used_ = bytes_.size();
  unsigned generation_ = 0;
};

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
  thread_local RandomBlock block;
  block.take(uuid);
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
