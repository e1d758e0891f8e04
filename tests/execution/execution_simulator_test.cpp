// The simulated platform adapter and the receipt of a simulated execution:
// which adapter a platform text gets, what each operation answers, and how
// the receipt takes its platform, account and ids from the command.
#include "execution/execution_simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/clock.h"
#include "common/json/json.h"
#include "execution/platform_adapter.h"

namespace lumora::execution {
namespace {

using namespace std::chrono;

// Must stay the same instant as kStartText: 07:08:09 plus 5 ms on 6 May 2025. The small
// millisecond part also checks the zero padding, since 5 has to print as ".005".
const TimePoint kStart = TimePoint(sys_days{year{2025} / 5 / 6} + 7h + 8min + 9s + 5ms);
const std::string kStartText = "2025-05-06T07:08:09.005+00:00";

// Each row gives a text and what the adapter must report for it. Only a whole match selects a
// known platform: "PinDuoDuo" becomes "pinduoduo", while "Meituan-1" and " jd" fall back to the
// simulated adapter. The fallback keeps the caller's spelling, capitals and leading space
// included.
TEST(MakePlatformAdapter, MatchesTheWholeTextAfterAsciiLowerCasing) {
  struct Case {
    std::string_view text;
    std::string platform;
    std::string adapter;
    // Expected platform_code of discover_sessions: 3 in the rows of a recognised platform, 0 in
    // the rows that fall back.
    int code;
  };
  const Case cases[] = {
      {"JD", "jd", "jd", 3},
      {"jingdong", "jd", "jd", 3},
      {"京东", "jd", "jd", 3},
      {"PDD", "pinduoduo", "pinduoduo", 3},
      {"PinDuoDuo", "pinduoduo", "pinduoduo", 3},
      {"拼多多", "pinduoduo", "pinduoduo", 3},
      {"MEITUAN", "meituan", "meituan", 3},
      {"美团", "meituan", "meituan", 3},
      {"Meituan-1", "Meituan-1", "simulated", 0},
      {" jd", " jd", "simulated", 0},
      {"Taobao", "Taobao", "simulated", 0},
      {"", "", "simulated", 0},
  };
  for (const Case& test : cases) {
    // Names the row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(test.text);
    auto adapter = make_platform_adapter(test.text, "acc-1");
    EXPECT_EQ(adapter->platform(), test.platform);
    EXPECT_EQ(adapter->adapter_name(), test.adapter);
    EXPECT_EQ(adapter->account_id(), "acc-1");
    EXPECT_EQ(adapter->discover_sessions().platform_code, test.code);
  }
}

TEST(SimulatedPlatformAdapter, EveryOperationAnswersAtOnceAndDoesNothing) {
  FixedClock fixed{kStart};
  // Has to be in place before discover_sessions runs, because checked_at is compared with an exact
  // text. The clock is declared first, so it outlives the override that refers to it.
  ScopedClockOverride fixed_override{fixed};
  auto adapter = make_platform_adapter("jd", "acc-1");

  auto sessions = adapter->discover_sessions();
  EXPECT_EQ(sessions.message, "V1 仅记录会话发现结果，未证明已登录");
  EXPECT_EQ(sessions.checked_at, kStartText);
  EXPECT_FALSE(sessions.logged_in);
  EXPECT_FALSE(sessions.session_reference.has_value());
  auto identity = adapter->verify_identity();
  EXPECT_EQ(identity.message, "V1 未调用真实平台身份核验器");
  // Joining the flags with "or" demands that both are false; either one being true fails the
  // check.
  EXPECT_FALSE(identity.verified || identity.matches_binding);
  auto connection = adapter->connection_status();
  EXPECT_EQ(connection.message, "V1 模拟适配器未连接真实平台");
  EXPECT_FALSE(connection.connected || connection.ready);
  EXPECT_EQ(connection.state_code, 0);
  auto messages = adapter->read_messages();
  EXPECT_EQ(messages.message, "V1 未读取真实平台消息");
  EXPECT_EQ(messages.platform + "/" + messages.account_id, "jd/acc-1");
  EXPECT_TRUE(messages.items.empty());
  EXPECT_EQ(adapter->read_tasks().message, "V1 未读取真实平台任务");
  // The action carries a real type, target and payload, so the checks show that it is handed back
  // in the answer (target "order-1") although executed stays false.
  auto action = adapter->execute_action(
      PlatformAction{.action_type = "approve", .target = "order-1", .payload = json::Value::object({{"a", 1}})});
  EXPECT_EQ(action.message, "动作已形成统一协议，但尚未获得平台执行资格");
  EXPECT_FALSE(action.executed);
  EXPECT_EQ(action.action.target, "order-1");
  auto sent = adapter->send_reply("你好");
  EXPECT_EQ(sent.message, "V1 模拟适配器未执行任何外部平台动作");
  EXPECT_EQ(sent.text, "你好");
  EXPECT_FALSE(sent.delivered);
  // Takes the reply just returned by send_reply. The nested receipt keeps that reply's text but
  // carries the message of the verification, not the one of the sending.
  auto check = adapter->verify_receipt(sent);
  EXPECT_EQ(check.receipt.message, "V1 没有真实平台回执可核验");
  EXPECT_EQ(check.receipt.text, "你好");
  EXPECT_FALSE(check.verified);
  auto recovery = adapter->recover();
  EXPECT_EQ(recovery.message, "V1 仅记录恢复请求，未操作真实平台窗口或会话");
  EXPECT_FALSE(recovery.attempted || recovery.recovered);
}

// Flattens ten fields into one line so that a table row can state the whole receipt. An empty
// field shows as two bars in a row, and a missing external_id as "NULL", which keeps it apart from
// an empty one. The id is left out because the test checks only its length and prefix.
std::string receipt_text(const ExecutionReceipt& receipt) {
  return receipt.task_id + "|" + receipt.command_id + "|" + receipt.platform + "|" + receipt.account_id + "|" +
         receipt.platform_id + "|" + receipt.adapter_name + "|" + receipt.executor + "|" +
         std::string(execution_status_text(receipt.status)) + "|" + receipt.external_id.value_or("NULL") + "|" +
         receipt.message;
}

// The rows fix where each field comes from. "JD" in platform_id yields "jd", while the platform
// field stays empty because the payload names none. A platform_id of two spaces gives way to the
// payload's platform: "拼多多" is kept as written in platform, and platform_id becomes "pinduoduo".
// The external id is the payload's external_id in the second row and its message_id in the first;
// without either it is absent.
TEST(SimulateExecution, TheReceiptNamesTheChosenAdapter) {
  struct Case {
    std::string platform_id;
    std::string_view payload;
    std::string receipt;
  };
  const std::string tail = " 适配器，等待未来真实 Platform Adapter";
  // Starts with the bar that receipt_text puts before the message, so a row can append it directly
  // after the external id.
  const std::string head = "|V1 仅完成执行层状态模拟，已选择 ";
  const Case cases[] = {
      {"", R"({"conversation_id":"conv-1","message_id":"msg-1"})",
       "t1|c1||||simulated|outbox-worker-7|EXECUTING|msg-1" + head + "simulated" + tail},
      {"JD", R"({"account_id":"a1","external_id":"e1"})",
       "t1|c1||a1|jd|jd|outbox-worker-7|EXECUTING|e1" + head + "jd" + tail},
      {"Meituan-1", "{}", "t1|c1|||Meituan-1|simulated|outbox-worker-7|EXECUTING|NULL" + head + "simulated" + tail},
      {"  ", R"({"platform":"拼多多"})",
       "t1|c1|拼多多||pinduoduo|pinduoduo|outbox-worker-7|EXECUTING|NULL" + head + "pinduoduo" + tail},
      {"", "null", "t1|c1||||simulated|outbox-worker-7|EXECUTING|NULL" + head + "simulated" + tail},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.platform_id + " " + std::string(test.payload));
    OutboxCommand command;
    command.id = "c1";
    command.task_id = "t1";
    command.command_type = "platform_reply";
    command.platform_id = test.platform_id;
    // The same in every row, yet two rows expect "jd" and "pinduoduo": the receipt's adapter
    // follows from the platform text, not from this field.
    command.adapter_name = "simulated";
    // The payload "null" parses to a JSON null instead of an object; its row expects the same
    // receipt as a payload without any known key.
    command.payload = json::parse(test.payload).value();
    auto receipt = simulate_execution("outbox-worker-7", command);
    EXPECT_EQ(receipt_text(receipt), test.receipt);
    // 40 characters are the 8 of "receipt-" and 32 more. The rfind below searches at position 0
    // only, which makes it a prefix test.
    EXPECT_EQ(receipt.id.size(), 40u);
    EXPECT_EQ(receipt.id.rfind("receipt-", 0), 0u);
  }
}

}  // namespace
}  // namespace lumora::execution
