// The floor in a process of its own. The program sets the SQLite library up
// for its process at start-up (db::configure_sqlite_library); the floor is
// plain sqlite3 at the library's default settings, so it cannot share the
// benchmark's process. start() forks it first thing in main, before
// anything touches SQLite; the benchmark then sends it the recorded writes
// over a pipe, and it answers the wall and CPU time of its own replay (the
// pipe's transfer left out).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plain_sqlite_floor.h"

namespace lumora::bench {

// Seconds the calling thread has spent in the kernel (its system calls: the
// log's writes and syncs, locks, page faults), as the kernel accounts them.
inline double thread_system_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_stime.tv_usec);
}

// Seconds the calling thread has spent ready to run on a run queue while
// another task held its core (the kernel's scheduler statistics), 0 where
// the kernel does not keep them. A side's wall time beyond its CPU is this
// and the time it slept (its syncs, above all).
inline double thread_runqueue_seconds() {
  std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
  if (file == nullptr) return 0;
  unsigned long long running = 0, waiting = 0;
  const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
  std::fclose(file);
  return read == 2 ? 1e-9 * static_cast<double>(waiting) : 0;
}

class FloorProcess {
 public:
  // Forks the floor's process, which waits for what to replay.
  static void start() {
    int to_floor[2], from_floor[2];
    if (pipe(to_floor) != 0 || pipe(from_floor) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      close(to_floor[1]);
      close(from_floor[0]);
      serve(to_floor[0], from_floor[1]);
      _exit(0);
    }
    close(to_floor[0]);
    close(from_floor[1]);
    instance().pid_ = pid;
    instance().to_ = to_floor[1];
    instance().from_ = from_floor[0];
  }

  // Ends the floor's process (at the end of main).
  static void stop() {
    FloorProcess& self = instance();
    if (self.pid_ <= 0) return;
    close(self.to_);
    close(self.from_);
    waitpid(self.pid_, nullptr, 0);
    self.pid_ = 0;
  }

  // Opens the floor's connection on the database at `path`, then runs
  // `pragmas` on it (empty: none beyond the program's own set-up).
  static void open(const std::filesystem::path& path, const std::string& pragmas = {}) {
    std::string frame(1, 'O');
    put_text(frame, path.string());
    put_text(frame, pragmas);
    instance().ask(frame);
  }

  // Closes the floor's connection.
  static void close_database() { instance().ask(std::string(1, 'C')); }

  // What a replay took on the floor's side, in seconds: wall, the thread's
  // CPU, and the part of that CPU spent in the kernel.
  struct ReplayTimes {
    double wall = 0;
    double cpu = 0;
    double system = 0;
    // The part of the wall time beyond the CPU spent waiting for a core.
    double runqueue = 0;
    // Pages the connection found in its page cache, and those it had to
    // read from the database file or its log (SQLite's own counts).
    double cache_hits = 0;
    double cache_misses = 0;
  };

  // Replays the messages, one commit each. A warming replay (`warming`) is
  // left out of callgrind's counts when the benchmark runs under it with its
  // collection toggled around the timed parts.
  static ReplayTimes replay(std::span<const RecordedMessage> messages, bool warming = false) {
    std::string frame(1, warming ? 'W' : 'R');
    put_int(frame, messages.size());
    for (const RecordedMessage& message : messages) {
      put_int(frame, message.writes.size());
      for (const RecordedWrite& write : message.writes) {
        put_text(frame, write.sql);
        put_int(frame, write.parameters.size());
        for (const auto& [number, value] : write.parameters) {
          put_int(frame, static_cast<std::uint64_t>(number));
          frame.push_back(static_cast<char>(value.index()));
          if (const auto* text = std::get_if<std::string>(&value)) {
            put_text(frame, *text);
          } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            put_int(frame, static_cast<std::uint64_t>(*integer));
          } else if (const auto* real = std::get_if<double>(&value)) {
            std::uint64_t bits;
            std::memcpy(&bits, real, sizeof bits);
            put_int(frame, bits);
          }
        }
      }
    }
    const std::string answer = instance().ask(frame);
    double times[6];
    if (answer.size() != sizeof times) std::abort();
    std::memcpy(times, answer.data(), sizeof times);
    return {.wall = times[0],
            .cpu = times[1],
            .system = times[2],
            .runqueue = times[5],
            .cache_hits = times[3],
            .cache_misses = times[4]};
  }

 private:
  static FloorProcess& instance() {
    static FloorProcess self;
    return self;
  }

  static void put_int(std::string& frame, std::uint64_t value) {
    frame.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  static void put_text(std::string& frame, const std::string& text) {
    put_int(frame, text.size());
    frame += text;
  }
  static std::uint64_t get_int(const std::string& frame, std::size_t& at) {
    std::uint64_t value;
    if (at + sizeof value > frame.size()) std::abort();
    std::memcpy(&value, frame.data() + at, sizeof value);
    at += sizeof value;
    return value;
  }
  static std::string get_text(const std::string& frame, std::size_t& at) {
    const std::size_t size = get_int(frame, at);
    if (at + size > frame.size()) std::abort();
    std::string text = frame.substr(at, size);
    at += size;
    return text;
  }

  // A frame is its size, then its bytes.
  static void send(int fd, const std::string& frame) {
    std::string whole;
    put_int(whole, frame.size());
    whole += frame;
    for (std::size_t sent = 0; sent < whole.size();) {
      const ssize_t n = write(fd, whole.data() + sent, whole.size() - sent);
      if (n <= 0) std::abort();
      sent += static_cast<std::size_t>(n);
    }
  }
  static bool receive_exactly(int fd, char* into, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = read(fd, into + got, size - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  // False at the other side's end.
  static bool receive(int fd, std::string& frame) {
    std::uint64_t size;
    if (!receive_exactly(fd, reinterpret_cast<char*>(&size), sizeof size)) return false;
    frame.resize(size);
    return receive_exactly(fd, frame.data(), size);
  }

  std::string ask(const std::string& frame) const {
    send(to_, frame);
    std::string answer;
    if (!receive(from_, answer)) std::abort();
    return answer;
  }

  static double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
  }

  static void serve(int in, int out) {
    std::unique_ptr<PlainSqliteFloor> floor;
    std::string frame;
    while (receive(in, frame)) {
      if (frame.empty()) std::abort();
      std::size_t at = 1;
      if (frame[0] == 'O') {
        const std::string path = get_text(frame, at);
        floor = std::make_unique<PlainSqliteFloor>(path, get_text(frame, at));
        send(out, std::string());
      } else if (frame[0] == 'C') {
        floor.reset();
        send(out, std::string());
      } else if (frame[0] == 'R' || frame[0] == 'W') {
        if (!floor) std::abort();
        std::vector<std::vector<RecordedWrite>> messages(get_int(frame, at));
        for (auto& writes : messages) {
          writes.resize(get_int(frame, at));
          for (RecordedWrite& write : writes) {
            write.sql = get_text(frame, at);
            const std::size_t count = get_int(frame, at);
            for (std::size_t p = 0; p < count; ++p) {
              const int number = static_cast<int>(get_int(frame, at));
              if (at >= frame.size()) std::abort();
              const char kind = frame[at++];
              FloorValue value;
              if (kind == 1) {
                value = static_cast<std::int64_t>(get_int(frame, at));
              } else if (kind == 2) {
                const std::uint64_t bits = get_int(frame, at);
                double real;
                std::memcpy(&real, &bits, sizeof real);
                value = real;
              } else if (kind == 3) {
                value = get_text(frame, at);
              }
              write.parameters.emplace(number, std::move(value));
            }
          }
        }
        const PageCacheCounts cache_start = page_cache_counts(floor->handle());
        const double runqueue_start = thread_runqueue_seconds();
        const auto wall_start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_seconds();
        const double system_start = thread_system_seconds();
        const bool counted = frame[0] == 'R';
        if (counted) CALLGRIND_TOGGLE_COLLECT;
        for (const auto& writes : messages) floor->replay(writes);
        if (counted) CALLGRIND_TOGGLE_COLLECT;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        const double cpu = thread_cpu_seconds() - cpu_start;
        const double system = thread_system_seconds() - system_start;
        const double runqueue = thread_runqueue_seconds() - runqueue_start;
        const PageCacheCounts cache = page_cache_counts(floor->handle()) - cache_start;
        const double times[6] = {wall, cpu, system, static_cast<double>(cache.hits),
                                 static_cast<double>(cache.misses), runqueue};
        send(out, std::string(reinterpret_cast<const char*>(times), sizeof times));
      } else {
        std::abort();
      }
    }
  }

  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
};

}  // namespace lumora::bench
