#include "db/sqlite_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/execute.h"
#include "db/init_database.h"
#include "db/row_readers.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

const sqlite3_mem_methods& methods() { return sqlite_memory_methods(); }

void fill(void* block, int bytes, unsigned char seed) {
  auto* data = static_cast<unsigned char*>(block);
  for (int i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* block, int bytes, unsigned char seed) {
  const auto* data = static_cast<const unsigned char*>(block);
  for (int i = 0; i < bytes; ++i) {
    if (data[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  }
  return true;
}

// Every size SQLite may ask for: aligned as the C library's blocks, at
// least as large as asked and exactly what the rounding promised, and all
// of it usable (written whole, read back whole while others are held).
TEST(SqliteAllocator, GivesAlignedBlocksOfTheRoundedSize) {
  const std::vector<int> sizes = {1, 8, 16, 17, 48, 64, 65, 80, 81, 100, 255, 1000, 1024, 1032, 4096, 4360,
                                  20000, 32767, 32768, 32769, 70000, 70001, 1 << 20};
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int wanted = sizes[i];
    void* block = methods().xMalloc(wanted);
    ASSERT_NE(block, nullptr) << wanted;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << wanted;
    const int size = methods().xSize(block);
    EXPECT_GE(size, wanted);
    EXPECT_EQ(size, methods().xRoundup(wanted)) << wanted;
    // A quarter of a power of two at most goes unused in a class.
    if (wanted > 64) {
      EXPECT_LE(size - wanted, wanted / 4) << wanted;
    }
    fill(block, size, static_cast<unsigned char>(i));
    blocks.push_back(block);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(holds(blocks[i], methods().xSize(blocks[i]), static_cast<unsigned char>(i))) << sizes[i];
    methods().xFree(blocks[i]);
  }
  methods().xFree(nullptr);
}

// A resize keeps what the block held up to the smaller of the two sizes,
// across classes and between classed and large blocks; within its class
// the block stays where it is.
TEST(SqliteAllocator, ResizingKeepsTheContent) {
  void* block = methods().xMalloc(100);
  ASSERT_NE(block, nullptr);
  fill(block, 100, 3);
  EXPECT_EQ(methods().xRealloc(block, 110), block);
  const std::vector<int> steps = {5000, 40000, 90000, 33000, 2000, 50};
  int kept = 100;
  for (const int next : steps) {
    block = methods().xRealloc(block, next);
    ASSERT_NE(block, nullptr) << next;
    EXPECT_GE(methods().xSize(block), next);
    kept = std::min(kept, next);
    EXPECT_TRUE(holds(block, kept, 3)) << next;
    fill(block, next, 3);
    kept = next;
  }
  methods().xFree(block);
}

// A released block is what the same thread's next request of its size
// gets; a block released on another thread, or after that thread ended,
// goes on being usable memory, never given out twice.
TEST(SqliteAllocator, KeepsReleasedBlocksForTheThreadThatReleasedThem) {
  void* first = methods().xMalloc(300);
  methods().xFree(first);
  void* again = methods().xMalloc(290);
  EXPECT_EQ(again, first);
  void* other = methods().xMalloc(300);
  EXPECT_NE(other, again);

  void* taken_there = nullptr;
  std::thread([&] {
    methods().xFree(again);  // kept by that thread, released when it ends
    taken_there = methods().xMalloc(5000);
  }).join();
  ASSERT_NE(taken_there, nullptr);
  fill(taken_there, 5000, 9);
  EXPECT_TRUE(holds(taken_there, 5000, 9));
  methods().xFree(taken_there);
  methods().xFree(other);
}

// The program's SQLite runs on these methods: a database made, written and
// read in this process takes every block from them.
TEST(SqliteAllocator, ServesTheProgramsSqlite) {
  lumora::testing::TempDir home;
  const auto path = home.path() / "lumora.sqlite3";
  ASSERT_TRUE(init_database(path));
  auto connection = open_database(path);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(run_sql_batch(*connection, "CREATE TABLE t (v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                         "SELECT i + 1 FROM n WHERE i < 2000) "
                                         "INSERT INTO t SELECT printf('%.*c', i % 300 + 1, 'x') FROM n;"));
  auto total = query_single_row(*connection, "SELECT SUM(LENGTH(v)) FROM t", {}, int_column0);
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 291200);
  void* block = sqlite3_malloc(1000);
  ASSERT_NE(block, nullptr);
  // SQLite's own methods would answer the 1,000 asked for.
  EXPECT_EQ(sqlite3_msize(block), static_cast<sqlite3_uint64>(methods().xRoundup(1000)));
  EXPECT_EQ(methods().xRoundup(1000), 1024);
  // Above the classes a request is rounded up to a multiple of 8.
  EXPECT_EQ(methods().xRoundup(70001), 70008);
  sqlite3_free(block);
}

// A thread about to sleep gives back what its SQLite work left kept: a
// connection's page cache and statements, freed at its close, are kept
// until then; given back once, nothing is left to give, and the thread's
// next work takes blocks again and gets its data right.
TEST(SqliteAllocator, GivesBackWhatAThreadKept) {
  lumora::testing::TempDir home;
  const auto path = home.path() / "lumora.sqlite3";
  ASSERT_TRUE(init_database(path));
  std::thread([&] {
    EXPECT_EQ(give_back_kept_sqlite_blocks(), 0u);  // nothing taken yet
    const auto count_rows = [&] {
      auto connection = open_database(path);
      EXPECT_TRUE(connection);
      if (!connection) return std::int64_t{-1};
      EXPECT_TRUE(run_sql_batch(*connection, "CREATE TABLE IF NOT EXISTS t (v TEXT); WITH RECURSIVE n(i) AS "
                                             "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                                             "INSERT INTO t SELECT printf('%.*c', i % 200 + 1, 'y') FROM n;"));
      auto rows = query_single_row(*connection, "SELECT COUNT(*) FROM t", {}, int_column0);
      return rows ? *rows : std::int64_t{-1};
    };
    EXPECT_EQ(count_rows(), 500);
    EXPECT_GT(give_back_kept_sqlite_blocks(), 64u * 1024);
    EXPECT_EQ(give_back_kept_sqlite_blocks(), 0u);
    EXPECT_EQ(count_rows(), 1000);
    EXPECT_GT(give_back_kept_sqlite_blocks(), 0u);
  }).join();
}

}  // namespace
}  // namespace lumora::db
