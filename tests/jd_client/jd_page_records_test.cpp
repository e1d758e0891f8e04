// Reading what the JD client reports: session probe and message read
// answers and the DevTools target list; required and defaulted members, and
// type errors that make the whole answer unreadable.
#include "desktop/jd_page_records.h"

#include <gtest/gtest.h>

#include "common/json/json.h"

namespace lumora::jd_client {
namespace {

// Parses the text and hands the value to the session reader, so each test can state its answer as
// plain JSON. Bad JSON is recorded as a non-fatal failure that prints the text; an ASSERT cannot
// stand here because the function returns a value.
Result<desktop::JdSessionProbe> read(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  // Dereferencing a failed parse would be undefined, so the reader gets a default value instead.
  return desktop::read_jd_session_probe(value ? *value : json::Value());
}

// Members the record has no field for, here "extra" and "title", do not make the answer
// unreadable.
TEST(JdSessionProbeReading, FullAnswerReadsEveryMember) {
  auto probe = read(R"({"ready":true,"currentId":"c-2","editorReady":true,"sendReady":true,
    "merchantPin":"pin","merchantApp":"im.waiter","venderId":"1001","extra":[1],
    "sessions":[{"id":"c-1","customerRef":"buyer","newmsg":3,"timestamp":1700000000123,"sessionType":10,
                 "app":"im.customer","customer":true,"title":"ignored"},
                {"id":"reception:buyer2"}]})");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_TRUE(probe->ready);
  EXPECT_EQ(probe->current_id, "c-2");
  EXPECT_TRUE(probe->editor_ready);
  EXPECT_TRUE(probe->send_ready);
  EXPECT_EQ(probe->merchant_pin, "pin");
  EXPECT_EQ(probe->merchant_app, "im.waiter");
  EXPECT_EQ(probe->vender_id, "1001");
  // Fatal, because the checks below index both sessions.
  ASSERT_EQ(probe->sessions.size(), 2u);
  const desktop::JdSession& first = probe->sessions[0];
  EXPECT_EQ(first.id, "c-1");
  EXPECT_EQ(first.customer_ref, "buyer");
  EXPECT_EQ(first.newmsg, 3);
  // This time does not fit in 32 bits, so a narrower integer anywhere on the way would show here.
  EXPECT_EQ(first.timestamp, 1700000000123);
  EXPECT_EQ(first.session_type, 10);
  EXPECT_EQ(first.app, "im.customer");
  EXPECT_TRUE(first.customer);
  // The second session gives only its id, the one member a session must have; the rest fall back
  // to empty, 0 or false.
  const desktop::JdSession& second = probe->sessions[1];
  EXPECT_EQ(second.id, "reception:buyer2");
  EXPECT_EQ(second.customer_ref, "");
  EXPECT_EQ(second.newmsg, 0);
  EXPECT_EQ(second.timestamp, 0);
  EXPECT_FALSE(second.customer);
}

// A page that is not ready is a successful reading whose ready is false, distinct from an error.
// No other top-level member is required.
TEST(JdSessionProbeReading, OnlyReadyFalseReadsAsEmptyProbe) {
  auto probe = read(R"({"ready":false})");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_FALSE(probe->ready);
  EXPECT_TRUE(probe->sessions.empty());
  EXPECT_EQ(probe->current_id, "");
  EXPECT_FALSE(probe->editor_ready);
  EXPECT_FALSE(probe->send_ready);
  EXPECT_EQ(probe->merchant_pin, "");
}

TEST(JdSessionProbeReading, UnreadableAnswers) {
  struct Case {
    std::string_view text;
    std::string_view names;  // the error names this member
  };
  // Null is not the same as missing: a session without a timestamp reads as 0, but a null one is
  // refused. 9223372036854775808 is one above the largest signed 64-bit value. One bad session,
  // such as the second one without an id, fails the whole answer. The last two rows hold an array
  // where an object belongs, and there the error must contain "map" instead of a member name.
  const Case cases[] = {
      {R"({"sessions":[],"editorReady":true,"sendReady":true,"merchantPin":"p"})", "ready"},
      {R"({"ready":null})", "ready"},
      {R"({"ready":true,"sessions":[{"id":"a","timestamp":1.5}]})", "timestamp"},
      {R"({"ready":true,"sessions":[{"id":"a","timestamp":null}]})", "timestamp"},
      {R"({"ready":true,"sessions":[{"id":"a","newmsg":9223372036854775808}]})", "newmsg"},
      {R"({"ready":true,"sessions":[{"id":"a"},{"customerRef":"b"}]})", "id"},
      {R"({"ready":true,"sessions":[{"id":"a","customer":1}]})", "customer"},
      {R"({"ready":true,"sessions":{}})", "sessions"},
      {R"({"ready":true,"venderId":1001})", "venderId"},
      {R"({"ready":true,"sessions":[["a"]]})", "map"},
      {R"([true])", "map"},
  };
  for (const Case& c : cases) {
    auto probe = read(c.text);
    // Fatal, since the next line reads error(), which only a failed result has.
    ASSERT_FALSE(probe) << c.text;
    EXPECT_NE(probe.error().find(c.names), std::string::npos) << c.text << " -> " << probe.error();
  }
}

// The largest value accepted here is one below the newmsg that UnreadableAnswers expects to be
// refused, so the two tests pin both sides of the limit.
TEST(JdSessionProbeReading, NegativeAndLargestIntegersFit) {
  auto probe = read(R"({"ready":true,"sessions":[{"id":"a","timestamp":-5,"newmsg":9223372036854775807}]})");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->sessions[0].timestamp, -5);
  EXPECT_EQ(probe->sessions[0].newmsg, INT64_MAX);
}

// A message needs externalId, direction and text; its timestamp may be missing. The test reads a
// full answer, then the smallest valid one, then the refused ones.
TEST(JdMessageProbeReading, MembersDefaultsAndUnreadableAnswers) {
  auto full = json::parse(R"({"ready":true,"currentCustomerRef":"buyer","other":1,
    "messages":[{"externalId":"m-1","direction":"INBOUND","text":"你好","timestamp":"1700000000100","mid":"x"},
                {"externalId":"m-2","direction":"OUTBOUND","text":"在的"}]})");
  ASSERT_TRUE(full);
  auto probe = desktop::read_jd_message_probe(*full);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_TRUE(probe->ready);
  EXPECT_EQ(probe->current_customer_ref, "buyer");
  ASSERT_EQ(probe->messages.size(), 2u);
  EXPECT_EQ(probe->messages[0].external_id, "m-1");
  EXPECT_EQ(probe->messages[0].direction, "INBOUND");
  EXPECT_EQ(probe->messages[0].text, "你好");
  // A message's timestamp stays a string, unlike the integer of a session; the number 17 is
  // refused further down.
  EXPECT_EQ(probe->messages[0].timestamp, "1700000000100");
  EXPECT_EQ(probe->messages[1].timestamp, "");  // missing: empty

  auto bare = desktop::read_jd_message_probe(*json::parse(R"({"ready":false})"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->ready);
  EXPECT_TRUE(bare->messages.empty());
  EXPECT_EQ(bare->current_customer_ref, "");

  struct Case {
    std::string_view text;
    std::string_view names;
  };
  // In the first "text" row the first message is complete and the second is not: no partial list
  // is returned. A null currentCustomerRef is refused although a missing one reads as empty.
  const Case cases[] = {
      {R"({"messages":[]})", "ready"},
      {R"({"ready":true,"messages":[{"externalId":"a","direction":"INBOUND","text":"x"},
                                    {"externalId":"b","direction":"INBOUND"}]})", "text"},
      {R"({"ready":true,"messages":[{"externalId":"a","direction":"INBOUND","text":"x","timestamp":17}]})",
       "timestamp"},
      {R"({"ready":true,"messages":[{"externalId":null,"direction":"INBOUND","text":"x"}]})", "externalId"},
      {R"({"ready":true,"currentCustomerRef":null})", "currentCustomerRef"},
  };
  for (const Case& c : cases) {
    auto value = json::parse(c.text);
    // The JSON itself must be valid, so that the failure checked next comes from the reader and
    // not from the parser.
    ASSERT_TRUE(value) << c.text;
    auto read = desktop::read_jd_message_probe(*value);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.names), std::string::npos) << c.text << " -> " << read.error();
  }
}

// This reader takes the raw text, so malformed JSON is its own error to report. The second entry
// shows that id, type and title may be missing.
TEST(CdpTargetListReading, EntriesAndUnreadableLists) {
  auto targets = desktop::read_cdp_target_list(R"([
    {"id":"A","type":"page","title":"咚咚","url":"http://x/chathtml/index.html",
     "webSocketDebuggerUrl":"ws://127.0.0.1:6799/devtools/page/A"},
    {"url":"about:blank","webSocketDebuggerUrl":"ws://127.0.0.1:6799/devtools/page/B"}])");
  ASSERT_TRUE(targets) << targets.error();
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ((*targets)[0].url, "http://x/chathtml/index.html");
  EXPECT_EQ((*targets)[0].web_socket_debugger_url, "ws://127.0.0.1:6799/devtools/page/A");
  EXPECT_EQ((*targets)[1].url, "about:blank");
  // An empty array is a readable list without targets, not an error.
  EXPECT_TRUE(desktop::read_cdp_target_list("[]"));

  // In order: a second entry without its socket address, a url that is a number, an object instead
  // of a list, an entry that is a string, text that is not JSON, and extra text after a valid
  // list.
  const std::string_view unreadable[] = {
      R"([{"url":"a","webSocketDebuggerUrl":"ws://x"},{"url":"b","type":"page"}])",
      R"([{"url":1,"webSocketDebuggerUrl":"ws://x"}])",
      R"({"url":"a","webSocketDebuggerUrl":"ws://x"})",
      R"(["a"])",
      "<html></html>",
      R"([{"url":"a","webSocketDebuggerUrl":"ws://x"}] trailing)",
  };
  for (std::string_view text : unreadable) EXPECT_FALSE(desktop::read_cdp_target_list(text)) << text;
}

}  // namespace
}  // namespace lumora::jd_client
