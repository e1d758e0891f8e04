// The page reader's answer as the back end reads it: bubbles that are kept or
// skipped, their directions, texts, occurrences and identities, and the
// conversation's fields with their defaults. Also how read_page_messages
// passes on the runner's failures.
#include "sessions/dom_message_reader_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/hashing.h"
#include "common/json/json.h"
#include "fakes/fake_window_shell.h"
#include "sessions/dom_message_reader.h"

namespace lumora::sessions {
namespace {

// Checks how the page reader's JSON becomes messages and conversation fields. Single items go
// through parse_dom_message with a running occurrence count, whole answers through
// parse_page_reading, whose result also feeds the check for an open chat without a name. The last
// test runs read_page_messages on a fake shell, covering the way from script to reading. Expected
// identities are computed apart by the two hash helpers, which fix the fields and their order.
// JSON that does not parse marks the test as failed, and parsed then goes on with a default value.
json::Value parsed(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The occurrence goes in as decimal text. It is what keeps two bubbles of the same side and
// wording apart: a second "在吗" differs from the first by "2" in place of "1".
std::string text_hash(std::string_view direction, std::string_view text, std::string_view occurrence) {
  return fnv1a64_fields_hex({direction, text, occurrence});
}

// With an accepted platform id neither the text nor the occurrence enters the hash; the fixed word
// "platform-id" takes the middle place. Changing that word or the field order would change the
// identity of messages that have such an id.
std::string id_hash(std::string_view direction, std::string_view id) {
  return fnv1a64_fields_hex({direction, "platform-id", id});
}

TEST(DomMessageAnswerTest, ItemsAreKeptOrSkippedAndIdentified) {
  // The defaults describe a plain bubble without time or platform id, so a case spells out just
  // what it is about, and a skipped item needs no expectations beyond kept being false.
  struct Case {
    std::string item;  // JSON of the message item
    bool kept;
    std::string direction = "";
    std::string text = "";
    std::string created_at = "";
    std::uint64_t occurrence = 1;
    std::string platform_id = "";  // empty: none accepted
  };
  // An id is accepted when its source, trimmed and compared without regard to case, starts from
  // the framework's properties and ends in a message-id key. " REACTPROPS:0.MESSAGE_ID " passes,
  // "reactProps:0.msgIdText" does not, so the last key must match as a whole. The id is trimmed
  // too: " 998877 " is kept as 998877, and a blank one counts as none.
  const Case cases[] = {
      // Directions: trimmed and upper-cased; anything else skips the item.
      {R"({"direction":" inbound ","text":"在吗"})", true, "INBOUND", "在吗"},
      {R"({"direction":"Outbound","text":"在的"})", true, "OUTBOUND", "在的"},
      {R"({"direction":"incoming","text":"在吗"})", false},
      {R"({"direction":"","text":"在吗"})", false},
      {R"({"direction":1,"text":"在吗"})", false},
      {R"({"text":"在吗"})", false},
      {R"(["INBOUND","在吗"])", false},
      // Texts: white-space runs (the ideographic space too) become one space.
      {R"({"direction":"INBOUND","text":"  饭后吃\n\t 还是\u3000饭前吃？ "})", true, "INBOUND", "饭后吃 还是 饭前吃？"},
      {R"({"direction":"INBOUND","text":" \n\u3000 "})", false},
      {R"({"direction":"INBOUND"})", false},
      {R"({"direction":"INBOUND","text":42})", false},
      // Times: trimmed, empty when not text.
      {R"({"direction":"INBOUND","text":"a","createdAt":" 12:03:04 "})", true, "INBOUND", "a", "12:03:04"},
      {R"({"direction":"INBOUND","text":"b","createdAt":120304})", true, "INBOUND", "b", ""},
      // Occurrences: a positive JSON integer from the page, else the own count.
      {R"({"direction":"INBOUND","text":"c","occurrence":4})", true, "INBOUND", "c", "", 4},
      {R"({"direction":"INBOUND","text":"d","occurrence":0})", true, "INBOUND", "d", "", 1},
      {R"({"direction":"INBOUND","text":"e","occurrence":"3"})", true, "INBOUND", "e", "", 1},
      {R"({"direction":"INBOUND","text":"f","occurrence":-2})", true, "INBOUND", "f", "", 1},
      {R"({"direction":"INBOUND","text":"g","occurrence":2.0})", true, "INBOUND", "g", "", 1},
      // Platform ids: only from a message-id key of the framework's properties.
      {R"({"direction":"INBOUND","text":"h","discoveredExternalId":" 998877 ",)"
       R"("discoveredIdentitySource":"reactFiber:0:1.message.msgId"})",
       true, "INBOUND", "h", "", 1, "998877"},
      {R"({"direction":"INBOUND","text":"i","discoveredExternalId":"998877",)"
       R"("discoveredIdentitySource":"attribute:data-msg-id"})",
       true, "INBOUND", "i"},
      {R"({"direction":"OUTBOUND","text":"j","discoveredExternalId":"m-1",)"
       R"("discoveredIdentitySource":" REACTPROPS:0.MESSAGE_ID "})",
       true, "OUTBOUND", "j", "", 1, "m-1"},
      {R"({"direction":"INBOUND","text":"k","discoveredExternalId":"m-2",)"
       R"("discoveredIdentitySource":"reactProps:0.bizMsgId"})",
       true, "INBOUND", "k", "", 1, "m-2"},
      {R"({"direction":"INBOUND","text":"l","discoveredExternalId":"m-3",)"
       R"("discoveredIdentitySource":"reactProps:0.msgIdText"})",
       true, "INBOUND", "l"},
      {R"({"direction":"INBOUND","text":"m","discoveredExternalId":"  ",)"
       R"("discoveredIdentitySource":"reactProps:0.msgId"})",
       true, "INBOUND", "m"},
      {R"({"direction":"INBOUND","text":"n","discoveredExternalId":"m-4","discoveredIdentitySource":""})", true,
       "INBOUND", "n"},
      {R"({"direction":"INBOUND","text":"o","discoveredExternalId":7,)"
       R"("discoveredIdentitySource":"reactProps:0.mid"})",
       true, "INBOUND", "o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Each case starts with fresh counts, so a bubble without a usable occurrence from the page
    // gets 1 whatever the earlier cases held.
    OccurrenceCounts counts;
    const std::optional<conversations::DomMessage> message = parse_dom_message(parsed(c.item), counts);
    ASSERT_EQ(message.has_value(), c.kept);
    if (!message) {
      // Counting a skipped item could raise the occurrence of a later bubble, and with it change
      // that bubble's identity.
      EXPECT_TRUE(counts.empty()) << "a skipped item is not counted";
      continue;
    }
    EXPECT_EQ(message->direction, c.direction);
    EXPECT_EQ(message->text, c.text);
    EXPECT_EQ(message->created_at, c.created_at);
    EXPECT_EQ(message->occurrence, c.occurrence);
    if (c.platform_id.empty()) {
      EXPECT_FALSE(message->platform_message_id);
      // The occurrence hashed is the one finally settled on: 4 where the page gave 4, and 1 where
      // the page's value was refused.
      EXPECT_EQ(message->identity, text_hash(c.direction, c.text, std::to_string(c.occurrence)));
    } else {
      EXPECT_EQ(message->platform_message_id, c.platform_id);
      EXPECT_EQ(message->identity, id_hash(c.direction, c.platform_id));
    }
    // A 64-bit hash written in hexadecimal takes 16 digits, so the length holds only if leading
    // zeros are kept.
    EXPECT_EQ(message->identity.size(), 16u);
  }
}

// The four items share one set of counts and must be parsed in page order. The blanks of the
// second are trimmed before counting, so it is number 2; the outbound one starts its own count at
// 1; the fourth has an unusable occurrence "x" and continues the inbound count at 3.
TEST(DomMessageAnswerTest, RepeatedBubblesAreCountedPerDirectionAndText) {
  OccurrenceCounts counts;
  std::vector<conversations::DomMessage> messages;
  for (std::string_view item : {
           R"({"direction":"INBOUND","text":"在吗"})",
           R"({"direction":"INBOUND","text":" 在吗 "})",
           R"({"direction":"OUTBOUND","text":"在吗"})",
           R"({"direction":"INBOUND","text":"在吗","occurrence":"x"})",
       }) {
    // The result is dereferenced without a check, so an item added to this list has to be one the
    // parser keeps.
    messages.push_back(*parse_dom_message(parsed(item), counts));
  }
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].occurrence, 1u);
  EXPECT_EQ(messages[1].occurrence, 2u);
  EXPECT_EQ(messages[2].occurrence, 1u);
  EXPECT_EQ(messages[3].occurrence, 3u);
  EXPECT_EQ(messages[0].identity, text_hash("INBOUND", "在吗", "1"));
  EXPECT_EQ(messages[1].identity, text_hash("INBOUND", "在吗", "2"));
  // Both have the same text and occurrence 1, so the direction alone makes their identities
  // differ.
  EXPECT_NE(messages[0].identity, messages[2].identity);
}

// The raw panel and the fields drawn from it are checked side by side. Ready needs the boolean
// true, so the text "true" leaves it false, and a panel that is missing or not an object is
// replaced by an empty object.
TEST(DomMessageAnswerTest, ConversationFieldsTakeTheirDefaults) {
  struct Case {
    std::string answer;
    json::Value messaging;
    bool realtime_ready;
    std::string conversation_id;
    std::string customer_name;
    std::string customer_ref;
    std::optional<std::string> product_title;
  };
  const json::Value empty = json::Value::object();
  // A missing or non-text name becomes 平台顾客, while an empty text stays empty. The reference falls
  // back to the name so settled: " r-9 " gives "r-9", but an empty name without a reference gives
  // an empty reference. The conversation id is trimmed and is empty when it is not text, as with
  // 17. The product title keeps its blanks, and null means none.
  const Case cases[] = {
      {"null", empty, false, "", "平台顾客", "平台顾客", std::nullopt},
      {R"({"href":"https://a/"})", empty, false, "", "平台顾客", "平台顾客", std::nullopt},
      {R"({"messaging":"panel"})", empty, false, "", "平台顾客", "平台顾客", std::nullopt},
      {R"({"messaging":{}})", empty, false, "", "平台顾客", "平台顾客", std::nullopt},
      {R"({"messaging":{"realtimeReady":true,"conversationId":" c-1 ","customerName":"\u3000张三 ",)"
       R"("productTitle":" 毛毯 "}})",
       parsed(R"({"realtimeReady":true,"conversationId":" c-1 ","customerName":"\u3000张三 ",)"
              R"("productTitle":" 毛毯 "})"),
       true, "c-1", "张三", "张三", " 毛毯 "},
      {R"({"messaging":{"realtimeReady":"true","customerName":"","customerRef":" r-9 ","productTitle":""}})",
       parsed(R"({"realtimeReady":"true","customerName":"","customerRef":" r-9 ","productTitle":""})"), false,
       "", "", "r-9", ""},
      {R"({"messaging":{"customerName":"","conversationId":17,"productTitle":null}})",
       parsed(R"({"customerName":"","conversationId":17,"productTitle":null})"), false, "", "", "", std::nullopt},
      {R"({"messaging":{"customerName":5,"customerRef":6}})", parsed(R"({"customerName":5,"customerRef":6})"),
       false, "", "平台顾客", "平台顾客", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const conversations::PageReading reading = parse_page_reading(parsed(c.answer));
    // The panel is kept as the page sent it, blanks included; trimming shows only in the separate
    // fields.
    EXPECT_EQ(reading.messaging, c.messaging);
    EXPECT_EQ(reading.realtime_ready, c.realtime_ready);
    EXPECT_EQ(reading.conversation_id, c.conversation_id);
    EXPECT_EQ(reading.customer_name, c.customer_name);
    EXPECT_EQ(reading.customer_ref, c.customer_ref);
    EXPECT_EQ(reading.product_title, c.product_title);
    EXPECT_TRUE(reading.messages.empty());
  }
}

// The list holds 250 usable items, five with an unknown direction and three that are no objects,
// 258 together. Getting exactly 200 messages shows that unusable items are dropped before the cut;
// cutting the raw list first would leave fewer.
TEST(DomMessageAnswerTest, MessagesSkipUnusableItemsAndKeepTheLast200) {
  json::Array items;
  for (int n = 1; n <= 250; ++n) {
    items.push_back(json::Value::object({{"direction", json::Value(n % 2 ? "INBOUND" : "OUTBOUND")},
                                         {"text", json::Value(fmt::format("消息{}", n))}}));
    if (n % 50 == 0) items.push_back(json::Value::object({{"direction", json::Value("SYSTEM")}}));
    if (n % 70 == 0) items.push_back(json::Value("not an item"));
  }
  json::Value answer = json::Value::object();
  answer["messaging"]["messages"] = json::Value(std::move(items));
  const conversations::PageReading reading = parse_page_reading(answer);
  ASSERT_EQ(reading.messages.size(), 200u);
  for (std::size_t i = 0; i < reading.messages.size(); ++i) {
    // With 250 usable items the oldest 50 fall away, so index 0 is message 51 and index 199 is
    // message 250. The order of the page is kept.
    ASSERT_EQ(reading.messages[i].text, fmt::format("消息{}", i + 51));
  }
  // Odd numbers were made inbound and even ones outbound, so message 51 is inbound and message 250
  // outbound.
  EXPECT_EQ(reading.messages.front().direction, "INBOUND");
  EXPECT_EQ(reading.messages.back().direction, "OUTBOUND");

  // A "messages" member that is an object instead of an array gives an empty list, not an error.
  answer["messaging"]["messages"] = json::Value::object({{"0", json::Value("INBOUND")}});
  EXPECT_TRUE(parse_page_reading(answer).messages.empty());
}

// Only a chat the page shows open, with its bubbles, and lacking nothing
// but the buyer's name counts as an open chat without a name; a panel with
// no chat selected (no bubbles) or one not ready for another reason does not.
TEST(DomMessageAnswerTest, AnOpenChatWithoutANameIsToldFromOtherUnreadyPanels) {
  const std::string bubble = R"([{"direction":"INBOUND","text":"可以退货吗"}])";
  // The ready, interrupted, open and messages arguments are put in as bare JSON, so they must be
  // valid values such as true or []; only the composer is set inside quotes. The customer's name
  // is fixed to 平台顾客, the same text the parser uses when the page gives no name.
  const auto answer = [&](std::string_view ready, std::string_view composer, std::string_view interrupted,
                          std::string_view open, std::string_view messages) {
    return parsed(fmt::format(R"({{"messaging":{{"detected":true,"realtimeReady":{},"composerSelector":"{}",)"
                              R"("connectionInterrupted":{},"currentTabActive":true,"conversationOpen":{},)"
                              R"("customerName":"平台顾客","conversationId":"","messages":{}}}}})",
                              ready, composer, interrupted, open, messages));
  };
  struct Case {
    std::string name;
    json::Value answer;
    bool without_name;
  };
  // The first case meets all conditions, and the next five each change one argument of it, so a
  // wrong verdict points at the condition that is no longer looked at. The last one has no panel
  // at all.
  const std::vector<Case> cases = {
      {"nameless open chat", answer("false", "textarea", "false", "true", bubble), true},
      {"ready", answer("true", "textarea", "false", "true", bubble), false},
      {"no reply box", answer("false", "", "false", "true", bubble), false},
      {"connection lost", answer("false", "textarea", "true", "true", bubble), false},
      {"conversation ended", answer("false", "textarea", "false", "false", bubble), false},
      {"no chat selected", answer("false", "textarea", "false", "true", "[]"), false},
      {"no panel", parsed(R"({"messaging":{"detected":false,"realtimeReady":false,"messages":[]}})"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_chat_without_customer_name(parse_page_reading(c.answer)), c.without_name) << c.name;
  }
}

// The window stays open throughout while the evaluator is replaced between calls, so each result
// comes from the answer scripted just before it, except for the call on a label that was never
// created.
TEST(DomMessageAnswerTest, ReadPageMessagesRunsTheReaderAndPassesFailuresOn) {
  shell::FakeWindowShell fake;
  ASSERT_TRUE(fake.create({.label = "platform-login-a1", .url = "https://mms.pinduoduo.com/chat-merchant/"}));
  const std::string answer_text =
      R"({"href":"https://mms.pinduoduo.com/chat-merchant/","title":"客服","messaging":{"detected":true,)"
      R"("realtimeReady":true,"customerName":"买家","conversationId":"c-1",)"
      R"("messages":[{"direction":"INBOUND","text":"你好","occurrence":1}]}})";
  std::string seen_script;
  fake.set_evaluator([&](std::string_view, std::string_view script) -> shell::EvaluateResult {
    seen_script = script;
    return json::Value(answer_text);  // a script may answer with the JSON text of its value
  });
  auto read = read_page_messages(fake, "platform-login-a1");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(seen_script, dom_message_reader_script());
  // The page answered with text, yet the reading holds the parsed value, so callers need not tell
  // the two forms apart.
  EXPECT_EQ(read->answer, parsed(answer_text));
  EXPECT_TRUE(read->reading.realtime_ready);
  // The answer has no "customerRef", so the buyer's name stands in for it here too.
  EXPECT_EQ(read->reading.customer_ref, "买家");
  ASSERT_EQ(read->reading.messages.size(), 1u);
  EXPECT_EQ(read->reading.messages[0].identity, text_hash("INBOUND", "你好", "1"));

  fake.set_evaluator([](std::string_view, std::string_view) -> shell::EvaluateResult {
    return std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "late"});
  });
  auto late = read_page_messages(fake, "platform-login-a1");
  ASSERT_FALSE(late);
  // A timeout has a fixed text of its own, and the shell's word "late" does not appear in it.
  EXPECT_EQ(late.error(), "平台页面适配器等待结果超时");

  // The timing-out evaluator is still set, so the different error shows that the missing window is
  // what failed, not the script.
  auto missing = read_page_messages(fake, "platform-login-none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("无法执行平台页面适配器: ")) << missing.error();

  fake.set_evaluator([](std::string_view, std::string_view) -> shell::EvaluateResult {
    return json::Value("{not json");
  });
  // A text that is not JSON is refused instead of being read as an empty page, which would look
  // like a chat without messages.
  auto broken = read_page_messages(fake, "platform-login-a1");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("页面探针内容无效: ")) << broken.error();
}

}  // namespace
}  // namespace lumora::sessions
