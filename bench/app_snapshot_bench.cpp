// Building the application snapshot on large stores of conversations,
// messages and audit rows: the cost of bootstrap and of every command that
// returns the snapshot; and the regular poll, which answers both snapshots
// from the sections it keeps: when nothing changed, after one new message, and
// built in full as it was before it kept anything.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/app_snapshot.h"
#include "app/application.h"
#include "app/poll_answer.h"
#include "app/poll_start_copy.h"
#include "app/program_answers.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "conversations/conversation_state_commands.h"
#include "conversations/older_messages_command.h"
#include "db/init_database.h"
#include "sessions/poll_platform_sessions.h"
#include "poll_revision.h"
#include "temp_folder.h"

namespace {

using lumora::bench::make_temp_folder;
using lumora::bench::poll_revision_of;

// A database with `conversations` conversations of `messages` messages each
// over 10 stores, and `audit_rows` audit events.
void fill(lumora::db::DbConnection& connection, int conversations, int messages, int audit_rows) {
  auto sql = fmt::format(R"(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9)
INSERT INTO stores (id, platform, name, created_at, updated_at)
SELECT printf('%03d', i + 1), '美团', '店铺' || i, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1)
INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, last_message, last_activity, created_at)
SELECT 'conversation-' || i, printf('%03d', i % 10 + 1), '买家' || i, 'ref-' || i,
       CASE WHEN i % 7 = 0 THEN 'HUMAN' ELSE 'AUTO' END, '请问什么时候发货',
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes'), '2026-01-01T00:00:00.000Z' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} * {1} - 1)
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
SELECT 'message-' || i, 'conversation-' || (i % {0}),
       CASE WHEN i % 2 = 0 THEN 'INBOUND' ELSE 'OUTBOUND' END, '买家', '这款什么时候发货？谢谢',
       CASE WHEN i % 11 = 0 THEN 'DRAFT' ELSE 'SENT' END, 'AI', 0.8,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' seconds') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {2} - 1)
INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at)
SELECT 'message.incoming_processed', 'conversation', 'conversation-' || (i % {0}),
       '{{"decision":"AUTO_SENT","confidence":0.9}}', '2026-01-01T00:00:00.000Z' FROM n;
COMMIT;)",
                         conversations, messages, audit_rows);
  if (auto done = lumora::db::run_sql_batch(connection, sql); !done) std::abort();
}

void BM_QueryAppSnapshot(benchmark::State& state) {
  auto folder = make_temp_folder();
  auto path = folder / "kestrelon.sqlite3";
  if (!lumora::db::init_database(path)) std::abort();
  auto connection = lumora::db::open_database(path);
  fill(*connection, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
       static_cast<int>(state.range(2)));
  for (auto _ : state) {
    auto snapshot = lumora::app::query_app_snapshot(*connection, false, false, {});
    if (!snapshot) state.SkipWithError(snapshot.error().c_str());
    benchmark::DoNotOptimize(snapshot);
  }
  std::filesystem::remove_all(folder);
}

void BM_WriteAppSnapshot(benchmark::State& state) {
  auto folder = make_temp_folder();
  auto path = folder / "kestrelon.sqlite3";
  if (!lumora::db::init_database(path)) std::abort();
  auto connection = lumora::db::open_database(path);
  fill(*connection, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
       static_cast<int>(state.range(2)));
  auto snapshot = lumora::app::query_app_snapshot(*connection, false, false, {});
  for (auto _ : state) {
    auto text = lumora::json::to_text(*snapshot);
    benchmark::DoNotOptimize(text);
  }
  std::filesystem::remove_all(folder);
}

// An application in a fresh home, filled as above.
struct PollHome {
  std::filesystem::path folder = make_temp_folder();
  lumora::app::OpenedApplication opened;

  explicit PollHome(const benchmark::State& state) {
    auto paths = lumora::platform::resolve_app_paths_for_home(folder);
    if (!paths) std::abort();
    auto application = lumora::app::open_application(*paths);
    if (!application) std::abort();
    opened = std::move(*application);
    auto connection = lumora::db::open_database(opened.state->db_path());
    if (!connection) std::abort();
    fill(*connection, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
         static_cast<int>(state.range(2)));
  }
  ~PollHome() {
    opened.state.reset();
    std::filesystem::remove_all(folder);
  }
  PollHome(const PollHome&) = delete;
  PollHome& operator=(const PollHome&) = delete;
};

// The poll as the front end's periodic tick calls it, with the revision it
// holds, when nothing changed since the last poll: the whole command path.
void BM_IdlePoll(benchmark::State& state) {
  PollHome home(state);
  lumora::app::DesktopAnswers answers;
  lumora::command::CommandContext context(home.opened.state->paths(), home.opened.state.get(), nullptr, &answers);
  auto first = lumora::sessions::poll_platform_sessions(context, std::string());
  if (!first) std::abort();
  const std::string revision = poll_revision_of(first->text);
  for (auto _ : state) {
    auto answer = lumora::sessions::poll_platform_sessions(context, revision);
    if (!answer || !answer->text.starts_with("{\"unchanged\":true")) state.SkipWithError("the state moved");
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_mb"] = static_cast<double>(first->text.size()) / 1e6;
}

// The same poll without a revision: the whole answer every time, from the
// sections kept between polls.
void BM_IdlePollWholeAnswer(benchmark::State& state) {
  PollHome home(state);
  lumora::app::DesktopAnswers answers;
  lumora::command::CommandContext context(home.opened.state->paths(), home.opened.state.get(), nullptr, &answers);
  if (!lumora::sessions::poll_platform_sessions(context, std::nullopt)) std::abort();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = lumora::sessions::poll_platform_sessions(context, std::nullopt);
    if (!answer) state.SkipWithError(answer.error().c_str());
    bytes = answer ? answer->text.size() : 0;
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_mb"] = static_cast<double>(bytes) / 1e6;
}

// The same check and answer on a connection kept open between polls: what
// the poll costs besides opening its connection.
void BM_IdlePollOnOpenConnection(benchmark::State& state) {
  PollHome home(state);
  auto connection = lumora::db::open_database(home.opened.state->db_path());
  if (!connection) std::abort();
  lumora::app::DesktopAnswers poll_answers;
  if (!lumora::app::cached_poll_answer(poll_answers.poll_cache(), *home.opened.state, *connection)) std::abort();
  for (auto _ : state) {
    auto answer = lumora::app::cached_poll_answer(poll_answers.poll_cache(), *home.opened.state, *connection);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
}

// Opening a connection as every command does (the schema is read on open).
void BM_OpenConnection(benchmark::State& state) {
  auto folder = make_temp_folder();
  auto path = folder / "kestrelon.sqlite3";
  if (!lumora::db::init_database(path)) std::abort();
  for (auto _ : state) {
    auto connection = lumora::db::open_database(path);
    if (!connection) state.SkipWithError(connection.error().c_str());
    benchmark::DoNotOptimize(connection);
  }
  std::filesystem::remove_all(folder);
}

// The floor under the poll's delta: the conversations the change feed names
// since the number held, their rows and their newest two messages read as
// one JSON text through the plain sqlite3 C API, on a connection kept open.
constexpr const char* kChangedRowsFloorSql = R"sql(
WITH changed AS (SELECT c.* FROM conversation_changes f JOIN conversations c ON c.id = f.conversation_id
                 WHERE f.change > ?1)
SELECT json_object(
  'conversations', (SELECT json_group_array(json_object('id', id, 'store_id', store_id, 'customer_name',
                    customer_name, 'last_message', last_message, 'last_activity', last_activity, 'mode', mode,
                    'unread_count', unread_count)) FROM changed),
  'messages', (SELECT json_group_array(json_object('id', m.id, 'conversation_id', m.conversation_id, 'direction',
               m.direction, 'sender', m.sender, 'text', m.text, 'status', m.status, 'source', m.source,
               'created_at', m.created_at))
               FROM changed c JOIN messages m ON m.rowid IN (SELECT x.rowid FROM messages x
               WHERE x.conversation_id = c.id ORDER BY x.created_at DESC, x.rowid DESC LIMIT 2)),
  'removed', json('[]')),
  (SELECT COALESCE(MAX(change), 0) FROM conversation_changes))sql";

class ChangedRowsFloor {
 public:
  explicit ChangedRowsFloor(const std::filesystem::path& database) {
    if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    if (sqlite3_prepare_v3(db_, kChangedRowsFloorSql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    read();  // takes the change number as held
  }
  ~ChangedRowsFloor() {
    sqlite3_finalize(statement_);
    sqlite3_close(db_);
  }
  ChangedRowsFloor(const ChangedRowsFloor&) = delete;
  ChangedRowsFloor& operator=(const ChangedRowsFloor&) = delete;

  // The JSON text of what changed since the last read.
  std::string read() {
    sqlite3_bind_int64(statement_, 1, held_change_);
    if (sqlite3_step(statement_) != SQLITE_ROW) std::abort();
    std::string text(reinterpret_cast<const char*>(sqlite3_column_text(statement_, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, 0)));
    held_change_ = sqlite3_column_int64(statement_, 1);
    sqlite3_reset(statement_);
    return text;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  std::int64_t held_change_ = 0;
};

// The poll after one new message arrived (written between polls, untimed);
// with a fourth argument of 1 the message's conversation row changes with
// it, as when the pipeline records an incoming message; with 2 besides one
// of 3,000 rules is hit (its hit count moves), as when the message matched
// a rule; with 3 the conversation row changes and the audit row the intake
// writes for the message comes too (the activity list moves); with 4 the
// conversation row changes and the message's store beats (its heartbeat and
// state texts move, as every reception cycle writes them). The front end holds
// the revision of the answer before, so the answer is what changed
// (`answer_kb`); beside it in the same loop the plain-SQL floor above
// (`floor_ms`, `floor_kb`, `ratio` = poll over floor).
void BM_PollAfterNewMessage(benchmark::State& state) {
  PollHome home(state);
  auto writer = lumora::db::open_database(home.opened.state->db_path());
  if (!writer) std::abort();
  if (state.range(3) == 2) {
    auto rules = lumora::db::execute_sql_unbound(
        *writer,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
        "INSERT INTO rules (id, name, match_type, pattern, response, priority, hit_count, created_at, updated_at) "
        "SELECT 'bench-rule-' || i, '规则' || i, 'contains', '关键词' || i, '您好，关于关键词' || i || "
        "'的问题，我们会在 48 小时内为您处理，请耐心等待。', i % 10, i, '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z' FROM n");
    if (!rules) std::abort();
  }
  lumora::app::DesktopAnswers answers;
  lumora::command::CommandContext context(home.opened.state->paths(), home.opened.state.get(), nullptr, &answers);
  auto first = lumora::sessions::poll_platform_sessions(context, std::string());
  if (!first) std::abort();
  std::string revision = poll_revision_of(first->text);
  ChangedRowsFloor floor(home.opened.state->db_path());
  int next = 0;
  std::chrono::nanoseconds poll_time{0};
  std::chrono::nanoseconds floor_time{0};
  std::size_t answer_bytes = 0;
  std::size_t floor_bytes = 0;
  bool deltas = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto inserted = lumora::db::execute_sql(
        *writer,
        "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
        "VALUES (?1, 'conversation-1', 'INBOUND', '买家', '到了吗', 'RECEIVED', 'CUSTOMER', "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
        {fmt::format("bench-message-{}", next++)});
    if (!inserted) std::abort();
    if (state.range(3) != 0) {
      auto touched = lumora::db::execute_sql_unbound(
          *writer, "UPDATE conversations SET last_message = '到了吗', last_activity = strftime('%Y-%m-%dT%H:%M:%fZ', "
                   "'now') WHERE id = 'conversation-1'");
      if (!touched) std::abort();
    }
    if (state.range(3) == 2) {
      auto hit = lumora::db::execute_sql(*writer, "UPDATE rules SET hit_count = hit_count + 1 WHERE id = ?1",
                                         {fmt::format("bench-rule-{}", next % 3000)});
      if (!hit) std::abort();
    }
    if (state.range(3) == 4) {
      auto beat = lumora::db::execute_sql_unbound(
          *writer, "UPDATE stores SET last_heartbeat = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), runtime_updated_at = "
                   "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = '002'");
      if (!beat) std::abort();
    }
    if (state.range(3) == 3) {
      auto audited = lumora::db::execute_sql_unbound(
          *writer, "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES "
                   "('message.incoming_processed', 'conversation', 'conversation-1', "
                   "'{\"decision\":\"DRAFTED\",\"confidence\":0.8}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
      if (!audited) std::abort();
    }
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    auto answer = lumora::sessions::poll_platform_sessions(context, revision);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
    state.PauseTiming();
    const auto polled = std::chrono::steady_clock::now();
    const std::string floor_text = floor.read();
    floor_time += std::chrono::steady_clock::now() - polled;
    poll_time += polled - started;
    floor_bytes = floor_text.size();
    if (answer) {
      revision = poll_revision_of(answer->text);
      answer_bytes = answer->text.size();
      deltas = deltas && answer->text.starts_with("{\"delta\":true");
    }
    state.ResumeTiming();
  }
  if (!deltas) state.SkipWithError("an answer was not a delta");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["answer_kb"] = static_cast<double>(answer_bytes) / 1e3;
  state.counters["floor_kb"] = static_cast<double>(floor_bytes) / 1e3;
  state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floor_time).count() / iterations;
  state.counters["ratio"] = static_cast<double>(poll_time.count()) / static_cast<double>(floor_time.count());
}

// The floor under the first poll: on a new connection, through the plain
// sqlite3 C API, the rows the conversation list, the message list, the
// learning candidates and the two dashboard counts over messages are built
// from, every column read as text, the list rows as one JSON text each.
constexpr std::array<const char*, 5> kFirstPollFloorSql = {
    R"sql(SELECT json_object('id', c.id, 'store_id', c.store_id, 'customer_name', c.customer_name, 'customer_ref',
  c.customer_ref, 'product_title', c.product_title, 'last_message', c.last_message, 'mode', c.mode, 'unread_count',
  c.unread_count, 'draft', CASE WHEN c.draft <> '' THEN c.draft ELSE COALESCE((SELECT m.text FROM messages m
  WHERE m.conversation_id = c.id AND m.status = 'DRAFT' ORDER BY m.rowid DESC LIMIT 1), '') END,
  'confidence', COALESCE(c.confidence, (SELECT m.confidence FROM messages m WHERE m.conversation_id = c.id AND
  m.direction = 'OUTBOUND' ORDER BY m.rowid DESC LIMIT 1)),
  'source', COALESCE((SELECT m.source FROM messages m WHERE m.conversation_id = c.id AND m.direction = 'OUTBOUND'
  ORDER BY m.rowid DESC LIMIT 1), ''), 'last_activity', c.last_activity)
FROM conversations c JOIN stores s ON s.id = c.store_id ORDER BY c.last_activity DESC, c.id ASC)sql",
    R"sql(SELECT json_object('id', m.id, 'conversation_id', m.conversation_id, 'direction', m.direction, 'sender',
  m.sender, 'text', m.text, 'status', m.status, 'source', m.source, 'confidence', m.confidence, 'created_at',
  m.created_at)
FROM conversations c JOIN stores s ON s.id = c.store_id JOIN messages m ON m.rowid IN (SELECT x.rowid FROM messages x
  WHERE x.conversation_id = c.id ORDER BY x.created_at DESC, x.rowid DESC LIMIT 2)
ORDER BY m.created_at ASC, m.rowid ASC)sql",
    R"sql(SELECT id, conversation_id, direction, sender, text, status, source, confidence, created_at FROM messages
WHERE ((direction = 'INBOUND' AND lower(status) = 'received') OR (direction <> 'INBOUND' AND sender <> '人工客服'
  AND lower(status) <> 'cancelled' AND (source GLOB 'AI:*' OR source GLOB 'FALLBACK*' OR
  source GLOB 'RELEVANCE_GUARD:*')))
ORDER BY created_at ASC, rowid ASC)sql",
    R"sql(SELECT COUNT(*) FROM conversations c JOIN stores s ON s.id = c.store_id WHERE EXISTS (SELECT 1 FROM
  messages m WHERE m.conversation_id = c.id AND m.status = 'DRAFT'))sql",
    R"sql(SELECT COUNT(*) FROM conversations c CROSS JOIN stores s CROSS JOIN messages m WHERE s.id = c.store_id AND
  m.conversation_id = c.id AND m.direction = 'OUTBOUND' AND m.status = 'SENT' AND m.source <> 'MANUAL' AND
  COALESCE(c.platform_account_id, '') <> '' AND COALESCE(c.external_conversation_id, '') <> '' AND
  m.created_at >= date('now', '-2 days') AND date(m.created_at, 'localtime') = date('now', 'localtime'))sql",
};

std::size_t read_first_poll_floor(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  std::size_t bytes = 0;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const char* sql : kFirstPollFloorSql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const unsigned char* text = sqlite3_column_text(statement, column);
        benchmark::DoNotOptimize(text);
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return bytes;
}

// A poll on a new cache, as after the program starts: every section built from
// the database, the answer assembled; beside it in the same loop the floor
// above (`floor_ms`, `ratio` = poll over floor). With a fourth argument of -1
// the copy of the lists an earlier cache kept beside the database is removed
// before each poll (untimed), so the lists are read whole; with n >= 0 the
// copy a poll kept before the loop stays, and n conversations get a new
// message before each poll (untimed), as between two starts of the program.
void BM_FirstPoll(benchmark::State& state) {
  PollHome home(state);
  const std::filesystem::path database = home.opened.state->db_path();
  const std::filesystem::path copy = lumora::app::poll_start_copy_path(database);
  auto writer = lumora::db::open_database(database);
  if (!writer) std::abort();
  const std::int64_t conversations = state.range(0);
  const std::int64_t changed = state.range(3);
  std::int64_t next = 0;
  std::size_t bytes = 0;
  std::chrono::nanoseconds poll_time{0};
  std::chrono::nanoseconds floor_time{0};
  if (changed >= 0) {
    // The program's last run kept the copy.
    lumora::app::DesktopAnswers answers;
    lumora::command::CommandContext context(home.opened.state->paths(), home.opened.state.get(), nullptr, &answers);
    if (!lumora::sessions::poll_platform_sessions(context, std::nullopt)) std::abort();
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (changed < 0) std::filesystem::remove(copy);
    for (std::int64_t i = 0; i < changed; ++i, ++next) {
      auto inserted = lumora::db::execute_sql(
          *writer,
          "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
          "VALUES (?1, ?2, 'INBOUND', '买家', '到了吗', 'RECEIVED', 'CUSTOMER', "
          "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
          {fmt::format("start-message-{}", next), fmt::format("conversation-{}", next % conversations)});
      if (!inserted) std::abort();
    }
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    {
      lumora::app::DesktopAnswers answers;
      lumora::command::CommandContext context(home.opened.state->paths(), home.opened.state.get(), nullptr, &answers);
      auto answer = lumora::sessions::poll_platform_sessions(context, std::nullopt);
      if (!answer) state.SkipWithError(answer.error().c_str());
      bytes = answer ? answer->text.size() : 0;
      benchmark::DoNotOptimize(answer);
    }
    state.PauseTiming();
    const auto polled = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_first_poll_floor(database));
    floor_time += std::chrono::steady_clock::now() - polled;
    poll_time += polled - started;
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["answer_mb"] = static_cast<double>(bytes) / 1e6;
  state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floor_time).count() / iterations;
  state.counters["ratio"] = static_cast<double>(poll_time.count()) / static_cast<double>(floor_time.count());
}

// mark_conversation_read as the message pane calls it when a conversation
// opens: the write and the application snapshot it answers with, with the
// program's poll cache already warm.
void BM_MarkConversationRead(benchmark::State& state) {
  PollHome home(state);
  lumora::app::DesktopAnswers answers;
  lumora::command::CommandContext context(home.opened.state->paths(), home.opened.state.get(), nullptr, &answers);
  if (!lumora::sessions::poll_platform_sessions(context, std::nullopt)) std::abort();
  std::size_t bytes = 0;
  int next = 0;
  for (auto _ : state) {
    auto answer = lumora::conversations::mark_conversation_read(context, fmt::format("conversation-{}", next++ % 100));
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    auto text = context.answers()->snapshot_text(answer->kind, context.state(), answer->connection);
    if (!text) state.SkipWithError(text.error().c_str());
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_mb"] = static_cast<double>(bytes) / 1e6;
}

// One page of older messages as the pane asks for it when the seller
// scrolls up: 50 messages before the newest of a conversation.
void BM_OlderMessagesPage(benchmark::State& state) {
  PollHome home(state);
  lumora::command::CommandContext context(home.opened.state->paths(), home.opened.state.get(), nullptr);
  const std::string before = "message-1";  // the newest of conversation-1
  const auto expected = static_cast<std::size_t>(std::min<std::int64_t>(50, state.range(1) - 1));
  for (auto _ : state) {
    auto page = lumora::conversations::load_older_messages_command(context, "conversation-1", before);
    if (!page || page->messages.size() != expected) state.SkipWithError("not a whole page");
    benchmark::DoNotOptimize(page);
  }
}

// The floor under any poll answer on this machine: a copy of a text the size
// of the answer into fresh memory (argument: megabytes).
void BM_AnswerSizedCopy(benchmark::State& state) {
  const std::string answer(static_cast<std::size_t>(state.range(0)) * 1000000, 'x');
  for (auto _ : state) {
    std::string copy = answer;
    benchmark::DoNotOptimize(copy);
  }
}

// The poll built in full every time, as it was before it kept its sections.
void BM_FullPoll(benchmark::State& state) {
  PollHome home(state);
  for (auto _ : state) {
    auto connection = lumora::db::open_database(home.opened.state->db_path());
    if (!connection) std::abort();
    auto answer = lumora::app::full_poll_answer(*home.opened.state, *connection);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
}

BENCHMARK(BM_QueryAppSnapshot)->Args({1000, 50, 1000})->Args({10000, 20, 1000000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAppSnapshot)->Args({1000, 50, 1000})->Args({10000, 20, 1000000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePoll)->Args({1000, 50, 1000})->Args({10000, 20, 1000000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdlePollWholeAnswer)->Args({1000, 50, 1000})->Args({10000, 20, 1000000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePollOnOpenConnection)->Args({1000, 50, 1000})->Args({10000, 20, 1000000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenConnection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollAfterNewMessage)
    ->Args({1000, 50, 1000, 0})
    ->Args({1000, 50, 1000, 1})
    ->Args({10000, 20, 1000000, 1})
    ->Args({100000, 10, 1000, 1})
    ->Args({10000, 20, 1000, 2})
    ->Args({100000, 10, 1000, 2})
    ->Args({10000, 20, 1000, 3})
    ->Args({100000, 10, 1000, 3})
    ->Args({100000, 10, 1000, 4})
    ->Unit(benchmark::kMillisecond);
// A seller months in: 2,000 conversations of 100 messages, and 20,000 of 50.
BENCHMARK(BM_IdlePollWholeAnswer)->Args({2000, 100, 1000})->Args({20000, 50, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPoll)
    ->Args({2000, 100, 1000, -1})
    ->Args({2000, 100, 1000, 20})
    ->Args({20000, 50, 1000, -1})
    ->Args({20000, 50, 1000, 20})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePoll)->Args({2000, 100, 1000})->Args({20000, 50, 1000})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkConversationRead)->Args({2000, 100, 1000})->Args({20000, 50, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OlderMessagesPage)->Args({2000, 100, 1000})->Args({20000, 50, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerSizedCopy)->Arg(12)->Arg(52)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPoll)->Args({1000, 50, 1000})->Args({10000, 20, 1000000})->Unit(benchmark::kMillisecond);

}  // namespace
