// One keyed buyer message delivered several times at once: by five threads
// of one process on the model path, and by two lumora-invoke processes. The
// message is stored once with one reply, one task and one model call; every
// other delivery comes back as a duplicate, none as an error. Eight
// processes handed one message pay for one model call, round after round
// (LUMORA_INTAKE_CLAIM_ROUNDS raises the rounds from 10), and no event names
// a conversation that was never created. The key's claim across processes:
// a running holder's claim holds the message without a model call; a lapsed
// one, or one of a process that ended, is taken over; a run that fails gives
// its key back. Two processes that both start the same new conversation:
// both messages land in it, unless it belongs to the other's store. And a
// buyer's second message taken in by another process while the model is
// still answering the first: it waits, and lands after the first.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ai_model_center/settings_command.h"
#include "common/clock.h"
#include "common/time_text.h"
#include "conversations/fake_model_settings.h"
#include "conversations/incoming_message.h"
#include "conversations/running_store.h"
#include "fakes/fake_openai_server.h"
#include "platform/process_run.h"
#include "support/audit_occurrences.h"
#include "support/child_run.h"
#include "support/db_probe.h"
#include "support/eventually.h"
#include "support/opened_home.h"
#include "support/run_process.h"

namespace lumora::conversations {
namespace {

using testing::FakeAnswer;

constexpr int kProcesses = 8;
constexpr int kDefaultRounds = 10;

// Events of the intake that name a conversation which does not exist.
constexpr std::string_view kEventsNamingMissingConversations =
    "SELECT COUNT(*) FROM audit_events a WHERE a.entity_type = 'conversation' "
    "AND a.action IN ('customer.gateway_called', 'message.incoming_processed') "
    "AND NOT EXISTS (SELECT 1 FROM conversations c WHERE c.id = a.entity_id)";

int claim_rounds() {
  const char* asked = std::getenv("LUMORA_INTAKE_CLAIM_ROUNDS");
  const int value = asked == nullptr ? 0 : std::atoi(asked);
  return value > 0 ? value : kDefaultRounds;
}

std::string keyed_input(std::string_view key, std::string_view customer = "小王") {
  return fmt::format(R"({{"store_id":"s1","customer_name":"{}","text":"随便问问","idempotency_key":"{}"}})",
                     customer, key);
}

class IntakeConcurrencyTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec("PRAGMA foreign_keys = OFF");
    exec(kRunningStore);
    // The model answers slowly, so the deliveries overlap while it plans.
    server_.on("POST", "/chat/completions", FakeAnswer::chat("可以的，您放心。", 30, 8).delayed(std::chrono::milliseconds(300)));
    ai_model_center::SaveSettingsInput settings = fake_model_settings(server_.base_url("/v1"), "sk-intake-concurrency");
    auto saved = ai_model_center::save_settings(state(), settings);
    ASSERT_TRUE(saved) << saved.error();
  }

  std::string count(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  // Runs "simulate_incoming" with the input in a lumora-invoke process.
  testing::ProcessResult simulate(const std::string& input, const std::vector<std::string>& env = {}) {
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "simulate_incoming", R"({"input":)" + input + "}"}, env);
  }

  // The same with each input in its own process, all at once.
  std::vector<testing::ProcessResult> simulate_at_once(const std::vector<std::string>& inputs) {
    std::vector<testing::ProcessResult> results(inputs.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      runs.emplace_back([this, i, &inputs, &results] { results[i] = simulate(inputs[i]); });
    }
    for (std::thread& run : runs) run.join();
    return results;
  }

  // The environment that makes lumora-invoke read these service settings.
  std::vector<std::string> overrides(std::string_view json) {
    const std::filesystem::path path = home_.path() / "overrides.json";
    std::ofstream(path) << json;
    return {"LUMORA_SERVICE_OVERRIDES=" + path.string()};
  }

  void hold(std::string_view key, const std::string& owner, std::chrono::seconds lease_from_now) {
    testing::exec_statement(connection_,
                            "INSERT INTO intake_claims (idempotency_key, owner, claimed_at, lease_until) "
                            "VALUES (?1, ?2, 'earlier', ?3)",
                            {key, owner, format_offset_text(clock().now() + lease_from_now)});
  }

  testing::FakeOpenAiServer server_;
};

TEST_F(IntakeConcurrencyTest, FiveThreadsStoreOneKeyedMessageOnceAndCallTheModelOnce) {
  constexpr int kThreads = 5;
  std::vector<Result<IncomingMessageOutcome>> outcomes(kThreads, fail(std::string("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i, &outcomes] {
      SimulateIncomingInput input;
      input.store_id = "s1";
      input.customer_name = "小王";
      input.text = "随便问问";
      input.idempotency_key = "k1";
      input.account_id = "a1";
      outcomes[i] = process_incoming_message(state(), std::move(input), /*from_platform=*/true);
    });
  }
  for (std::thread& thread : threads) thread.join();

  int processed = 0;
  int duplicates = 0;
  std::string message_id;
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome) << outcome.error();
    if (outcome->result == IncomingMessageResult::kProcessed) {
      ++processed;
      message_id = outcome->message_id;
    } else if (outcome->result == IncomingMessageResult::kDuplicate) {
      ++duplicates;
    }
  }
  EXPECT_EQ(processed, 1);
  EXPECT_EQ(duplicates, kThreads - 1);
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome->message_id, message_id) << "duplicates name the stored one";

  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'INBOUND'"), "1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'OUTBOUND'"), "1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), "1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE task_type = 'customer_message'"), "1\n");
  EXPECT_EQ(count("SELECT COUNT(*) <= 1 FROM outbox_commands"), "1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM reply_plans"), "1\n");
  // The four duplicates are identical events: one row, the rest counted.
  EXPECT_EQ(count(testing::kAuditOccurrencesSql, {"message.incoming_duplicate"}), "4\n");
  EXPECT_EQ(count(testing::kAuditOccurrencesSql, {"message.incoming_processed"}), "1\n");
}

TEST_F(IntakeConcurrencyTest, TwoProcessesWithOneKeyGiveOneProcessedAndOneDuplicate) {
  // Both processes plan while the model answers; the second to commit meets
  // the stored key, in its duplicate test or at its commit.
  const std::string input = R"({"store_id":"s1","customer_name":"小王","text":"随便问问","idempotency_key":"k1"})";
  const std::vector<testing::ProcessResult> results = simulate_at_once({input, input});
  for (const auto& result : results) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("{")) << result.out;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'INBOUND'"), "1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'OUTBOUND'"), "1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE task_type = 'customer_message'"), "1\n");
  EXPECT_EQ(count("SELECT action, COUNT(*) FROM audit_events WHERE action LIKE 'message.incoming%' "
                  "GROUP BY action ORDER BY action"),
            "message.incoming_duplicate|1\nmessage.incoming_processed|1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events a JOIN messages m ON m.id = a.entity_id "
                  "WHERE a.action = 'message.incoming_duplicate' AND m.idempotency_key = 'k1'"),
            "1\n");
}

TEST_F(IntakeConcurrencyTest, EightProcessesSendingOneMessagePayForOneModelCall) {
  const int total = claim_rounds();
  for (int round = 1; round <= total; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const std::string key = fmt::format("k-round-{}", round);
    for (const auto& result : simulate_at_once(std::vector<std::string>(kProcesses, keyed_input(key)))) {
      ASSERT_EQ(result.exit_code, 0) << result.err;
      EXPECT_TRUE(result.out.starts_with("{")) << result.out;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE idempotency_key = ?1", {key}), "1\n");
    EXPECT_EQ(server_.request_count(), static_cast<std::size_t>(round));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_model_call_records"), fmt::format("{}\n", round));
    // Every other delivery names the stored message and its conversation.
    // (Identical duplicates are counted on one row, or wait to be.)
    EXPECT_EQ(count("SELECT (SELECT COALESCE(SUM(COALESCE(json_extract(a.detail_json, '$.repeatCount'), 1)), 0) "
                    "FROM audit_events a JOIN messages m ON m.id = a.entity_id "
                    "WHERE a.action = 'message.incoming_duplicate' AND m.idempotency_key = ?1 "
                    "AND json_extract(a.detail_json, '$.conversationId') = m.conversation_id) "
                    "+ (SELECT COALESCE(SUM(r.repeat_count), 0) FROM audit_repeats r JOIN messages m "
                    "ON m.id = r.entity_id WHERE r.action = 'message.incoming_duplicate' AND m.idempotency_key = ?1)",
                    {key}),
              fmt::format("{}\n", kProcesses - 1));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), fmt::format("{}\n", total));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'OUTBOUND'"), fmt::format("{}\n", total));
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'customer.gateway_called'"),
            fmt::format("{}\n", total));
  EXPECT_EQ(count(kEventsNamingMissingConversations), "0\n");
  EXPECT_EQ(count(testing::kAuditOccurrencesSql, {"message.incoming_duplicate"}),
            fmt::format("{}\n", total * (kProcesses - 1)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM intake_claims"), "0\n");
}

TEST_F(IntakeConcurrencyTest, ARunningHoldersClaimHoldsTheMessageUntilItLapses) {
  // This test process holds the key; lumora-invoke waits 300 ms for it.
  hold("k-held", platform::current_process_run(), std::chrono::seconds(60));
  const std::string claim_before = count("SELECT * FROM intake_claims");
  const testing::ProcessResult held = simulate(keyed_input("k-held"), overrides(R"({"intake.claim_wait_ms": 300})"));
  ASSERT_EQ(held.exit_code, 0) << held.err;
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), "0\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), "0\n");
  EXPECT_EQ(count("SELECT entity_type, entity_id, detail_json FROM audit_events "
                  "WHERE action = 'message.incoming_duplicate'"),
            R"(idempotency_key|k-held|{"conversationId":null,"idempotencyKey":"k-held"})"
            "\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'customer.gateway_called'"), "0\n");
  EXPECT_EQ(count("SELECT * FROM intake_claims"), claim_before) << "the holder's claim stands";

  // Its lease passed: the next delivery takes the key over and is stored.
  exec("UPDATE intake_claims SET lease_until = '2020-01-01T00:00:00+00:00'");
  const testing::ProcessResult taken = simulate(keyed_input("k-held"));
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE idempotency_key = 'k-held'"), "1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM intake_claims"), "0\n");
}

TEST_F(IntakeConcurrencyTest, AClaimOfAnEndedProcessIsTakenOverAtOnce) {
  // A process that ended with the claim still written: a killed holder.
  const std::string ended = testing::ended_process_run();
  ASSERT_EQ(platform::process_run_state(ended), platform::ProcessRunState::kEnded);
  hold("k-killed", ended, std::chrono::seconds(60));

  const auto started = std::chrono::steady_clock::now();
  const testing::ProcessResult taken = simulate(keyed_input("k-killed"));
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "no wait for the lease";
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE idempotency_key = 'k-killed'"), "1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM intake_claims"), "0\n");
}

TEST_F(IntakeConcurrencyTest, AFailedRunGivesItsKeyBackAndNamesNoConversation) {
  // The customer name is checked after planning: the model is paid, the run
  // fails, and nothing names the conversation it would have created.
  const testing::ProcessResult failed = simulate(keyed_input("k-retry", " "));
  EXPECT_EQ(failed.err, "客户名称不能为空\n");
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_model_call_records"), "1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM intake_claims"), "0\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'customer.gateway_called'"), "0\n");

  // The retry does not wait for a lease.
  const auto started = std::chrono::steady_clock::now();
  const testing::ProcessResult retried = simulate(keyed_input("k-retry"));
  ASSERT_EQ(retried.exit_code, 0) << retried.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE idempotency_key = 'k-retry'"), "1\n");
  EXPECT_EQ(count(kEventsNamingMissingConversations), "0\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'customer.gateway_called'"), "1\n");
}

TEST_F(IntakeConcurrencyTest, TwoProcessesStartingOneNewConversationBothStoreTheirMessage) {
  // Both look for the conversation before either commits, so both plan it as
  // new; the second to commit finds it created and adds its message to it.
  const std::vector<testing::ProcessResult> results = simulate_at_once(
      {R"({"store_id":"s1","conversation_id":"c-new","customer_name":"小王","text":"随便问问","idempotency_key":"k0"})",
       R"({"store_id":"s1","conversation_id":"c-new","customer_name":"小王","text":"随便问问","idempotency_key":"k1"})"});
  for (const auto& result : results) EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(count("SELECT id, store_id FROM conversations"), "c-new|s1\n");
  EXPECT_EQ(count("SELECT conversation_id, idempotency_key FROM messages WHERE direction = 'INBOUND' "
                  "ORDER BY idempotency_key"),
            "c-new|k0\nc-new|k1\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'message.incoming_processed'"), "2\n");
}

TEST_F(IntakeConcurrencyTest, ANewConversationOfAnotherStoreIsNeverJoined) {
  exec(R"sql(
INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, created_at,
                    updated_at)
VALUES ('s2', 'jd', '二号店', 'REAL', 'a2', 1, 'auto', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a2', 's2', 'jd', '号二', 'p2', 't', 't');
)sql");
  const std::vector<testing::ProcessResult> results = simulate_at_once(
      {R"({"store_id":"s1","conversation_id":"c-new","customer_name":"小王","text":"随便问问","idempotency_key":"k1"})",
       R"({"store_id":"s2","conversation_id":"c-new","customer_name":"小李","text":"随便问问","idempotency_key":"k2"})"});
  int refused = 0;
  for (const auto& result : results) {
    if (result.exit_code == 0) continue;
    EXPECT_EQ(result.err, "会话不属于所选店铺\n");
    ++refused;
  }
  EXPECT_EQ(refused, 1);
  const std::string store = count("SELECT store_id FROM conversations WHERE id = 'c-new'");
  ASSERT_TRUE(store == "s1\n" || store == "s2\n") << store;
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'INBOUND'"), "1\n");
  EXPECT_EQ(count("SELECT idempotency_key FROM messages WHERE direction = 'INBOUND'"),
            store == "s1\n" ? "k1\n" : "k2\n");
}

// The model holds its answer to a buyer's first message until the test lets
// it go. The buyer's second message reaches another process meanwhile: it
// waits for the first's commit (its key is claimed while it waits), then is
// stored after it, planned with the first message in its history, and the
// conversation and the message pane end on it. Neither is lost or answered
// twice.
TEST_F(IntakeConcurrencyTest, ABuyersNextMessageWaitsForTheSlowReplyToTheFirst) {
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = false;
  const auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    released_changed.notify_all();
  };
  server_.on_request([&](const testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
    if (request.body.find("包邮吗") != std::string::npos) return FakeAnswer::chat("快递费用以下单页面显示为准。", 30, 8);
    std::unique_lock lock(mutex);
    released_changed.wait(lock, [&] { return released; });
    return FakeAnswer::chat("付款后48小时内发货。", 30, 8);
  });
  struct Release {
    std::function<void()> now;
    ~Release() { now(); }
  } release_at_the_end{release};

  testing::ProcessResult first;
  testing::ProcessResult second;
  std::thread first_run([&] {
    first = simulate(R"({"store_id":"s1","conversation_id":"c-buyer","customer_name":"小王",)"
                     R"("text":"这款茶叶多久发货？","idempotency_key":"k-first"})");
  });
  ASSERT_TRUE(testing::eventually([&] { return server_.request_count() == 1; }, std::chrono::seconds(60),
                                  std::chrono::milliseconds(10)));
  std::atomic<bool> second_done = false;
  std::thread second_run([&] {
    second = simulate(R"({"store_id":"s1","conversation_id":"c-buyer","customer_name":"小王",)"
                      R"("text":"包邮吗？","idempotency_key":"k-second"})");
    second_done = true;
  });
  // The second run has read the conversation without the first message:
  // it waits with its key claimed, or (the fault) has stored its message.
  EXPECT_TRUE(testing::eventually(
      [&] {
        return second_done || count("SELECT COUNT(*) FROM intake_claims WHERE idempotency_key = 'k-second'") == "1\n";
      },
      std::chrono::seconds(60), std::chrono::milliseconds(10)));
  release();
  first_run.join();
  second_run.join();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(second.exit_code, 0) << second.err;

  EXPECT_EQ(count("SELECT direction, text FROM messages WHERE conversation_id = 'c-buyer' "
                  "ORDER BY created_at, rowid"),
            "INBOUND|这款茶叶多久发货？\nOUTBOUND|付款后48小时内发货。\nINBOUND|包邮吗？\nOUTBOUND|快递费用以下单页面显示为准。\n");
  EXPECT_EQ(count("SELECT last_message, unread_count FROM conversations WHERE id = 'c-buyer'"), "包邮吗？|2\n");
  const std::vector<testing::CapturedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("这款茶叶多久发货"), std::string::npos) << requests[1].body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'customer.gateway_called'"), "2\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM intake_claims"), "0\n");
}

// A message on the model road reads its conversation once when nothing
// but its own connection wrote between its first reads and its claim: the
// claim's own commit leaves the connection's data version as it was. (A run
// that waited for another's commit reads again: the test above.)
TEST_F(IntakeConcurrencyTest, AClaimedRunReadsItsConversationOnceWhenNoOtherConnectionCommitted) {
  auto connection = db::open_database(state().db_path());
  ASSERT_TRUE(connection) << connection.error();
  struct Reads {
    static int record(unsigned, void* context, void*, void* text) {
      const std::string_view sql(static_cast<const char*>(text));
      if (sql.find("FROM conversations WHERE id = ?1") != std::string_view::npos &&
          sql.find("product_title") != std::string_view::npos) {
        ++*static_cast<int*>(context);
      }
      return 0;
    }
  };
  int conversation_reads = 0;
  sqlite3_trace_v2(connection->handle(), SQLITE_TRACE_STMT, &Reads::record, &conversation_reads);
  SimulateIncomingInput input;
  input.store_id = "s1";
  input.conversation_id = "c-once";
  input.customer_name = "小王";
  input.text = "这款茶叶多久发货？";
  input.idempotency_key = "k-once";
  auto outcome = process_incoming_message(state(), *connection, std::move(input), false);
  sqlite3_trace_v2(connection->handle(), 0, nullptr, nullptr);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_GE(server_.request_count(), 1u) << "the message went the model's road, claim and all";
  EXPECT_EQ(conversation_reads, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM intake_claims"), "0\n");
}

// A store removed (with its conversations) while the model plans a message
// for it: the commit then finds neither, and the answer says the store is
// gone rather than the database's or the foreign-conversation text. Once
// for a new conversation, once for one the store already had.
TEST_F(IntakeConcurrencyTest, AStoreRemovedWhileTheModelPlansIsNamedAsGone) {
  server_.on("POST", "/chat/completions", FakeAnswer::chat("可以的，您放心。", 30, 8).delayed(std::chrono::seconds(2)));
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    if (existing) {
      exec(kRunningStore);
      ASSERT_EQ(simulate(R"({"store_id":"s1","conversation_id":"c-1","customer_name":"小王","text":"随便问问"})").exit_code, 0);
    }
    const std::size_t requests_before = server_.request_count();
    testing::ProcessResult result;
    std::thread run([&] {
      result = simulate(R"({"store_id":"s1","conversation_id":"c-1","customer_name":"小王","text":"随便问问"})");
    });
    while (server_.request_count() == requests_before) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    exec("DELETE FROM messages; DELETE FROM conversations; DELETE FROM platform_accounts; DELETE FROM stores");
    run.join();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "店铺 s1 不存在\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), "0\n");
  }
}

}  // namespace
}  // namespace lumora::conversations
