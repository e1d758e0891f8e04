#include "db/sqlite_allocator.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace lumora::db {
namespace {

// Every block starts with its capacity and class, which keeps what SQLite
// is given 16-byte aligned as the C library's own blocks are.
struct Header {
  std::uint64_t capacity;
  std::uint64_t size_class;
};
static_assert(sizeof(Header) == 16);

constexpr std::size_t kLargestClassed = 64 * 1024;
// 16, 32, 48, 64, then four sizes a power of two: 80, 96, 112, 128, 160, …
constexpr std::size_t kClasses = 44;
constexpr std::uint64_t kUnclassed = kClasses;
// What a thread keeps of all classes together: enough for a transaction's
// cursors, records, journal pieces and trigger frames.
constexpr std::size_t kKeptBytesAThread = 1024 * 1024;

struct ClassOf {
  std::size_t index;
  std::size_t capacity;
};

constexpr ClassOf class_of(std::size_t bytes) {
  if (bytes <= 64) {
    const std::size_t sixteens = bytes == 0 ? 1 : (bytes + 15) / 16;
    return {sixteens - 1, sixteens * 16};
  }
  // 2^(p-1) < bytes <= 2^p, in four steps of 2^(p-3).
  const int p = std::bit_width(bytes - 1);
  const std::size_t step = std::size_t{1} << (p - 3);
  const std::size_t steps = (bytes + step - 1) / step;  // 5 to 8
  return {4 + static_cast<std::size_t>(p - 7) * 4 + (steps - 5), steps * step};
}
static_assert(class_of(1).index == 0 && class_of(1).capacity == 16);
static_assert(class_of(64).index == 3 && class_of(65).capacity == 80 && class_of(65).index == 4);
static_assert(class_of(kLargestClassed).index == kClasses - 1);
static_assert(class_of(kLargestClassed).capacity == kLargestClassed);

struct FreeBlock {
  FreeBlock* next;
};

// The blocks a thread released, by class, for its next requests.
struct ThreadBlocks {
  std::array<FreeBlock*, kClasses> heads{};
  std::size_t kept_bytes = 0;
  ~ThreadBlocks();
  // Hands every kept block to the C library; what they held.
  std::size_t free_all();
};

// Whether this thread's kept blocks can be used: they are made at the
// thread's first request and gone once the thread's end released them
// (SQLite may still free a block then: it goes back to the C library).
enum class Kept : std::uint8_t { kNotYet, kLive, kGone };
thread_local Kept kept_state = Kept::kNotYet;
thread_local ThreadBlocks thread_blocks;

Header* header_of(void* block) { return static_cast<Header*>(block) - 1; }

ThreadBlocks::~ThreadBlocks() {
  kept_state = Kept::kGone;
  (void)free_all();
}

std::size_t ThreadBlocks::free_all() {
  for (FreeBlock*& head : heads) {
    while (head != nullptr) {
      FreeBlock* next = head->next;
      std::free(header_of(head));
      head = next;
    }
  }
  const std::size_t freed = kept_bytes;
  kept_bytes = 0;
  return freed;
}

ThreadBlocks* live_blocks() {
  if (kept_state == Kept::kLive) return &thread_blocks;
  if (kept_state == Kept::kGone) return nullptr;
  ThreadBlocks* blocks = &thread_blocks;  // constructs it, and registers its end
  kept_state = Kept::kLive;
  return blocks;
}

void* new_block(std::size_t capacity, std::uint64_t size_class) {
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + capacity));
  if (header == nullptr) return nullptr;
  header->capacity = capacity;
  header->size_class = size_class;
  return header + 1;
}

// What a request of `wanted` bytes is given: its class's size, or above
// the classes the request rounded up to a multiple of 8.
std::size_t capacity_for(std::size_t wanted) {
  if (wanted > kLargestClassed) return (wanted + 7) & ~std::size_t{7};
  return class_of(wanted).capacity;
}

void* take_block(int bytes) {
  const auto wanted = static_cast<std::size_t>(bytes);
  if (wanted > kLargestClassed) return new_block(capacity_for(wanted), kUnclassed);
  const ClassOf found = class_of(wanted);
  if (ThreadBlocks* blocks = live_blocks(); blocks != nullptr && blocks->heads[found.index] != nullptr) {
    FreeBlock* block = blocks->heads[found.index];
    blocks->heads[found.index] = block->next;
    blocks->kept_bytes -= found.capacity;
    return block;
  }
  return new_block(found.capacity, found.index);
}

void release_block(void* block) {
  if (block == nullptr) return;
  Header* header = header_of(block);
  if (header->size_class < kClasses) {
    ThreadBlocks* blocks = live_blocks();
    const std::size_t index = header->size_class;
    if (blocks != nullptr && blocks->kept_bytes + header->capacity <= kKeptBytesAThread) {
      auto* freed = static_cast<FreeBlock*>(block);
      freed->next = blocks->heads[index];
      blocks->heads[index] = freed;
      blocks->kept_bytes += header->capacity;
      return;
    }
  }
  std::free(header);
}

int block_size(void* block) { return block == nullptr ? 0 : static_cast<int>(header_of(block)->capacity); }

int rounded_size(int bytes) { return static_cast<int>(capacity_for(static_cast<std::size_t>(bytes))); }

void* resize_block(void* block, int bytes) {
  if (block == nullptr) return take_block(bytes);
  const auto wanted = static_cast<std::size_t>(bytes);
  Header* header = header_of(block);
  if (header->size_class == kUnclassed && wanted > kLargestClassed) {
    const std::size_t capacity = capacity_for(wanted);
    auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + capacity));
    if (moved == nullptr) return nullptr;
    moved->capacity = capacity;
    return moved + 1;
  }
  if (wanted <= kLargestClassed && class_of(wanted).index == header->size_class) return block;
  void* grown = take_block(bytes);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, wanted < header->capacity ? wanted : header->capacity);
  release_block(block);
  return grown;
}

int start_methods(void*) { return SQLITE_OK; }
void stop_methods(void*) {}

const sqlite3_mem_methods kMethods = {
    .xMalloc = take_block,
    .xFree = release_block,
    .xRealloc = resize_block,
    .xSize = block_size,
    .xRoundup = rounded_size,
    .xInit = start_methods,
    .xShutdown = stop_methods,
    .pAppData = nullptr,
};

}  // namespace

const sqlite3_mem_methods& sqlite_memory_methods() { return kMethods; }

std::size_t give_back_kept_sqlite_blocks() {
  if (kept_state != Kept::kLive) return 0;
  const std::size_t freed = thread_blocks.free_all();
  // Freed blocks lie between live ones in the C library's heap, which
  // returns such pages to the system only when trimmed. A trim walks every
  // arena of the process: 0.4-0.9 ms in the idle program, which calls it
  // about once a second (its lanes and the outbox worker together).
  if (freed > 0) (void)malloc_trim(0);
  return freed;
}

}  // namespace lumora::db
