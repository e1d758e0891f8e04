// One buyer message in SEMI_AUTO mode through `process_incoming_message`
// (platform message, rules path, the producer's kept connection), in a
// conversation of 200,000 messages beside the same message in one of 20, in
// the same home and the same run. Before it is sent, the intake asks whether
// the seller has already answered a question of the message's intent by hand
// in this conversation; the long conversation's 100,000 buyer questions were
// all answered by hand, none of them about the price the message asks.
//
//     taskset -c 6,7 ./build/default/bench/lumora_bench_semi_auto_precedent
//
// BM_SemiAutoMessage/20/0 and /200000/0: the message as the program takes it.
// /200000/1: the same with the kept intents marked as read otherwise, so the
// question is answered by walking the whole conversation (what every message
// cost before the intents were kept). BM_PollAfterSemiAutoMessage/20 and
// /200000: the front end's poll right after such a message. The counter gives the start-up's
// one-off reading of 100,000 stored manual replies (`first_start_read_ms`).
// With --trace_statements, one message of each size prints its slowest
// statements with their run times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/program_answers.h"
#include "command/command_context.h"
#include "conversations/incoming_message.h"
#include "conversations/manual_reply_intents.h"
#include "db/connection.h"
#include "opened_home.h"
#include "plain_sqlite_floor.h"
#include "poll_revision.h"
#include "sessions/poll_platform_sessions.h"

namespace {

using lumora::bench::check;
using lumora::conversations::IncomingMessageResult;
using lumora::conversations::SimulateIncomingInput;

constexpr int kLongConversation = 200000;
constexpr int kShortConversation = 20;
// The id of a third conversation of kLongConversation messages, answered by
// the AI instead of by hand.
constexpr int kAiConversation = 200001;

bool trace_statements = false;

// A running store in reply mode "semi_auto" with its account and the product
// 保温杯; conversation-<n> holds n messages: "这款什么时候发货？谢谢" and
// the seller's own answer, in turn.
void fill(lumora::db::DbConnection& connection) {
  std::string sql = R"sql(
BEGIN;
INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, created_at,
                    updated_at)
VALUES ('s1', 'taobao', '茶铺', 'REAL', NULL, 1, 'semi_auto', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a1', 's1', 'taobao', '号', 'p1', 't', 't');
UPDATE stores SET primary_account_id = 'a1' WHERE id = 's1';
INSERT INTO products (id, store_id, platform_product_id, title, price, created_at, updated_at)
VALUES ('product-1', 's1', 'p1', '保温杯', 59, 't', 't');
)sql";
  // Conversation `id` of `count` messages: a buyer's question (`question`,
  // SQL) and an answer from `sender` in turn, the answers written as
  // `answer_status` with `source` and `confidence`.
  const auto conversation = [&](int id, int count, std::string_view sender, std::string_view question,
                                std::string_view answer_status, std::string_view source, std::string_view confidence) {
    sql += fmt::format(R"sql(
INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, status, last_message, last_activity,
                           platform_account_id, product_title, created_at)
VALUES ('conversation-{0}', 's1', '买家', 'ref-{0}', 'SEMI_AUTO', 'HANDLED', '48 小时内发货',
        '2026-01-01T00:00:00.000Z', 'a1', '保温杯', '2026-01-01T00:00:00.000Z');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {1} - 1)
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
SELECT 'message-{0}-' || i, 'conversation-{0}', CASE WHEN i % 2 = 0 THEN 'INBOUND' ELSE 'OUTBOUND' END,
       CASE WHEN i % 2 = 0 THEN '买家' ELSE '{2}' END,
       CASE WHEN i % 2 = 0 THEN {3} ELSE '48 小时内发货' END,
       CASE WHEN i % 2 = 0 THEN 'RECEIVED' ELSE '{4}' END,
       CASE WHEN i % 2 = 0 THEN 'CUSTOMER' ELSE '{5}' END, {6},
       strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds') FROM n;
)sql",
                       id, count, sender, question, answer_status, source, confidence);
  };
  // The seller's answers are written received, then marked sent, so each is
  // also an updated row.
  for (int messages : {kShortConversation, kLongConversation}) {
    conversation(messages, messages, "人工客服", "'这款什么时候发货？谢谢'", "RECEIVED", "MANUAL", "1.0");
    sql += fmt::format(
        "UPDATE messages SET status = 'SENT' WHERE conversation_id = 'conversation-{0}' AND direction = 'OUTBOUND';\n",
        messages);
  }
  // The AI's own answers in turn with the questions: every question counts
  // for the learning candidates.
  conversation(kAiConversation, kLongConversation, "AI 客服", "'这款什么时候发货？第' || (i % 97) || '次问'", "SENT",
               "AI:model", "0.9");
  sql += "COMMIT;";
  auto done = lumora::db::run_sql_batch(connection, sql);
  if (!done) std::fprintf(stderr, "fill: %s\n", lumora::db::db_error_text(done.error()).c_str());
  check(done.has_value(), "fill");
}

struct PrecedentHome {
  lumora::bench::OpenedHome home;
  lumora::db::DbConnection connection;
  double first_start_read_ms = 0;

  PrecedentHome() : connection(open()) {
    fill(connection);
    // The replies came in by SQL, as from another program: the next start
    // reads their intents once.
    const auto start = std::chrono::steady_clock::now();
    check(lumora::conversations::read_pending_manual_reply_intents(connection).has_value(), "start-up read");
    first_start_read_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  lumora::db::DbConnection open() {
    auto opened = lumora::db::open_database(home.opened.state->db_path());
    check(opened.has_value(), "connection");
    return std::move(*opened);
  }
};

PrecedentHome& precedent_home() {
  static PrecedentHome home;
  return home;
}

// The n-th message: the buyer asks the price of the cup, with its own key.
SimulateIncomingInput price_question(int messages, int n) {
  SimulateIncomingInput input;
  input.store_id = "s1";
  input.conversation_id = fmt::format("conversation-{}", messages);
  input.customer_name = "买家";
  input.text = "保温杯多少钱";
  input.idempotency_key = fmt::format("bench-{}-{}", messages, n);
  input.account_id = "a1";
  return input;
}

void take(PrecedentHome& home, int messages, int n) {
  auto outcome = lumora::conversations::process_incoming_message(*home.home.opened.state, home.connection,
                                                                 price_question(messages, n), true);
  if (!outcome || outcome->result != IncomingMessageResult::kProcessed) {
    std::fprintf(stderr, "intake: %s\n", outcome ? "not processed" : outcome.error().c_str());
    std::abort();
  }
}

void set_reading(PrecedentHome& home, std::string_view fingerprint) {
  check(lumora::db::execute_sql(home.connection, "UPDATE manual_reply_intent_reading SET fingerprint = ?1",
                                {lumora::db::SqlValue(fingerprint)})
            .has_value(),
        "reading");
}

void print_slowest_statements(PrecedentHome& home, int messages, int n) {
  lumora::bench::WriteRecorder recorder(home.connection.handle());
  take(home, messages, n);
  const lumora::bench::RecordedMessage recorded = recorder.take();
  std::vector<std::size_t> order(recorded.statements.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return recorded.statement_us[a] > recorded.statement_us[b]; });
  double total = 0;
  for (double us : recorded.statement_us) total += us;
  std::fprintf(stderr, "-- conversation of %d messages: %zu statements, %.1f us in SQLite\n", messages,
               recorded.statements.size(), total);
  for (std::size_t i = 0; i < order.size() && i < 12; ++i) {
    std::fprintf(stderr, "[%9.1f us] %.300s\n", recorded.statement_us[order[i]], recorded.statements[order[i]].c_str());
  }
}

// range(0): messages in the conversation; range(1): 1 = answered by the walk.
void BM_SemiAutoMessage(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  const bool walk = state.range(1) != 0;
  PrecedentHome& home = precedent_home();
  static int next = 0;
  static bool traced = false;
  if (trace_statements && !traced) {
    traced = true;
    print_slowest_statements(home, kShortConversation, next++);
    print_slowest_statements(home, kLongConversation, next++);
  }
  std::string kept_reading;
  if (walk) {
    auto stored = lumora::db::query_single_row(home.connection, "SELECT fingerprint FROM manual_reply_intent_reading",
                                               {}, lumora::db::text_column0);
    check(stored.has_value(), "stored reading");
    kept_reading = *stored;
    set_reading(home, "read otherwise");
  }
  take(home, messages, next++);  // warm: the statements, the intake's kept material
  for (auto _ : state) take(home, messages, next++);
  if (walk) set_reading(home, kept_reading);
  state.counters["first_start_read_ms"] = home.first_start_read_ms;
  state.SetItemsProcessed(state.iterations());
}

// The front end's poll with the revision it holds, right after one such
// message (untimed) in the conversation of range(0) messages: the poll reads
// that conversation again, its learning candidates included.
void BM_PollAfterSemiAutoMessage(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  PrecedentHome& home = precedent_home();
  static int next = 1000000;
  lumora::app::DesktopAnswers answers;
  lumora::command::CommandContext context(home.home.opened.state->paths(), home.home.opened.state.get(), nullptr,
                                          &answers);
  auto first = lumora::sessions::poll_platform_sessions(context, std::string());
  check(first.has_value(), "first poll");
  lumora::bench::time_polls_after(state, context, lumora::bench::poll_revision_of(first->text),
                                  [&] { take(home, messages, next++); });
}

BENCHMARK(BM_SemiAutoMessage)
    ->Args({kShortConversation, 0})
    ->Args({kLongConversation, 0})
    ->Args({kLongConversation, 1})
    ->Args({kShortConversation, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_PollAfterSemiAutoMessage)
    ->Arg(kShortConversation)
    ->Arg(kLongConversation)
    ->Arg(kAiConversation)
    ->Arg(kShortConversation)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  (void)lumora::db::configure_sqlite_library();
  std::vector<char*> kept;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--trace_statements") {
      trace_statements = true;
    } else {
      kept.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(kept.size());
  benchmark::Initialize(&count, kept.data());
  if (benchmark::ReportUnrecognizedArguments(count, kept.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
