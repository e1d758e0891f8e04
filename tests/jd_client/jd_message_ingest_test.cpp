// The intake of a JD chat session's messages on a real database with the
// real incoming-message processor: the first sight of a buyer, replays,
// the seller's replies moving the watermark, bursts, and what a failure or
// a cut-off between the writes leaves for the next round.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/hashing.h"
#include "common/time_text.h"
#include "conversations/incoming_message.h"
#include "jd_client/jd_message_ingest.h"
#include "jd_client/jd_watermark.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::jd_client {
namespace {

// The fixed clock returns this instant, which makes the created_at values of stored messages
// predictable.
constexpr std::string_view kNow = "2026-03-01T08:00:00.000Z";
// Must equal the account id in kScene, because conversation ids, message keys and watermark keys
// are all built from it.
constexpr std::string_view kAccount = "acc-jd";

// One running store in automatic mode with one account. The stopped-store test later switches this
// same row off and on again.
constexpr std::string_view kScene = R"sql(
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, runtime_state,
                      health_message, created_at, updated_at)
  VALUES ('store-jd', 'jd', '京东旗舰店', 'REAL', 'acc-jd', 1, 'auto', 'RUNNING_DRAFT', '监听中', 't0', 't0');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, adapter_state, adapter_stage,
                                 adapter_version, capabilities_json, created_at, updated_at)
  VALUES ('acc-jd', 'store-jd', 'jd', '主账号', 'p-jd', 'DRAFT_READY', 'jd-cdp-v1', 'jd-cdp-v1', '[]', 't0', 't0');
)sql";

// Fills in the id, the direction and the text. The id stays text, since a page can also supply ids
// such as "dom:1" that are not numbers.
desktop::JdMessage message_of(std::string_view id, std::string_view direction, std::string_view text) {
  desktop::JdMessage message;
  message.external_id = id;
  message.direction = direction;
  message.text = text;
  return message;
}
desktop::JdMessage in(std::string_view id, std::string_view text) { return message_of(id, "INBOUND", text); }
desktop::JdMessage out(std::string_view id, std::string_view text) { return message_of(id, "OUTBOUND", text); }

// Derives every id from the buyer's name. The conversation id is a hash of the account and the
// external id, so a test can find the buyer's rows again without asking the intake for them.
JdIngestSession session_of(std::string_view customer) {
  const std::string external = "reception:" + std::string(customer);
  return JdIngestSession{.account_id = std::string(kAccount),
                         .store_id = "store-jd",
                         .customer_key = std::string(customer),
                         .external_conversation_id = external,
                         .conversation_id = "platform-conversation-" + fnv1a64_fields_hex({kAccount, external})};
}

// Builds the key with the program's own function, so it can be compared directly with the
// idempotency_key column.
std::string key_of(std::string_view customer, const desktop::JdMessage& message) {
  return platform_message_key(kAccount, "reception:" + std::string(customer), message);
}

class JdMessageIngest : public app::OpenedHomeTest {
 protected:
  // The base class goes first because kScene is written into the database it prepares.
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kScene);
  }

  // Columns are joined by "|" and each row ends with a newline, which is why even a single value
  // is expected as "103\n". No rows give an empty text.
  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  // Reduces the intake's answer to the number of messages taken. With the defaults, take = false
  // and a count of 0, the call behaves as an ordinary round with no replay requested.
  Result<std::size_t> ingest(std::string_view customer, const std::vector<desktop::JdMessage>& messages, bool take = false,
                             std::size_t take_count = 0) {
    auto intake = ingest_jd_session_messages(connection_, state(), session_of(customer), messages, take, take_count);
    if (!intake) return std::unexpected(std::move(intake).error());
    return intake->taken;
  }

  // Inserts and does not update, so it is called once for a buyer, before that buyer's first read.
  // Without it the intake sees the buyer for the first time.
  void store_watermark(std::string_view customer, std::string_view value) {
    testing::exec_statement(connection_, "INSERT INTO meta (key, value) VALUES (?1, ?2)",
                            {db::SqlValue(jd_reception_mid_key(kAccount, customer)), db::SqlValue(value)});
  }
  // The stored value, or "" without a row.
  std::string watermark(std::string_view customer) {
    return rows("SELECT value FROM meta WHERE key = ?1", {db::SqlValue(jd_reception_mid_key(kAccount, customer))});
  }
  // The texts the processor took in for the buyer, one per line.
  std::string processed(std::string_view customer) {
    // The join on inbox_messages separates the two ways a message is stored: the processor leaves
    // a row there, a context message does not.
    return rows("SELECT m.text FROM messages m JOIN inbox_messages i ON i.external_message_id = m.idempotency_key "
                "WHERE m.conversation_id = ?1 ORDER BY m.rowid",
                {db::SqlValue(session_of(customer).conversation_id)});
  }
  // The texts stored as burst context for the buyer, one per line.
  std::string context(std::string_view customer) {
    // The join demands an audit event whose message id, key and conversation all match. A context
    // message stored without its exact event would be missing from the result and fail the test.
    return rows("SELECT m.text FROM messages m JOIN audit_events a ON a.action = 'platform.jd_burst_context_recorded' "
                "AND json_extract(a.detail_json, '$.messageId') = m.id "
                "AND json_extract(a.detail_json, '$.idempotencyKey') = m.idempotency_key "
                "AND a.entity_id = m.conversation_id "
                "WHERE m.conversation_id = ?1 ORDER BY m.rowid",
                {db::SqlValue(session_of(customer).conversation_id)});
  }
  std::string failures() {
    return rows("SELECT entity_type, entity_id, detail_json FROM audit_events "
                "WHERE action = 'platform.message_ingest_failed' ORDER BY rowid");
  }
  // The table name is formatted into the text because SQL cannot bind a name as a parameter.
  std::string count(std::string_view table) { return rows(fmt::format("SELECT COUNT(*) FROM {}", table)); }

  // Declared before the override that refers to it. Members are built in this order and destroyed
  // in reverse, so the clock outlives its use.
  FixedClock clock_{*parse_rfc3339(kNow)};
  ScopedClockOverride clock_override_{clock_};
};

TEST_F(JdMessageIngest, FirstSightOnlyBaselinesAndTheSameReadAgainTakesNothing) {
  const std::vector<desktop::JdMessage> read = {in("101", "在吗"), out("102", "在的"), in("103", "还有货吗")};
  auto taken = ingest("buyer-a", read);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, 0u);
  // The baseline is the highest buyer id read, 103. The history up to there counts as seen, and
  // neither a message nor a conversation is created for it.
  EXPECT_EQ(watermark("buyer-a"), "103\n");
  EXPECT_EQ(rows("SELECT entity_type, entity_id, detail_json FROM audit_events "
                 "WHERE action = 'platform.jd_watermark_baselined'"),
            "platform_account|acc-jd|{\"customerRef\":\"buyer-a\",\"historicalMessagesReplayed\":false,"
            "\"watermark\":103}\n");
  EXPECT_EQ(count("messages"), "0\n");
  EXPECT_EQ(count("conversations"), "0\n");
  EXPECT_EQ(count("inbox_messages"), "0\n");

  // Now the stored 103 is the limit and no id in the read is above it, so the second round takes
  // nothing and writes no second baseline event.
  taken = ingest("buyer-a", read);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, 0u);
  EXPECT_EQ(watermark("buyer-a"), "103\n");
  EXPECT_EQ(count("messages"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.jd_watermark_baselined'"), "1\n");
}

TEST_F(JdMessageIngest, TheWatermarkAndTheTakeDecideWhatIsNew) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // the watermark row's value before the read
    std::vector<desktop::JdMessage> read;
    bool take = false;
    // How many of the newest buyer messages to replay at first sight. It has an effect only with
    // the flag set and without a usable stored watermark.
    std::size_t take_count = 0;
    std::size_t taken;
    std::string watermark;  // the row's value after, "" for no row
    std::string context;    // texts stored as burst context
    std::string processed;  // texts the processor took in
  };
  // The seller's 102 sits between two buyer messages, so a replay of one has to skip past it and
  // still take 103.
  const std::vector<desktop::JdMessage> history = {in("101", "在吗"), out("102", "在的"), in("103", "还有货吗")};
  // The ids have gaps, which shows that a take counts messages and not id steps: a take of 2 gives
  // 103 and 105.
  const std::vector<desktop::JdMessage> three = {in("101", "一"), in("103", "二"), in("105", "三")};
  // From a stored 103, the reads with replies work out as follows. With buyer messages 104 and 105
  // and the seller's 106, the reply passes both, so nothing is taken and the mark ends at 106.
  // With the seller's 105 and a buyer's 106, only 106 is left. Of several taken messages the
  // highest id goes to the processor and the others become context. A stored text that is not a
  // valid mark is treated as a first sight.
  const Case cases[] = {
      {"one new message", "103", {in("103", "旧"), in("104", "新的")}, false, 0, 1, "104\n", "", "新的\n"},
      {"replay of the last one passes the seller's reply", std::nullopt, history, true, 1, 1, "103\n", "",
       "还有货吗\n"},
      {"replay of two", std::nullopt, three, true, 2, 2, "105\n", "二\n", "三\n"},
      {"replay of more than there are", std::nullopt, three, true, 5, 3, "105\n", "一\n二\n", "三\n"},
      {"a take count without the flag baselines", std::nullopt, three, false, 3, 0, "105\n", "", ""},
      {"the flag with a count of 0 baselines", std::nullopt, three, true, 0, 0, "105\n", "", ""},
      {"a stored watermark ignores the take", "103", three, true, 3, 1, "105\n", "", "三\n"},
      {"a plus sign counts", "+103", three, false, 0, 1, "105\n", "", "三\n"},
      {"a negative value is no watermark", "-1", three, false, 0, 0, "105\n", "", ""},
      {"text is no watermark", "abc", three, false, 0, 0, "105\n", "", ""},
      {"the seller answered in the client",
       "103",
       {in("101", "a"), out("102", "b"), in("103", "c"), in("104", "d"), in("105", "e"), out("106", "f")},
       false,
       0,
       0,
       "106\n",
       "",
       ""},
      {"buyer messages after the seller's reply", "103", {in("104", "d"), out("105", "e"), in("106", "f")}, false, 0,
       1, "106\n", "", "f\n"},
      {"page order does not matter, ids do", "103", {in("106", "后"), in("104", "前")}, false, 0, 2, "106\n",
       "前\n", "后\n"},
      {"of equal ids the first in page order counts", "103", {in("104", "先"), in("104", "重复")}, false, 0, 1,
       "104\n", "", "先\n"},
      {"composite ids are never taken", std::nullopt, {in("dom:1", "x"), in("dom:2", "y")}, true, 2, 0, "", "", ""},
      {"a reply with a composite id moves nothing", "103", {out("dom:9", "z"), in("104", "g")}, false, 0, 1,
       "104\n", "", "g\n"},
      {"only the seller wrote", std::nullopt, {out("201", "您好")}, false, 0, 0, "", "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own buyer, so all of them can share one database without seeing each
    // other's watermark or messages.
    const std::string customer = fmt::format("buyer-{}", n++);
    if (c.stored) store_watermark(customer, *c.stored);
    const auto taken = ingest(customer, c.read, c.take, c.take_count);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(*taken, c.taken);
    EXPECT_EQ(watermark(customer), c.watermark);
    EXPECT_EQ(context(customer), c.context);
    EXPECT_EQ(processed(customer), c.processed);
  }
  // None of the rows is a failure, not even those with ids that cannot be taken.
  EXPECT_EQ(failures(), "");
}

TEST_F(JdMessageIngest, ABurstStoresTheEarlierMessagesAsContextAndAnswersTheNewest) {
  store_watermark("buyer-b", "103");
  const std::vector<desktop::JdMessage> read = {in("104", "你好"), in("105", "这个有货吗"), in("106", "今天能发吗")};
  auto taken = ingest("buyer-b", read);
  ASSERT_TRUE(taken) << taken.error();
  // The count covers context messages as well as the one that was processed: 104 and 105 are
  // context, 106 is answered.
  EXPECT_EQ(*taken, 3u);
  EXPECT_EQ(watermark("buyer-b"), "106\n");
  EXPECT_EQ(context("buyer-b"), "你好\n这个有货吗\n");
  EXPECT_EQ(processed("buyer-b"), "今天能发吗\n");
  const std::string conversation = session_of("buyer-b").conversation_id;
  EXPECT_EQ(rows("SELECT id, store_id, customer_name, customer_ref, platform_account_id, external_conversation_id "
                 "FROM conversations"),
            fmt::format("{}|store-jd|buyer-b|buyer-b|acc-jd|reception:buyer-b\n", conversation));
  // Limited to incoming rows because the processor may add a reply of its own. All three share the
  // same status, source and time, so a context message looks like any other buyer message here.
  EXPECT_EQ(rows("SELECT direction, sender, status, source, idempotency_key, created_at FROM messages "
                 "WHERE direction = 'INBOUND' ORDER BY rowid"),
            fmt::format("INBOUND|buyer-b|RECEIVED|CUSTOMER|{1}|{0}\nINBOUND|buyer-b|RECEIVED|CUSTOMER|{2}|{0}\n"
                        "INBOUND|buyer-b|RECEIVED|CUSTOMER|{3}|{0}\n",
                        kNow, key_of("buyer-b", read[0]), key_of("buyer-b", read[1]), key_of("buyer-b", read[2])));
  // Three messages were taken but the processor ran once, so the buyer can get at most one
  // decision for the burst.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'message.incoming_processed'"), "1\n");

  // Read again, and again with the seller's answer below: nothing new.
  const std::string stored = count("messages");
  taken = ingest("buyer-b", read);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, 0u);
  EXPECT_EQ(count("messages"), stored);
  EXPECT_EQ(count("inbox_messages"), "1\n");
  // No duplicate event means the repeated messages were stopped by the watermark and never reached
  // the processor.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'message.incoming_duplicate'"), "0\n");
  EXPECT_EQ(failures(), "");
}

TEST_F(JdMessageIngest, BurstContextCreatesOrReopensTheConversationOnce) {
  // Builds the same input the intake would, so the context writer can be called directly, with no
  // watermark involved.
  conversations::SimulateIncomingInput record = jd_message_input(session_of("buyer-c"), in("301", "第一句"));
  EXPECT_EQ(record.product_title, std::nullopt);
  const std::string conversation = *record.conversation_id;

  auto first = record_burst_context_message(connection_, record, "t1");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value());
  // The new message's id is the prefix "message-" and 32 further characters.
  EXPECT_EQ(first->value().size(), std::string("message-").size() + 32);
  // A conversation opened by a context message starts in automatic mode, waiting, with one unread
  // message and an empty draft. The time passed in, t1, becomes both its creation and its last
  // activity.
  EXPECT_EQ(rows("SELECT customer_name, customer_ref, product_title, mode, status, last_message, draft, confidence, "
                 "decision_source, last_activity, unread_count, created_at FROM conversations"),
            "buyer-c|buyer-c|未关联商品|AUTO|WAITING|第一句||NULL|JD_BURST_CONTEXT|t1|1|t1\n");

  // The same message again: already stored, nothing written.
  auto again = record_burst_context_message(connection_, record, "t2");
  ASSERT_TRUE(again) << again.error();
  // Success without a value means the key was already stored. The caller can tell this from a
  // failure, and neither a row nor an event is added.
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_EQ(count("messages"), "1\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.jd_burst_context_recorded'"), "1\n");

  // A person had taken the conversation over: a context row records the
  // buyer's words and leaves how the conversation is handled alone.
  exec("UPDATE conversations SET mode = 'HUMAN', status = 'HANDLED', decision_source = 'x', draft = '草稿'");
  record = jd_message_input(session_of("buyer-c"), in("302", "第二句"));
  auto second = record_burst_context_message(connection_, record, "t3");
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(second->has_value());
  // The text, the activity time and the unread count move on, here from 1 to 2. Mode, status,
  // draft and decision source keep what the person left, and created_at stays at t1.
  EXPECT_EQ(rows("SELECT mode, status, last_message, draft, decision_source, last_activity, unread_count, created_at "
                 "FROM conversations"),
            "HUMAN|HANDLED|第二句|草稿|x|t3|2|t1\n");
  EXPECT_EQ(rows("SELECT entity_type, entity_id, detail_json FROM audit_events "
                 "WHERE action = 'platform.jd_burst_context_recorded' ORDER BY rowid DESC LIMIT 1"),
            fmt::format("conversation|{}|{{\"idempotencyKey\":\"{}\",\"messageId\":\"{}\"}}\n", conversation,
                        *record.idempotency_key, **second));
}

// The seller's test message named this buyer's platform conversation, so
// its test conversation holds the binding. The buyer's burst then opens the
// buyer's own conversation with its earlier message: that conversation
// takes the binding, as the newest message's would, and the test
// conversation keeps its messages, unbound. Before, every round failed on
// the binding and the buyer was never answered.
TEST_F(JdMessageIngest, ABurstTakesThePlatformBindingATestConversationHeld) {
  // No conversation id is given, so this message lands in a conversation other than the one
  // derived from the buyer, yet it names the same external id.
  conversations::SimulateIncomingInput test;
  test.store_id = "store-jd";
  test.customer_name = "测试买家";
  test.text = "你们发什么快递";
  test.account_id = std::string(kAccount);
  test.external_conversation_id = "reception:buyer-t";
  const auto tested = conversations::process_incoming_message(state(), connection_, test, false);
  ASSERT_TRUE(tested) << tested.error();

  store_watermark("buyer-t", "103");
  const auto taken = ingest("buyer-t", {in("104", "你好"), in("105", "今天能发吗")});
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, 2u);
  EXPECT_EQ(failures(), "");
  EXPECT_EQ(watermark("buyer-t"), "105\n");
  EXPECT_EQ(context("buyer-t"), "你好\n");
  EXPECT_EQ(processed("buyer-t"), "今天能发吗\n");
  // The first column is 1 for the buyer's derived conversation and 0 for the test one. COALESCE
  // turns a missing binding into "-", so the result shows that the binding moved and that no
  // message moved with it.
  EXPECT_EQ(rows("SELECT id = ?1, COALESCE(platform_account_id, '-'), COALESCE(external_conversation_id, '-'), "
                 "(SELECT group_concat(text, '/') FROM messages m WHERE m.conversation_id = c.id "
                 "AND m.direction = 'INBOUND') FROM conversations c ORDER BY rowid",
                 {db::SqlValue(session_of("buyer-t").conversation_id)}),
            "0|-|-|你们发什么快递\n1|acc-jd|reception:buyer-t|你好/今天能发吗\n");
}

// A burst is decided as its newest message alone would be: the earlier
// messages are context and never switch a paused conversation back to
// automatic, so no reply is planned for it.
TEST_F(JdMessageIngest, ABurstKeepsAPausedConversationPaused) {
  store_watermark("buyer-p", "99");
  // This first message creates the conversation through the processor, so there is something to
  // pause.
  ASSERT_TRUE(ingest("buyer-p", {in("100", "旧消息")}));
  const std::string conversation = session_of("buyer-p").conversation_id;
  exec(fmt::format("UPDATE conversations SET mode = 'PAUSED', status = 'PAUSED' WHERE id = '{}'", conversation));
  const std::string replies = "SELECT COUNT(*) FROM messages WHERE direction = 'OUTBOUND' AND conversation_id = ?1";
  // Taken before the burst because the first message may already have produced a reply; only an
  // increase would be wrong.
  const std::string replies_before = rows(replies, {db::SqlValue(conversation)});

  auto taken = ingest("buyer-p", {in("101", "在吗"), in("102", "这个还有货吗")});
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, 2u);
  EXPECT_EQ(rows("SELECT mode, status FROM conversations WHERE id = ?1", {db::SqlValue(conversation)}),
            "PAUSED|PAUSED\n");
  EXPECT_EQ(rows(replies, {db::SqlValue(conversation)}), replies_before);
  // 在吗 is missing from the list because it was stored as context. The paused conversation still
  // receives the newest message through the processor.
  EXPECT_EQ(processed("buyer-p"), "旧消息\n这个还有货吗\n");
}

// A reply handed to the client from here answered what was taken before
// it: the buyer message the client numbered before it (written while it was
// on its way) is still new. Only what the seller wrote in the client, or a
// reply of ours never handed over, moves the watermark past buyer messages.
TEST_F(JdMessageIngest, OnlyRepliesTheSellerWroteInTheClientPassBuyerMessages) {
  struct Case {
    std::string customer;
    std::optional<std::string> our_reply_status;  // a reply of ours with the page's reply text
    std::string watermark;
    std::string processed;
  };
  // Each read holds a buyer's 104 and then a reply, 105. If our own reply is SENT or
  // SEND_UNCONFIRMED, 105 is recognised as ours, 104 is taken and the mark stops at 104. If it is
  // still QUEUED_PLATFORM, or there is none, 105 counts as the seller's and the mark goes to 105
  // without taking 104.
  const Case cases[] = {
      {"buyer-s", "SENT", "104\n", "还有别的颜色吗\n"},
      {"buyer-u", "SEND_UNCONFIRMED", "104\n", "还有别的颜色吗\n"},
      {"buyer-q", "QUEUED_PLATFORM", "105\n", ""},
      {"buyer-c", std::nullopt, "105\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.customer);
    const JdIngestSession session = session_of(c.customer);
    if (c.our_reply_status) {
      // The conversation needs the derived id, as the stored reply is looked for among this
      // buyer's messages.
      testing::exec_statement(
          connection_,
          "INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, unread_count, "
          "platform_account_id, external_conversation_id, created_at) "
          "VALUES (?1, 'store-jd', ?2, 'AUTO', 'WAITING', 't0', 0, 'acc-jd', ?3, 't0')",
          {db::SqlValue(session.conversation_id), db::SqlValue(c.customer),
           db::SqlValue(session.external_conversation_id)});
      // The stored text has a line break where the page shows a space, so the two have to match
      // despite the different white space.
      testing::exec_statement(connection_,
                              "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                              "created_at) VALUES (?1, ?2, 'OUTBOUND', 'AI', '有货的，\n今天发', ?3, 'AI', 't0')",
                              {db::SqlValue("m-" + c.customer), db::SqlValue(session.conversation_id),
                               db::SqlValue(*c.our_reply_status)});
    }
    store_watermark(c.customer, "103");
    auto taken = ingest(c.customer, {in("103", "有货吗"), in("104", "还有别的颜色吗"), out("105", "有货的， 今天发")});
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(watermark(c.customer), c.watermark);
    EXPECT_EQ(processed(c.customer), c.processed);
  }
}

TEST_F(JdMessageIngest, AFailedMessageStopsTheCallAndIsTakenAgainNextRound) {
  store_watermark("buyer-d", "103");
  const std::vector<desktop::JdMessage> read = {in("104", "一"), in("105", "二"), in("106", "三")};
  // The processor cannot store the newest message.
  exec("CREATE TRIGGER intake_down BEFORE INSERT ON messages WHEN NEW.text = '三' "
       "BEGIN SELECT RAISE(ABORT, 'intake down'); END");
  auto taken = ingest("buyer-d", read);
  ASSERT_TRUE(taken) << taken.error();
  // A message that fails does not turn the call into an error. The call reports the two taken
  // before it, and the mark stays at 105 so that 106 is still above it.
  EXPECT_EQ(*taken, 2u);
  EXPECT_EQ(watermark("buyer-d"), "105\n");
  EXPECT_EQ(context("buyer-d"), "一\n二\n");
  EXPECT_EQ(processed("buyer-d"), "");
  const std::string failed = failures();
  EXPECT_TRUE(failed.starts_with("platform_account|acc-jd|{\"customerRef\":\"buyer-d\",\"error\":\"")) << failed;
  EXPECT_NE(failed.find("intake down"), std::string::npos) << failed;
  // The event names the message that failed and states that the mark was not moved for it.
  EXPECT_TRUE(failed.ends_with(
      "\"externalMessageId\":\"106\",\"source\":\"JD_CDP_STABLE_MID\",\"watermarkAdvanced\":false}\n"))
      << failed;

  exec("DROP TRIGGER intake_down");
  taken = ingest("buyer-d", read);
  ASSERT_TRUE(taken) << taken.error();
  // Only 106 is above the stored 105, so the context messages are not written a second time.
  EXPECT_EQ(*taken, 1u);
  EXPECT_EQ(watermark("buyer-d"), "106\n");
  EXPECT_EQ(context("buyer-d"), "一\n二\n");
  EXPECT_EQ(processed("buyer-d"), "三\n");

  // A context write that fails stops the burst at that message: nothing of
  // it is stored, the watermark stays before it and the later messages wait.
  store_watermark("buyer-e", "103");
  // The audit event is the last trace a context message leaves, so failing it shows whether the
  // rows written before it are undone as well.
  exec("CREATE TRIGGER context_down BEFORE INSERT ON audit_events "
       "WHEN NEW.action = 'platform.jd_burst_context_recorded' BEGIN SELECT RAISE(ABORT, 'audit down'); END");
  taken = ingest("buyer-e", read);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, 0u);
  EXPECT_EQ(watermark("buyer-e"), "103\n");
  // The conversation that this message would have opened is gone too, which shows that
  // conversation, message and event are one transaction.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM conversations WHERE id = ?1",
                 {db::SqlValue(session_of("buyer-e").conversation_id)}),
            "0\n");
  // The failure names 104, the first of the burst. The later ones were not tried, because taking
  // them would have moved the mark past a message that was never stored.
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.externalMessageId') FROM audit_events "
                 "WHERE action = 'platform.message_ingest_failed' ORDER BY rowid DESC LIMIT 1"),
            "104\n");
  exec("DROP TRIGGER context_down");
  taken = ingest("buyer-e", read);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, 3u);
  EXPECT_EQ(context("buyer-e"), "一\n二\n");
  EXPECT_EQ(processed("buyer-e"), "三\n");
}

// A watermark write cut off after the message's own writes is what a crash
// at that point leaves: the next round must take every message exactly once.
TEST_F(JdMessageIngest, AWatermarkWriteCutOffLosesNothingAndTakesNothingTwice) {
  store_watermark("buyer-f", "103");
  const std::vector<desktop::JdMessage> read = {in("104", "一"), in("105", "二")};
  // Only the step to 105 fails: 104 (context) is taken first.
  exec("CREATE TRIGGER mark_down BEFORE UPDATE ON meta WHEN NEW.value = '105' "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto taken = ingest("buyer-f", read);
  // A failed watermark write ends the call with an error, unlike a failed message, which is
  // recorded as an event while the call succeeds.
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("disk full"), std::string::npos) << taken.error();
  EXPECT_EQ(watermark("buyer-f"), "104\n");
  EXPECT_EQ(processed("buyer-f"), "二\n");  // the processor had committed

  exec("DROP TRIGGER mark_down");
  taken = ingest("buyer-f", read);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, 1u);  // answered by the processor as a duplicate
  EXPECT_EQ(watermark("buyer-f"), "105\n");
  EXPECT_EQ(context("buyer-f"), "一\n");
  EXPECT_EQ(processed("buyer-f"), "二\n");
  // Two rows for two messages: the second delivery of 105 was recognised by its key and stored
  // nothing.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE direction = 'INBOUND'"), "2\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'message.incoming_duplicate'"), "1\n");

  // Cut off while stepping past a context message: its rows go with it.
  store_watermark("buyer-g", "103");
  // This time the step to 104 fails. That step belongs to the context message's own transaction,
  // so no conversation remains, and the next round starts again from 103 and takes both messages.
  exec("CREATE TRIGGER mark_down BEFORE UPDATE ON meta WHEN NEW.value = '104' "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  taken = ingest("buyer-g", read);
  ASSERT_FALSE(taken);
  EXPECT_EQ(watermark("buyer-g"), "103\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM conversations WHERE id = ?1",
                 {db::SqlValue(session_of("buyer-g").conversation_id)}),
            "0\n");
  exec("DROP TRIGGER mark_down");
  taken = ingest("buyer-g", read);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, 2u);
  EXPECT_EQ(context("buyer-g"), "一\n");
  EXPECT_EQ(processed("buyer-g"), "二\n");

  // The baseline and its audit event stand together.
  exec("CREATE TRIGGER baseline_down BEFORE INSERT ON audit_events "
       "WHEN NEW.action = 'platform.jd_watermark_baselined' BEGIN SELECT RAISE(ABORT, 'audit down'); END");
  // This buyer has no watermark, so the call takes the baseline path. The failing audit event must
  // also undo the mark, or the baseline would stand with no record of it.
  taken = ingest("buyer-h", read);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("audit down"), std::string::npos) << taken.error();
  EXPECT_EQ(watermark("buyer-h"), "");
  // A baseline that fails is returned as the call's error and leaves no message failure event.
  EXPECT_EQ(failures(), "");
}

// The seller stopped the store: the processor refuses the message, which is
// an answer, not a failure, so it is not taken again once the store runs.
TEST_F(JdMessageIngest, AMessageRefusedByAStoppedStoreIsNotRetried) {
  exec("UPDATE stores SET running = 0, runtime_state = 'STOPPED'");
  store_watermark("buyer-s", "103");
  auto taken = ingest("buyer-s", {in("104", "在吗")});
  ASSERT_TRUE(taken) << taken.error();
  // The refused message counts as taken and moves the mark to 104, although no row is stored for
  // it.
  EXPECT_EQ(*taken, 1u);
  EXPECT_EQ(watermark("buyer-s"), "104\n");
  EXPECT_EQ(count("messages"), "0\n");
  EXPECT_EQ(failures(), "");

  exec("UPDATE stores SET running = 1, runtime_state = 'RUNNING_DRAFT'");
  // The store runs again, but 104 is not above the stored 104, so the same message is not offered
  // to the processor again.
  taken = ingest("buyer-s", {in("104", "在吗")});
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, 0u);
  EXPECT_EQ(count("messages"), "0\n");
}

TEST_F(JdMessageIngest, AnUnreadableWatermarkEndsTheCallBeforeAnyWrite) {
  // Without the table the watermark cannot be read. That must not be mistaken for a buyer without
  // a mark, which would write a new baseline over what was known.
  exec("DROP TABLE meta");
  const auto taken = ingest("buyer-i", {in("104", "一")});
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("meta"), std::string::npos) << taken.error();
  EXPECT_EQ(count("messages"), "0\n");
  // The problem reaches the caller as an error only; no failure event is written, since no message
  // was attempted.
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace lumora::jd_client
