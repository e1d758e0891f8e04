// A chat list that keeps only its newest bubbles, read cycle after cycle on
// a real database with the real processor: a buyer who writes the same short
// text three times, with other messages and the seller's replies between,
// while the oldest bubbles leave the list. Bubbles without a platform id are
// known by their text and their count among equal texts of one reading, so
// every copy that leaves the list renumbers the copies still shown.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "command/app_state.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/time_text.h"
#include "conversations/message_baseline.h"
#include "conversations/page_message_intake.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kAccount = "acc-1";

constexpr std::string_view kScene = R"sql(
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, runtime_state,
                      created_at, updated_at)
  VALUES ('store-1', 'meituan', '一号店', 'REAL', 'acc-1', 1, 'auto', 'RUNNING_READ_ONLY', 't0', 't0');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, adapter_state, adapter_stage,
                                 created_at, updated_at)
  VALUES ('acc-1', 'store-1', 'meituan', '主账号', 'p-1', 'READ_ONLY_READY', 'ready', 't0', 't0');
)sql";

struct Said {
  bool buyer;
  std::string text;
};

// What the list shows of the conversation so far: its last `kept` bubbles,
// each numbered among the equal texts of this reading as the page reader
// does.
PageReading shown(std::string_view external, const std::vector<Said>& conversation, std::size_t kept) {
  PageReading reading;
  reading.messaging = json::Value::object({{"conversationId", json::Value(external)}, {"realtimeReady", json::Value(true)}});
  reading.realtime_ready = true;
  reading.conversation_id = std::string(external);
  reading.customer_name = "王女士";
  reading.customer_ref = "buyer-77";
  const std::size_t from = conversation.size() > kept ? conversation.size() - kept : 0;
  std::map<std::string, std::uint64_t> counts;
  for (std::size_t at = from; at < conversation.size(); ++at) {
    const Said& said = conversation[at];
    const std::string direction(said.buyer ? kInboundDirection : kOutboundDirection);
    const std::uint64_t occurrence = ++counts[direction + '\n' + said.text];
    reading.messages.push_back(DomMessage{.direction = direction,
                                          .text = said.text,
                                          .created_at = "",
                                          .identity = fnv1a64_fields_hex({direction, said.text, std::to_string(occurrence)}),
                                          .platform_message_id = std::nullopt,
                                          .occurrence = occurrence});
  }
  return reading;
}

class VirtualisedList : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kScene);
  }

  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  // One cycle's page work: the sequence check, then the intake.
  void read_page(const PageReading& reading) {
    const SequenceStage stage = run_message_sequence_stage(connection_, kAccount, "store-1", true, reading, json::Value());
    ASSERT_TRUE(stage.outcome);
    ingest_page_messages(state(), connection_,
                         ReadySessionAccount{.account_id = std::string(kAccount),
                                             .store_id = "store-1",
                                             .platform = "meituan",
                                             .account_label = "主账号",
                                             .store_name = "一号店",
                                             .store_running = 1},
                         reading, stage);
  }

  FixedClock clock_{*parse_rfc3339("2026-03-01T08:00:00.000Z")};
  ScopedClockOverride clock_override_{clock_};
};

// Each buyer message is stored once, in the order written, however many
// copies of its text the list shows and however many have left it: the page
// is read after every bubble, and once more after it (nothing changes).
TEST_F(VirtualisedList, EveryRepeatedBuyerMessageIsStoredOnceInOrder) {
  struct Case {
    const char* name;
    std::size_t kept;  // bubbles the list keeps
    std::vector<Said> conversation;
  };
  const Case cases[] = {
      {"在吗 three times, other words between",
       4,
       {{false, "您好，药师为您服务"}, {true, "在吗"}, {true, "有布洛芬吗"}, {true, "在吗"}, {true, "请问发货快吗"},
        {true, "在吗"}, {true, "人呢"}}},
      {"在吗 three times, answered between",
       4,
       {{false, "您好，药师为您服务"}, {true, "在吗"}, {false, "在的，您请说"}, {true, "在吗"}, {false, "在的，您请说"},
        {true, "在吗"}, {false, "在的，您请说"}, {true, "在吗"}}},
      {"好的 after each seller reply",
       5,
       {{true, "有布洛芬吗"}, {false, "有的"}, {true, "好的"}, {false, "今天发货"}, {true, "好的"},
        {false, "顺丰包邮"}, {true, "好的"}, {false, "还有别的吗"}, {true, "好的"}, {true, "谢谢"}}},
      {"a list of three",
       3,
       {{false, "您好"}, {true, "好的"}, {false, "稍等"}, {true, "好的"}, {true, "好的"}, {false, "稍等"},
        {true, "好的"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Said> so_far;
    std::string written;
    for (const Said& said : c.conversation) {
      so_far.push_back(said);
      if (said.buyer && so_far.size() > 1) written += said.text + "\n";
      for (int again = 0; again < 2; ++again) ASSERT_NO_FATAL_FAILURE(read_page(shown(c.name, so_far, c.kept)));
    }
    EXPECT_EQ(rows("SELECT text FROM messages WHERE direction = 'INBOUND' AND conversation_id = ?1 ORDER BY rowid",
                   {platform_conversation_key(kAccount, c.name)}),
              written);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_sequence_rebaselined' "
                   "AND json_extract(detail_json, '$.externalConversationId') = ?1",
                   {std::string(c.name)}),
              "0\n");
  }
}

// A list that draws its older bubbles above again (scrolled up) and lets
// them go once more: the copies it shows are the ones already taken, under
// whatever number the longer list gives them, so nothing is taken twice,
// and the buyer's next "在吗" is still a message of its own.
TEST_F(VirtualisedList, OlderCopiesDrawnAboveAgainAreNotTakenTwice) {
  const Said ask{true, "在吗"}, reply{false, "在的，您请说"}, here{false, "我在，请问有什么可以帮您"};
  std::vector<Said> conversation = {{false, "您好，药师为您服务"}, ask, reply, ask, here, ask, reply, ask};
  std::vector<Said> so_far;
  for (const Said& said : conversation) {
    so_far.push_back(said);
    ASSERT_NO_FATAL_FAILURE(read_page(shown("drawn", so_far, 4)));
  }
  const std::string stored = "在吗\n在吗\n在吗\n在吗\n";
  const auto buyer_messages = [&] {
    return rows("SELECT text FROM messages WHERE direction = 'INBOUND' AND conversation_id = ?1 ORDER BY rowid",
                {platform_conversation_key(kAccount, "drawn")});
  };
  ASSERT_EQ(buyer_messages(), stored);
  struct Step {
    const char* name;
    std::size_t kept;
    std::vector<Said> added;  // what the conversation gains first, read after each bubble
    std::string stored;
  };
  const Step steps[] = {
      {"the whole conversation drawn", 8, {}, stored},
      {"the older bubbles let go again", 4, {}, stored},
      {"scrolled up by two", 6, {}, stored},
      {"answered and asked again", 4, {here, ask}, stored + "在吗\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (const Said& said : step.added) {
      so_far.push_back(said);
      ASSERT_NO_FATAL_FAILURE(read_page(shown("drawn", so_far, step.kept)));
    }
    for (int again = 0; again < 2; ++again) ASSERT_NO_FATAL_FAILURE(read_page(shown("drawn", so_far, step.kept)));
    EXPECT_EQ(buyer_messages(), step.stored);
  }
}

}  // namespace
}  // namespace lumora::conversations
