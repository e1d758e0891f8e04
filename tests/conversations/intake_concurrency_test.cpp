// One keyed buyer message delivered several times at once: by five threads
// of one process on the model path, and by two lumora-invoke processes. The
// message is stored once with one reply, one task and one model call; every
// other delivery comes back as a duplicate, none as an error. And two
// processes that both start the same new conversation: both messages land in
// it, unless it belongs to the other's store.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ai_model_center/settings_command.h"
#include "conversations/fake_model_settings.h"
#include "conversations/incoming_message.h"
#include "fakes/fake_openai_server.h"
#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"

namespace lumora::conversations {
namespace {

using testing::FakeAnswer;

constexpr std::string_view kRunningStore = R"sql(
INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, created_at,
                    updated_at)
VALUES ('s1', 'taobao', '茶铺', 'REAL', 'a1', 1, 'auto', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a1', 's1', 'taobao', '号', 'p1', 't', 't');
)sql";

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

  std::string count(std::string_view sql) { return testing::dump_joined_rows(connection_, sql); }

  // Runs "simulate_incoming" with each input in its own lumora-invoke
  // process, all at once.
  std::vector<testing::ProcessResult> simulate_at_once(const std::vector<std::string>& inputs) {
    std::vector<testing::ProcessResult> results(inputs.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      runs.emplace_back([this, i, &inputs, &results] {
        results[i] = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), "simulate_incoming",
                                           R"({"input":)" + inputs[i] + "}"});
      });
    }
    for (std::thread& run : runs) run.join();
    return results;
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
  EXPECT_EQ(count("SELECT action, COUNT(*) FROM audit_events WHERE action LIKE 'message.incoming%' "
                  "GROUP BY action ORDER BY action"),
            "message.incoming_duplicate|4\nmessage.incoming_processed|1\n");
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

}  // namespace
}  // namespace lumora::conversations
