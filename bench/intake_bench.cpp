// The message intake: buyer messages from the platform through
// `process_incoming_message` on the rules path (no model, no snapshot built)
// into a store of 10,000 conversations, as messages per second; and the
// front end's poll right after one such message at 1,000 conversations × 50
// messages.
//
// Run on two cores, as the goal is stated for them:
//
//     taskset -c 0,1 ./build/default/bench/lumora_bench_intake
//
// The output's context names the disk of the temporary folder (df) and the
// synchronous mode the connections run with: both decide what a commit costs.
// With --trace_statements, BM_IntakeBesideFloor prints every statement three
// messages ran (reads, writes and savepoints, as the floor's recorder saw them).
// Under callgrind started with --collect-atstart=no, BM_IntakeBesideFloor
// counts the timed blocks alone, the intake's in the benchmark's own output
// file and the floor's replays in its process's, so that the two sides'
// instructions and (with --cache-sim=yes) cache misses compare a message to a
// message:
//
//     valgrind --tool=callgrind --collect-atstart=no --cache-sim=yes
//         --callgrind-out-file=cg.%p ./build/default/bench/lumora_bench_intake
//         --benchmark_filter=BM_IntakeBesideFloor/10000/   (one line)
//
// With --block_messages=N the two sides take turns every N messages instead
// of every 10 (100 gives the turns as they were first taken: ten blocks of a
// hundred, each side's a fifth of a second, long enough for one disk stall to
// fall on one side's block alone); the block ratios are still counted over
// each hundred messages.
//
// With --wal_autocheckpoint=N it runs both sides with SQLite's automatic
// checkpoint at N pages of log instead of the connections' own setting (the
// intake's and the recording connection and the floor's alike), for a look at
// what the checkpoints cost a message.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/application.h"
#include "app/program_answers.h"
#include "command/command_context.h"
#include "conversations/incoming_message.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "sessions/poll_platform_sessions.h"
#include "floor_process.h"
#include "plain_sqlite_floor.h"
#include "poll_revision.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;
using lumora::conversations::IncomingMessageResult;
using lumora::conversations::SimulateIncomingInput;

// One running store in reply mode "auto" with its account, a rule that may
// send by itself and one that only drafts, and `conversations` conversations
// of `messages` messages each (a buyer's question and its answer in turn).
void fill(lumora::db::DbConnection& connection, int conversations, int messages) {
  const std::string sql = fmt::format(R"sql(
PRAGMA foreign_keys = OFF;
BEGIN;
INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, created_at,
                    updated_at)
VALUES ('s1', 'taobao', '茶铺', 'REAL', 'a1', 1, 'auto', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a1', 's1', 'taobao', '号', 'p1', 't', 't');
INSERT INTO rules (id, name, match_type, pattern, response, auto_send, created_at, updated_at)
VALUES ('r1', '发货', 'contains', '发货', '48 小时内发货，请放心。', 1, 't', 't'),
       ('r2', '发票', 'contains', '发票', '可以开发票，下单时备注抬头即可。', 0, 't', 't');
UPDATE settings SET default_mode = 'auto';
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1)
INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, status, last_message, last_activity,
                           platform_account_id, created_at)
SELECT 'conversation-' || i, 's1', '买家' || i, 'ref-' || i, 'AUTO', 'AI_REPLIED', '请问什么时候发货',
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes'), 'a1', '2026-01-01T00:00:00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} * {1} - 1)
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
SELECT 'message-' || i, 'conversation-' || (i / {1}),
       CASE WHEN i % 2 = 0 THEN 'INBOUND' ELSE 'OUTBOUND' END, '买家', '这款什么时候发货？谢谢',
       CASE WHEN i % 2 = 0 THEN 'RECEIVED' ELSE 'SENT' END, CASE WHEN i % 2 = 0 THEN 'CUSTOMER' ELSE 'RULE:r1' END,
       0.9, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ({0} * {1} - i) || ' seconds') FROM n;
COMMIT;)sql",
                                      conversations, messages);
  if (auto done = lumora::db::run_sql_batch(connection, sql); !done) {
    std::fprintf(stderr, "fill: %s\n", lumora::db::db_error_text(done.error()).c_str());
    std::abort();
  }
}

// A home opened as the program opens it, filled as above.
struct IntakeHome {
  std::filesystem::path folder = make_temp_folder();
  lumora::app::OpenedApplication opened;

  IntakeHome(int conversations, int messages) {
    auto paths = lumora::platform::resolve_app_paths_for_home(folder);
    if (!paths) std::abort();
    auto application = lumora::app::open_application(*paths);
    if (!application) std::abort();
    opened = std::move(*application);
    auto connection = lumora::db::open_database(opened.state->db_path());
    if (!connection) std::abort();
    fill(*connection, conversations, messages);
  }
  ~IntakeHome() {
    opened.state.reset();
    std::filesystem::remove_all(folder);
  }
  IntakeHome(const IntakeHome&) = delete;
  IntakeHome& operator=(const IntakeHome&) = delete;
};

// The n-th benchmark message: a platform message with its own key to one of
// the stored conversations; every third asks about shipping (the rule that
// sends, queued for the platform), the others about invoices (a draft). The
// conversation is picked in 64 bits: the kept connection's messages start at
// 500,000, whose product with 7919 overflows an int.
SimulateIncomingInput platform_message(int n, int conversations) {
  SimulateIncomingInput input;
  input.store_id = "s1";
  input.conversation_id = fmt::format("conversation-{}", (static_cast<std::int64_t>(n) * 7919) % conversations);
  input.customer_name = "买家";
  input.text = n % 3 == 0 ? "今天能发货吗" : "能开发票吗";
  input.idempotency_key = fmt::format("bench-{}", n);
  input.account_id = "a1";
  return input;
}

// Adds to the output's context the disk of the temporary folder as df shows
// it, and the journal and synchronous modes of a connection opened as the
// program opens one.
void describe_storage() {
  const std::filesystem::path folder = make_temp_folder();
  const std::filesystem::path database = folder / "kestrelon.sqlite3";
  if (!lumora::db::init_database(database)) std::abort();
  const std::string command = "df -hT '" + folder.string() + "' | tail -n 1";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      benchmark::AddCustomContext("temp_folder_df", text);
    }
    pclose(pipe);
  }
  {
    auto connection = lumora::db::open_database(database);
    if (!connection) std::abort();
    auto mode = lumora::db::query_single_row(*connection, "PRAGMA synchronous", {}, lumora::db::int_column0);
    auto journal = lumora::db::query_single_row(*connection, "PRAGMA journal_mode", {}, lumora::db::text_column0);
    constexpr const char* kModes[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
    benchmark::AddCustomContext("sqlite_synchronous",
                                mode && *mode >= 0 && *mode <= 3 ? kModes[*mode] : std::string("unknown"));
    benchmark::AddCustomContext("sqlite_journal_mode", journal ? *journal : std::string("unknown"));
  }
  std::filesystem::remove_all(folder);
}

// The store the intake benchmark writes to, prepared once for all its runs
// (Google Benchmark calls a benchmark several times while it settles the
// iteration count); the messages keep coming with new keys.
IntakeHome& intake_home(int conversations) {
  static IntakeHome home(conversations, 2);
  static bool polled = false;
  if (!polled) {
    // The running program polls all the time, and its poll keeps a
    // connection open: the write-ahead log stays between messages instead of
    // being checkpointed and removed when a message's connection closes last.
    lumora::app::DesktopAnswers answers;
    lumora::command::CommandContext context(home.opened.state->paths(), home.opened.state.get(), nullptr, &answers);
    if (!lumora::sessions::poll_platform_sessions(context, std::nullopt)) std::abort();
    polled = true;
  }
  return home;
}

// Platform messages into a store of 10,000 conversations, one after another
// on one thread; items per second is messages per second.
void BM_IntakeRulesPath(benchmark::State& state) {
  const int conversations = static_cast<int>(state.range(0));
  IntakeHome& home = intake_home(conversations);
  static int next = 0;
  for (auto _ : state) {
    auto outcome = lumora::conversations::process_incoming_message(*home.opened.state,
                                                                   platform_message(next++, conversations), true);
    if (!outcome || outcome->result != IncomingMessageResult::kProcessed) {
      state.SkipWithError(outcome ? "not processed" : outcome.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The same as a platform producer runs it: one connection kept open by the
// producer's thread for all its messages (and all the benchmark's runs, so
// its statements are prepared once). Run under callgrind, the counters are
// zeroed after the first message, which leaves out its one-off building (the
// prompt's set, the patterns, the statements) from the counts a message:
//
//     valgrind --tool=callgrind ./build/default/bench/lumora_bench_intake
//         --benchmark_filter=BM_IntakeRulesPathKeptConnection   (one line)
void BM_IntakeRulesPathKeptConnection(benchmark::State& state) {
  const int conversations = static_cast<int>(state.range(0));
  IntakeHome& home = intake_home(conversations);
  static auto connection = lumora::db::open_database(home.opened.state->db_path());
  if (!connection) std::abort();
  static int next = 500000;
  for (auto _ : state) {
    auto outcome = lumora::conversations::process_incoming_message(
        *home.opened.state, *connection, platform_message(next++, conversations), true);
    if (!outcome || outcome->result != IncomingMessageResult::kProcessed) {
      state.SkipWithError(outcome ? "not processed" : outcome.error().c_str());
      break;
    }
    if (next == 500001) CALLGRIND_ZERO_STATS;
  }
  state.SetItemsProcessed(state.iterations());
}

// A database as init_database leaves it, filled as above, for the floor.
struct FloorHome {
  std::filesystem::path folder = make_temp_folder();
  std::filesystem::path database = folder / "floor.sqlite3";

  explicit FloorHome(int conversations) {
    if (!lumora::db::init_database(database)) std::abort();
    auto connection = lumora::db::open_database(database);
    if (!connection) std::abort();
    fill(*connection, conversations, 2);
  }
  ~FloorHome() { std::filesystem::remove_all(folder); }
  FloorHome(const FloorHome&) = delete;
  FloorHome& operator=(const FloorHome&) = delete;
};

// Set by --trace_statements: the first block's first three messages (a
// reply that is sent and two drafts) print every statement they ran.
bool trace_statements = false;

// Set by --block_messages=N: the messages each side takes in one turn.
int block_messages = 10;

// Set by --wal_autocheckpoint=N: that statement, run on every connection
// BM_IntakeBesideFloor writes through; empty leaves them as they open.
std::string checkpoint_pragma;

void print_trace(const std::vector<lumora::bench::RecordedMessage>& messages, int first, int conversations) {
  for (int i = 0; i < 3 && i < static_cast<int>(messages.size()); ++i) {
    const auto& message = messages[static_cast<std::size_t>(i)];
    const SimulateIncomingInput input = platform_message(first + i, conversations);
    std::fprintf(stderr, "-- message %d (%s): %zu statements, %zu reads, %zu writes, %zu savepoints\n", first + i,
                 input.text.c_str(), message.statements.size(), message.reads, message.writes.size(),
                 message.savepoints);
    for (std::size_t s = 0; s < message.statements.size(); ++s) {
      std::fprintf(stderr, "[%7.1f us] %s\n", message.statement_us[s], message.statements[s].c_str());
    }
  }
}

struct Clocks {
  double runqueue = lumora::bench::thread_runqueue_seconds();
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  timespec cpu{};
  double system = lumora::bench::thread_system_seconds();
  Clocks() { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu); }
  // Seconds of wall time, CPU time, the kernel's part of it and the time
  // spent waiting for a core since construction, as the floor's process
  // answers its own.
  lumora::bench::FloorProcess::ReplayTimes elapsed() const {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    const double cpu_s = static_cast<double>(now.tv_sec - cpu.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec - cpu.tv_nsec);
    return {.wall = wall_s,
            .cpu = cpu_s,
            .system = lumora::bench::thread_system_seconds() - system,
            .runqueue = lumora::bench::thread_runqueue_seconds() - runqueue};
  }
};

// The write-ahead log's state as its index file (the database's "-shm")
// holds it: the frames in the log, and the count of times the log started
// over after a checkpoint had copied it whole into the database (SQLite adds
// one to the first salt, written big-endian, each time). Read from the
// benchmark's process for either side, outside the timed blocks.
struct LogState {
  std::uint32_t frames = 0;
  std::uint32_t restarts = 0;
};
LogState log_state(const std::filesystem::path& database) {
  unsigned char header[48] = {};
  std::FILE* file = std::fopen((database.string() + "-shm").c_str(), "rb");
  if (file == nullptr) return {};
  const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  if (!read) return {};
  std::uint32_t frames = 0;
  std::memcpy(&frames, header + 16, sizeof frames);  // native byte order
  const std::uint32_t salt = (std::uint32_t{header[32]} << 24) | (std::uint32_t{header[33]} << 16) |
                             (std::uint32_t{header[34]} << 8) | std::uint32_t{header[35]};
  return {.frames = frames, .restarts = salt};
}

// What the timed blocks of one side did to its log: the log's restarts (one
// a checkpoint), and the frames appended in the blocks the log did not
// restart in, with those blocks' messages.
struct LogCounts {
  long long restarts = 0;
  long long frames = 0;
  long long messages = 0;
  void add(const LogState& before, const LogState& after, int block_messages) {
    if (after.restarts != before.restarts) {
      restarts += static_cast<std::uint32_t>(after.restarts - before.restarts);
    } else {
      frames += after.frames - before.frames;
      messages += block_messages;
    }
  }
};

// Lumora's intake (rules path, the producer's kept connection) beside the
// floor of the same row writes in one commit a message, block by block on
// the same thread, in turn which goes first. The writes a message makes are
// recorded from a third home that takes the same messages (untimed), so
// the floor replays exactly what the intake wrote. The blocks are short (ten
// messages, ≈ 20 ms a side) so that a stall of the shared disk, which lasts
// longer, falls on both sides alike; the ratio's spread is counted over each
// hundred messages.
void BM_IntakeBesideFloor(benchmark::State& state) {
  const int conversations = static_cast<int>(state.range(0));
  constexpr int kMessages = 1000;
  constexpr int kSpan = 100;  // messages a block ratio is counted over
  const int block_size = block_messages;
  if (block_size < 1 || kSpan % block_size != 0) {
    state.SkipWithError("--block_messages must divide 100");
    return;
  }
  IntakeHome lumora_home(conversations, 2);
  IntakeHome trace_home(conversations, 2);
  FloorHome floor_home(conversations);
  auto lumora_connection = lumora::db::open_database(lumora_home.opened.state->db_path());
  auto trace_connection = lumora::db::open_database(trace_home.opened.state->db_path());
  if (!lumora_connection || !trace_connection) std::abort();
  if (!checkpoint_pragma.empty()) {
    for (auto* connection : {&*lumora_connection, &*trace_connection}) {
      if (!lumora::db::run_sql_batch(*connection, checkpoint_pragma)) std::abort();
    }
  }
  using lumora::bench::FloorProcess;
  FloorProcess::open(floor_home.database, checkpoint_pragma);

  auto take = [&](IntakeHome& home, lumora::db::DbConnection& connection, int n) {
    auto outcome = lumora::conversations::process_incoming_message(*home.opened.state, connection,
                                                                   platform_message(n, conversations), true);
    if (!outcome || outcome->result != IncomingMessageResult::kProcessed) {
      std::fprintf(stderr, "intake: %s\n", outcome ? "not processed" : outcome.error().c_str());
      std::abort();
    }
  };
  auto record = [&](int first, int count) {
    std::vector<lumora::bench::RecordedMessage> messages;
    lumora::bench::WriteRecorder recorder(trace_connection->handle());
    for (int n = first; n < first + count; ++n) {
      take(trace_home, *trace_connection, n);
      messages.push_back(recorder.take());
    }
    return messages;
  };

  double lumora_wall = 0, lumora_cpu = 0, lumora_system = 0, floor_wall = 0, floor_cpu = 0, floor_system = 0;
  double lumora_runqueue = 0, floor_runqueue = 0;
  lumora::bench::PageCacheCounts lumora_cache, floor_cache;
  LogCounts lumora_log, floor_log;
  std::vector<double> block_ratios;
  std::size_t writes = 0, reads = 0, savepoints = 0, statements = 0;
  int next = 0;
  for (auto _ : state) {
    // Warm both sides (statement caches, the intake's kept material) untimed.
    FloorProcess::replay(record(next, 20), true);
    for (int n = next; n < next + 20; ++n) take(lumora_home, *lumora_connection, n);
    next += 20;
    for (int span = 0; span < kMessages / kSpan; ++span) {
      // The span's writes are recorded first (untimed, the third home's own
      // connection), so that nothing runs between the two sides' blocks.
      const auto recorded = record(next, kSpan);
      for (const auto& message : recorded) {
        writes += message.writes.size();
        reads += message.reads;
        savepoints += message.savepoints;
        statements += message.statements.size();
      }
      if (span == 0 && trace_statements) print_trace(recorded, next, conversations);
      double span_lumora = 0, span_floor = 0;
      for (int at = 0, turn = span; at < kSpan; at += block_size, ++turn) {
        const int first = next + at;
        const std::span<const lumora::bench::RecordedMessage> block(recorded.data() + at,
                                                                    static_cast<std::size_t>(block_size));
        auto run_lumora = [&] {
          const LogState log_start = log_state(lumora_home.opened.state->db_path());
          const auto cache_start = lumora::bench::page_cache_counts(lumora_connection->handle());
          const Clocks clocks;
          CALLGRIND_TOGGLE_COLLECT;
          for (int n = first; n < first + block_size; ++n) take(lumora_home, *lumora_connection, n);
          CALLGRIND_TOGGLE_COLLECT;
          const auto times = clocks.elapsed();
          const auto cache = lumora::bench::page_cache_counts(lumora_connection->handle()) - cache_start;
          lumora_cache.hits += cache.hits;
          lumora_cache.misses += cache.misses;
          lumora_wall += times.wall;
          lumora_cpu += times.cpu;
          lumora_system += times.system;
          lumora_runqueue += times.runqueue;
          span_lumora += times.wall;
          lumora_log.add(log_start, log_state(lumora_home.opened.state->db_path()), block_size);
        };
        auto run_floor = [&] {
          const LogState log_start = log_state(floor_home.database);
          const auto [wall, cpu, system, runqueue, cache_hits, cache_misses] = FloorProcess::replay(block);
          floor_log.add(log_start, log_state(floor_home.database), block_size);
          floor_cache.hits += static_cast<long long>(cache_hits);
          floor_cache.misses += static_cast<long long>(cache_misses);
          floor_wall += wall;
          floor_cpu += cpu;
          floor_system += system;
          floor_runqueue += runqueue;
          span_floor += wall;
        };
        // Which side goes first alternates turn by turn, and the spans start
        // with each side in turn: neither always follows the recording.
        if (turn % 2 == 0) {
          run_lumora();
          run_floor();
        } else {
          run_floor();
          run_lumora();
        }
      }
      block_ratios.push_back(span_floor / span_lumora);
      next += kSpan;
    }
  }
  const double messages = static_cast<double>(kMessages) * static_cast<double>(state.iterations());
  state.counters["block_messages"] = block_size;
  std::ranges::sort(block_ratios);
  state.counters["lumora_per_s"] = messages / lumora_wall;
  state.counters["floor_per_s"] = messages / floor_wall;
  state.counters["ratio"] = floor_wall / lumora_wall;  // Lumora's rate over the floor's
  state.counters["ratio_block_min"] = block_ratios.front();
  state.counters["ratio_block_max"] = block_ratios.back();
  state.counters["lumora_cpu_ms"] = 1e3 * lumora_cpu / messages;
  state.counters["floor_cpu_ms"] = 1e3 * floor_cpu / messages;
  // The kernel's part of each side's CPU a message (the rest is user space).
  state.counters["lumora_sys_ms"] = 1e3 * lumora_system / messages;
  state.counters["floor_sys_ms"] = 1e3 * floor_system / messages;
  // Wall time beyond the thread's CPU a message: syncs, locks, the scheduler.
  state.counters["lumora_wait_ms"] = 1e3 * (lumora_wall - lumora_cpu) / messages;
  state.counters["floor_wait_ms"] = 1e3 * (floor_wall - floor_cpu) / messages;
  // That wait in its two parts: ready to run while another task held the
  // core (the scheduler: other processes on the same cores), and asleep (the
  // log's and the checkpoints' syncs, above all).
  state.counters["lumora_runqueue_ms"] = 1e3 * lumora_runqueue / messages;
  state.counters["floor_runqueue_ms"] = 1e3 * floor_runqueue / messages;
  state.counters["lumora_asleep_ms"] = 1e3 * (lumora_wall - lumora_cpu - lumora_runqueue) / messages;
  state.counters["floor_asleep_ms"] = 1e3 * (floor_wall - floor_cpu - floor_runqueue) / messages;
  // Pages each side's connection found in its page cache a message, and
  // those it read from the database file or the log.
  state.counters["lumora_cache_hits"] = static_cast<double>(lumora_cache.hits) / messages;
  state.counters["lumora_cache_misses"] = static_cast<double>(lumora_cache.misses) / messages;
  state.counters["floor_cache_hits"] = static_cast<double>(floor_cache.hits) / messages;
  state.counters["floor_cache_misses"] = static_cast<double>(floor_cache.misses) / messages;
  // Each side's checkpoints inside its timed blocks (the log's restarts),
  // and the log frames a message appends (counted over the blocks the log
  // did not restart in).
  state.counters["lumora_log_restarts"] = static_cast<double>(lumora_log.restarts);
  state.counters["floor_log_restarts"] = static_cast<double>(floor_log.restarts);
  state.counters["lumora_frames_per_message"] =
      lumora_log.messages > 0 ? static_cast<double>(lumora_log.frames) / static_cast<double>(lumora_log.messages) : 0;
  state.counters["floor_frames_per_message"] =
      floor_log.messages > 0 ? static_cast<double>(floor_log.frames) / static_cast<double>(floor_log.messages) : 0;
  state.counters["writes_per_message"] = static_cast<double>(writes) / messages;
  state.counters["reads_per_message"] = static_cast<double>(reads) / messages;
  state.counters["savepoints_per_message"] = static_cast<double>(savepoints) / messages;
  state.counters["statements_per_message"] = static_cast<double>(statements) / messages;
  FloorProcess::close_database();
}

// The front end's poll with the revision it holds, right after one platform
// message went through the intake (untimed) at 1,000 conversations × 50
// messages: the new message, its reply, its conversation row, task, outbox
// command, reply plan and audit events all land between two polls.
void BM_PollAfterIntakeMessage(benchmark::State& state) {
  const int conversations = static_cast<int>(state.range(0));
  IntakeHome home(conversations, static_cast<int>(state.range(1)));
  lumora::app::DesktopAnswers answers;
  lumora::command::CommandContext context(home.opened.state->paths(), home.opened.state.get(), nullptr, &answers);
  auto first = lumora::sessions::poll_platform_sessions(context, std::string());
  if (!first) std::abort();
  int next = 0;
  lumora::bench::time_polls_after(state, context, lumora::bench::poll_revision_of(first->text), [&] {
    auto outcome = lumora::conversations::process_incoming_message(*home.opened.state,
                                                                   platform_message(next++, conversations), true);
    if (!outcome || outcome->result != IncomingMessageResult::kProcessed) std::abort();
  });
}

}  // namespace

BENCHMARK(BM_IntakeRulesPath)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntakeRulesPathKeptConnection)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntakeBesideFloor)->Arg(10000)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PollAfterIntakeMessage)->Args({1000, 50})->Unit(benchmark::kMillisecond);

// Google Benchmark's own main, with the storage described first: the context
// is printed before the first benchmark runs.
int main(int argc, char** argv) {
  // The floor's process first, then the library set up as the program sets it.
  lumora::bench::FloorProcess::start();
  (void)lumora::db::configure_sqlite_library();
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    constexpr std::string_view kCheckpointFlag = "--wal_autocheckpoint=";
    constexpr std::string_view kBlockFlag = "--block_messages=";
    if (argument == "--trace_statements") {
      trace_statements = true;
    } else if (argument.starts_with(kBlockFlag)) {
      block_messages = std::atoi(argument.substr(kBlockFlag.size()).data());
    } else if (argument.starts_with(kCheckpointFlag)) {
      const int pages = std::atoi(argument.substr(kCheckpointFlag.size()).data());
      checkpoint_pragma = fmt::format("PRAGMA wal_autocheckpoint = {};", pages);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  describe_storage();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lumora::bench::FloorProcess::stop();
  return 0;
}
