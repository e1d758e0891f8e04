// Conversation activation without a browser: which script a platform takes,
// what is read from the answers (above all the open conversation a reply is
// checked against), and the events and pauses that follow each answer, on a
// scripted window over a real database.
#include "sessions/conversation_activation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/json/member.h"
#include "fakes/fake_window_shell.h"
#include "sessions/conversation_activation_answer.h"
#include "sessions/conversation_activation_scripts.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;

json::Value parse(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(ConversationActivationTest, PlatformTextChoosesTheScript) {
  using enum ActivationPlatform;
  const std::pair<std::string, ActivationPlatform> cases[] = {
      {"美团", kMeituan},
      {"美团医药", kMeituan},
      {"美团闪购 拼多多", kMeituan},  // "美团" is looked for first
      {"meituan", kNone},             // only the Chinese name runs the Meituan script
      {"Meituan Pharmacy", kNone},
      {"拼多多", kPinduoduo},
      {"pinduoduo", kPinduoduo},
      {"闲鱼", kXianyu},
      {"xianyu", kXianyu},
      {"抖音小店", kNone},
      {"京东", kNone},
      {"淘宝", kNone},
      {"", kNone},
  };
  for (const auto& [platform, expected] : cases) {
    EXPECT_EQ(activation_platform(platform), expected) << platform;
  }
}

TEST(ConversationActivationTest, OpenConversationIsKnownOnlyFromAnUnchangedPage) {
  const std::string open_1001 =
      R"("openConversation":{"conversationId":" mt-conv-1001 ","customerName":"张三","customerRef":"mt-buyer-77",)"
      R"("realtimeReady":true})";
  struct Case {
    std::string answer;
    std::optional<std::string> conversation_id;  // what open_conversation_of gives
    bool target_open;                            // for the target "mt-conv-1001"
  };
  const Case cases[] = {
      {"{\"changed\":false," + open_1001 + "}", "mt-conv-1001", true},
      {"{" + open_1001 + "}", "mt-conv-1001", true},  // "changed" missing: nothing was clicked
      // A page the script just clicked is still changing: nothing is known.
      {"{\"changed\":true," + open_1001 + "}", std::nullopt, false},
      {"{\"changed\":\"true\"," + open_1001 + "}", "mt-conv-1001", true},  // only the boolean counts
      // Another conversation, or the right one not ready for replies.
      {R"({"changed":false,"openConversation":{"conversationId":"mt-conv-1002","realtimeReady":true}})",
       "mt-conv-1002", false},
      {R"({"changed":false,"openConversation":{"conversationId":"mt-conv-1001","realtimeReady":false}})",
       "mt-conv-1001", false},
      {R"({"changed":false,"openConversation":{"conversationId":"mt-conv-1001","realtimeReady":"true"}})",
       "mt-conv-1001", false},
      // No conversation, no reader, no answer.
      {R"({"changed":false,"openConversation":{"conversationId":"  ","realtimeReady":true}})", std::nullopt, false},
      {R"({"changed":false,"openConversation":{"conversationId":1001,"realtimeReady":true}})", std::nullopt, false},
      {R"({"changed":false,"openConversation":null})", std::nullopt, false},
      {R"({"changed":false,"openConversation":"mt-conv-1001"})", std::nullopt, false},
      {"null", std::nullopt, false},
      {R"("mt-conv-1001")", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const json::Value answer = parse(c.answer);
    const std::optional<OpenConversation> open = open_conversation_of(answer);
    EXPECT_EQ(open ? std::optional(open->conversation_id) : std::nullopt, c.conversation_id) << c.answer;
    EXPECT_EQ(target_conversation_open(answer, "mt-conv-1001"), c.target_open) << c.answer;
  }

  const json::Value ready = parse("{\"changed\":false," + open_1001 + "}");
  const OpenConversation open = *open_conversation_of(ready);
  EXPECT_EQ(open.customer_name, "张三");
  EXPECT_EQ(open.customer_ref, "mt-buyer-77");
  EXPECT_TRUE(open.realtime_ready);
  EXPECT_TRUE(target_conversation_open(ready, " mt-conv-1001\n"));
  EXPECT_FALSE(target_conversation_open(ready, "mt-conv-100"));
  EXPECT_FALSE(target_conversation_open(ready, ""));
  // An open conversation without a name reads as empty texts.
  const OpenConversation bare =
      *open_conversation_of(parse(R"({"openConversation":{"conversationId":"x","customerName":7}})"));
  EXPECT_EQ(bare.customer_name, "");
  EXPECT_EQ(bare.customer_ref, "");
  EXPECT_FALSE(bare.realtime_ready);
}

TEST(ConversationActivationTest, ChangedAndClickedAreBooleanTrueOnly) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"changed":true,"clicked":true})", true}, {R"({"changed":false,"clicked":false})", false},
      {R"({"changed":"true","clicked":"true"})", false}, {R"({"changed":1,"clicked":1})", false},
      {"{}", false}, {"null", false}, {"true", false},
  };
  for (const auto& [text, expected] : cases) {
    const json::Value answer = parse(text);
    EXPECT_EQ(activation_changed_page(answer), expected) << text;
    EXPECT_EQ(reconnect_clicked(answer), expected) << text;
  }
}

// activate_conversation on a scripted window: each script's answer is set
// by the test, the pauses are recorded, the events read back from the
// database.
class ConversationActivationFlowTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kLabel = "platform-login-a1";

  void SetUp() override {
    shell::WindowOptions spec;
    spec.label = std::string(kLabel);
    spec.url = "https://www.goofish.com/im";
    ASSERT_TRUE(shell_.create(spec));
    shell_.set_evaluator([this](std::string_view, std::string_view script) -> shell::EvaluateResult {
      scripts_.push_back(name_of(script));
      const auto& answer = scripts_.back() == "reconnect" ? reconnect_
                           : scripts_.back() == "switch"  ? switch_
                                                          : activation_;
      if (!answer) return std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "timed out"});
      return *answer;
    });
  }

  static std::string name_of(std::string_view script) {
    if (script == meituan_activation_script()) return "meituan";
    if (script == pinduoduo_activation_script()) return "pinduoduo";
    if (script == xianyu_activation_script()) return "xianyu";
    if (script == xianyu_reconnect_script()) return "reconnect";
    if (script.find("function chatSwitched") != std::string_view::npos) return "switch";
    return "other";
  }

  ConversationActivation activate(std::string_view platform) {
    scripts_.clear();
    pauses_.clear();
    return activate_conversation(shell_, kLabel, platform, "a1", db_.connection(),
                                 [this](std::chrono::milliseconds pause) { pauses_.push_back(pause.count()); });
  }

  std::string events() {
    return testing::dump_joined_rows(db_.connection(),
                                     "SELECT action, entity_type, entity_id, detail_json FROM audit_events ORDER BY id");
  }

  testing::SchemaDatabase db_;
  shell::FakeWindowShell shell_;
  std::optional<json::Value> activation_ = json::Value();  // none: the script times out
  std::optional<json::Value> reconnect_ = json::Value();
  std::optional<json::Value> switch_ = parse(R"({"switched":true})");
  std::vector<std::string> scripts_;
  std::vector<long long> pauses_;
};

TEST_F(ConversationActivationFlowTest, ClicksBringEventsAndPausesByPlatform) {
  const json::Value changed = parse(R"({"changed":true,"action":"LATEST_CUSTOMER_CLICKED","likelyUnread":true})");
  const json::Value clicked = parse(R"({"detected":true,"clicked":true,"state":"RECONNECT_CLICKED","tag":"a"})");
  activation_ = changed;
  reconnect_ = clicked;

  ConversationActivation meituan = activate("美团");
  EXPECT_EQ(scripts_, std::vector<std::string>{"meituan"});
  EXPECT_EQ(pauses_, std::vector<long long>{350});
  EXPECT_EQ(meituan.activation, changed);
  EXPECT_TRUE(meituan.reconnect.is_null());
  EXPECT_EQ(events(), "");  // Meituan's clicks are not recorded
  // A click on a customer's row while another customer's bubbles are shown
  // is followed by looks for the clicked customer's chat; one never seen
  // leaves the row's unread mark unread.
  activation_ = parse(R"({"changed":true,"action":"CUSTOMER_SESSION_CLICKED","likelyUnread":true,)"
                      R"("previousConversation":"张三"})");
  ConversationActivation meituan_row = activate("美团");
  EXPECT_EQ(scripts_, (std::vector<std::string>{"meituan", "switch"}));
  EXPECT_EQ(pauses_, std::vector<long long>{350});
  EXPECT_TRUE(json::true_member(meituan_row.activation, "switchSeen"));
  EXPECT_TRUE(json::true_member(meituan_row.activation, "likelyUnread"));
  switch_ = parse(R"({"switched":false})");
  meituan_row = activate("美团");
  EXPECT_EQ(scripts_.size(), 25u);
  EXPECT_FALSE(json::true_member(meituan_row.activation, "likelyUnread"));
  switch_ = parse(R"({"switched":true})");
  EXPECT_EQ(events(), "");
  activation_ = changed;

  // Pinduoduo: after the pause, the chat is looked at until it shows the
  // clicked customer; a chat that does not switch is looked at 24 times,
  // 150 ms apart, and the row's unread mark then says nothing.
  ConversationActivation pinduoduo = activate("拼多多");
  EXPECT_EQ(scripts_, (std::vector<std::string>{"pinduoduo", "switch"}));
  EXPECT_EQ(pauses_, std::vector<long long>{450});
  EXPECT_TRUE(pinduoduo.reconnect.is_null());
  EXPECT_EQ(json::to_text(pinduoduo.activation),
            R"({"action":"LATEST_CUSTOMER_CLICKED","changed":true,"likelyUnread":true,"switchSeen":true})");
  switch_ = parse(R"({"switched":false})");
  ConversationActivation unswitched = activate("拼多多");
  EXPECT_EQ(scripts_.size(), 25u);
  std::vector<long long> looks(23, 150);
  looks.insert(looks.begin(), 450);
  EXPECT_EQ(pauses_, looks);
  EXPECT_EQ(json::to_text(unswitched.activation),
            R"({"action":"LATEST_CUSTOMER_CLICKED","changed":true,"likelyUnread":false,"switchSeen":false})");
  switch_ = parse(R"({"switched":true})");

  ConversationActivation xianyu = activate("闲鱼");
  EXPECT_EQ(scripts_, (std::vector<std::string>{"xianyu", "reconnect"}));
  EXPECT_EQ(pauses_, (std::vector<long long>{650, 900}));
  EXPECT_EQ(xianyu.activation, changed);
  EXPECT_EQ(xianyu.reconnect, clicked);

  const std::string detail = R"({"action":"LATEST_CUSTOMER_CLICKED","changed":true,"likelyUnread":true})";
  EXPECT_EQ(events(), std::string("platform.pinduoduo_conversation_activated|platform_account|a1|") +
                          R"({"action":"LATEST_CUSTOMER_CLICKED","changed":true,"likelyUnread":true,"switchSeen":true,)"
                          R"("unreadCounted":true})" +
                          "\n" + "platform.pinduoduo_conversation_activated|platform_account|a1|" +
                          R"({"action":"LATEST_CUSTOMER_CLICKED","changed":true,"likelyUnread":true,"switchSeen":false,)"
                          R"("unreadCounted":false})" +
                          "\n" +
                          "platform.xianyu_conversation_activated|platform_account|a1|" + detail + "\n" +
                          "platform.xianyu_reconnect_clicked|platform_account|a1|" +
                          R"({"clicked":true,"detected":true,"state":"RECONNECT_CLICKED","tag":"a"})" + "\n");

  // Other platforms run nothing.
  for (std::string_view platform : {"meituan", "抖音小店", "京东", "淘宝"}) {
    ConversationActivation none = activate(platform);
    EXPECT_TRUE(scripts_.empty()) << platform;
    EXPECT_TRUE(none.activation.is_null());
    EXPECT_TRUE(none.reconnect.is_null());
  }
}

TEST_F(ConversationActivationFlowTest, UnchangedPagesFailedScriptsAndFailedWritesAreQuiet) {
  // Nothing clicked: no event, no pause; the answers are kept as they came.
  activation_ = parse(R"({"changed":false,"reason":"CONNECTION_INTERRUPTED","openConversation":null})");
  reconnect_ = parse(R"({"detected":false,"clicked":false,"state":"CONNECTED_OR_CONNECTING"})");
  ConversationActivation quiet = activate("闲鱼");
  EXPECT_EQ(scripts_, (std::vector<std::string>{"xianyu", "reconnect"}));
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(quiet.activation, *activation_);
  EXPECT_EQ(quiet.reconnect, *reconnect_);

  // A script that times out counts as null; the reconnect script still runs.
  activation_.reset();
  reconnect_ = parse(R"({"detected":true,"clicked":true,"state":"RECONNECT_CLICKED"})");
  ConversationActivation failed = activate("xianyu");
  EXPECT_TRUE(failed.activation.is_null());
  EXPECT_TRUE(reconnect_clicked(failed.reconnect));
  EXPECT_EQ(pauses_, std::vector<long long>{900});

  // A window that is gone: both answers null, nothing recorded.
  shell_.fail_operation("evaluate", "no such window");
  ConversationActivation gone = activate("闲鱼");
  EXPECT_TRUE(gone.activation.is_null());
  EXPECT_TRUE(gone.reconnect.is_null());
  EXPECT_TRUE(pauses_.empty());
  shell_.fail_operation("evaluate", "");
  EXPECT_EQ(testing::column0(db_.connection(), "SELECT action FROM audit_events"),
            std::vector<std::string>{"platform.xianyu_reconnect_clicked"});

  // An event that cannot be written does not stop the pause.
  db_.exec("DROP TABLE audit_events");
  activation_ = parse(R"({"changed":true,"action":"UNREAD_CUSTOMER_CLICKED"})");
  ConversationActivation unrecorded = activate("拼多多");
  EXPECT_TRUE(activation_changed_page(unrecorded.activation));
  EXPECT_EQ(pauses_, std::vector<long long>{450});
}

}  // namespace
}  // namespace lumora::sessions
