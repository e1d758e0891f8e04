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
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/application.h"
#include "app/program_answers.h"
#include "command/command_context.h"
#include "conversations/incoming_message.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "sessions/poll_platform_sessions.h"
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
// sends, queued for the platform), the others about invoices (a draft).
SimulateIncomingInput platform_message(int n, int conversations) {
  SimulateIncomingInput input;
  input.store_id = "s1";
  input.conversation_id = fmt::format("conversation-{}", (n * 7919) % conversations);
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
// producer's thread for all its messages.
void BM_IntakeRulesPathKeptConnection(benchmark::State& state) {
  const int conversations = static_cast<int>(state.range(0));
  IntakeHome& home = intake_home(conversations);
  auto connection = lumora::db::open_database(home.opened.state->db_path());
  if (!connection) std::abort();
  static int next = 500000;
  for (auto _ : state) {
    auto outcome = lumora::conversations::process_incoming_message(
        *home.opened.state, *connection, platform_message(next++, conversations), true);
    if (!outcome || outcome->result != IncomingMessageResult::kProcessed) {
      state.SkipWithError(outcome ? "not processed" : outcome.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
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
  constexpr std::string_view kMember = ",\"revision\":\"";
  auto revision_of = [&](const std::string& answer) {
    auto at = answer.rfind(kMember);
    if (at == std::string::npos) std::abort();
    at += kMember.size();
    return answer.substr(at, answer.find('"', at) - at);
  };
  std::string revision = revision_of(first->text);
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto outcome = lumora::conversations::process_incoming_message(*home.opened.state,
                                                                   platform_message(next++, conversations), true);
    if (!outcome || outcome->result != IncomingMessageResult::kProcessed) std::abort();
    state.ResumeTiming();
    auto answer = lumora::sessions::poll_platform_sessions(context, revision);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
    state.PauseTiming();
    if (answer) revision = revision_of(answer->text);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_IntakeRulesPath)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntakeRulesPathKeptConnection)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollAfterIntakeMessage)->Args({1000, 50})->Unit(benchmark::kMillisecond);

// Google Benchmark's own main, with the storage described first: the context
// is printed before the first benchmark runs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  describe_storage();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
