// The seller's hand against the page chain in the real program (set-up in
// page_chain_fixture.h): a reply waits out the owner's reply delay on the
// open conversation while the seller, through the command layer in another
// process, pauses the conversation, takes it over or stops the store. The
// command withdraws the reply at once, and no later cycle types anything.
// A reply older than the age limit is cancelled, not sent.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "e2e/page_chain_fixture.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kOpenConversation;
using testing::local_conversation_id;

// The open conversation as the intake stores it, and a rule's reply for it
// waiting for the page, created `seconds_ago`.
std::string queued_reply_scene(int seconds_ago) {
  return "INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, "
         "platform_account_id, external_conversation_id, created_at) VALUES ('" +
         local_conversation_id(kOpenConversation) + "', 's1', '张三', 'AUTO', 'WAITING', 't', 'a1', '" +
         std::string(kOpenConversation) +
         "', 't');"
         "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
         "VALUES ('q1', '" +
         local_conversation_id(kOpenConversation) +
         "', 'OUTBOUND', 'AI', '马上为您安排', 'QUEUED_PLATFORM', 'RULE', "
         "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-" +
         std::to_string(seconds_ago) + " seconds'));";
}

struct Overrule {
  const char* name;
  std::string command;
  std::string arguments;
  std::string reason;
};

void PrintTo(const Overrule& overrule, std::ostream* out) { *out << overrule.name; }

class PageChainOverrule : public testing::PageChainFixture, public ::testing::WithParamInterface<Overrule> {};

TEST_P(PageChainOverrule, TheSellersCommandWithdrawsAWaitingReplyAndNothingIsTyped) {
  const Overrule& overrule = GetParam();
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  // The reply waits 5 s before it is typed: the seller acts meanwhile.
  ASSERT_NO_FATAL_FAILURE(exec_sql("UPDATE settings SET reply_delay_ms = 5000;"));
  ASSERT_NO_FATAL_FAILURE(exec_sql("BEGIN;" + queued_reply_scene(0) + "COMMIT;"));
  const std::string waiting =
      "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_delay_waiting' AND entity_id = 'q1'";
  ASSERT_TRUE(eventually([&] { return count(waiting) >= 1; }, 60s)) << audit_trail();

  std::string arguments = overrule.arguments;
  if (const auto at = arguments.find("{conversation}"); at != std::string::npos) {
    arguments.replace(at, std::string_view("{conversation}").size(), local_conversation_id(kOpenConversation));
  }
  const auto answered =
      testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), overrule.command, arguments});
  ASSERT_EQ(answered.exit_code, 0) << answered.err;
  // Withdrawn by the command itself, with the event that says why.
  EXPECT_EQ(rows("SELECT status FROM messages WHERE id = 'q1'"), "WITHDRAWN\n");
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.reason') FROM audit_events "
                 "WHERE action = 'platform.reply_withdrawn' AND entity_id = 'q1'"),
            overrule.reason + "\n");

  ASSERT_NO_FATAL_FAILURE(wait_cycles(2));
  EXPECT_EQ(reported_sends(), 0);
  EXPECT_EQ(reported("box"), "") << "nothing was typed";
  EXPECT_EQ(rows("SELECT status FROM messages WHERE id = 'q1'"), "WITHDRAWN\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_send_started'"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Overrules, PageChainOverrule,
    ::testing::Values(Overrule{"Paused", "set_conversation_mode", R"({"conversationId":"{conversation}","mode":"PAUSED"})",
                               "CONVERSATION_PAUSED"},
                      Overrule{"TakenOver", "set_conversation_mode",
                               R"({"conversationId":"{conversation}","mode":"HUMAN"})", "CONVERSATION_MODE_CHANGED"},
                      Overrule{"StoreStopped", "toggle_store", R"({"storeId":"s1"})", "STORE_STOPPED"}),
    [](const ::testing::TestParamInfo<Overrule>& info) { return std::string(info.param.name); });

class PageChainReplyAge : public testing::PageChainFixture {};

TEST_F(PageChainReplyAge, AReplyOlderThanTheLimitIsCancelledNotSent) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  ASSERT_NO_FATAL_FAILURE(exec_sql("BEGIN;" + queued_reply_scene(200) + "COMMIT;"));
  ASSERT_TRUE(eventually([&] { return rows("SELECT status FROM messages WHERE id = 'q1'") == "CANCELLED\n"; }, 60s))
      << audit_trail();
  EXPECT_EQ(rows("SELECT mode, decision_source FROM conversations"),
            "HUMAN|平台历史回复已取消：等待平台发送已超过 120 秒，需人工确认当前会话\n");
  ASSERT_NO_FATAL_FAILURE(wait_cycles(1));
  EXPECT_EQ(reported_sends(), 0);
  EXPECT_EQ(reported("box"), "");
}

}  // namespace
}  // namespace lumora
