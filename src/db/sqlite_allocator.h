#pragma once

#include <sqlite3.h>

#include <cstddef>

namespace lumora::db {

// The memory methods the program gives SQLite: blocks in size classes (four
// a power of two, up to 64 KiB), each thread keeping the blocks it released
// (up to 1 MiB of them) for its next requests of their sizes, newest first.
// SQLite takes and releases about 800 blocks a buyer message taken in, most
// of them a statement's cursors, records, trigger frames and journal pieces,
// freed again within the statement or the transaction; the C library's
// allocator keeps only seven blocks of a size per thread and no larger ones
// than 1 KiB, and passes the rest through its slower bins, a quarter of what
// SQLite's steps cost beyond the statements themselves. Larger blocks go to
// the C library as they are.
const sqlite3_mem_methods& sqlite_memory_methods();

// Gives the calling thread's kept blocks back, and the C library's free
// pages back to the system: for a thread about to sleep, which would
// otherwise hold up to 1 MiB it does not use until it wakes (a lane's
// thread after one command keeps 0.5-0.8 MiB). Answers the bytes the kept
// blocks held; the thread keeps blocks again from its next release.
std::size_t give_back_kept_sqlite_blocks();

}  // namespace lumora::db
