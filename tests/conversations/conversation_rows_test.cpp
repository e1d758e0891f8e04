// Conversations and messages as the customer-service view lists them: the
// draft, confidence and decision fall-backs, the review flag, the message
// role and status rules, and the JSON forms.
#include <algorithm>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "conversations/conversation_message.h"
#include "conversations/conversation_summary.h"
#include "support/schema_database.h"

namespace lumora::conversations {
namespace {

// Each test gets a new fixture object with its own database, so ids such as 'c1' or 'm1' can be
// reused between tests without clearing tables.
class ConversationRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // add_conversation() files its rows under this store id, so the store has to exist before a
    // test body runs.
    database_.exec("INSERT INTO stores (id, platform, name, created_at, updated_at) "
                   "VALUES ('1', 'jd', '店', 't', 't')");
  }

  // The customer name is built from the id ('c1' becomes 顾客c1), and last_activity also fills
  // created_at. Messages are not added here; each test inserts its own.
  void add_conversation(std::string_view id, std::string_view mode, std::string_view status,
                        std::string_view last_activity) {
    db::SqlValue params[] = {id, mode, status, last_activity};
    database_.exec("INSERT INTO conversations (id, store_id, customer_name, mode, status, "
                   "last_activity, created_at) VALUES (?1, '1', '顾客' || ?1, ?2, ?3, ?4, ?4)",
                   params);
  }

  std::vector<ConversationSummary> load() {
    auto conversations = load_conversation_summaries(database_.connection());
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is reported
    // here and an empty list returned. Callers check the size before indexing, which stops the
    // test at that point.
    EXPECT_TRUE(conversations) << conversations.error();
    return conversations.value_or(std::vector<ConversationSummary>{});
  }

  testing::SchemaDatabase database_;
};

TEST_F(ConversationRows, FallsBackToNewestDraftAndOutboundMessages) {
  add_conversation("c1", "SEMI_AUTO", "WAITING", "2025-01-01T00:00:00.000Z");
  // Inserted out of created_at order: "newest" is the one inserted last.
  database_.exec(R"sql(
    UPDATE conversations SET decision_source = '' WHERE id = 'c1';
    INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
    VALUES ('m1', 'c1', 'OUTBOUND', 'AI', '旧草稿', 'DRAFT', 'AI:old', 0.5, '2025-01-01T00:00:02.000Z'),
           ('m2', 'c1', 'OUTBOUND', 'AI',
            '__OVREN_DRAFT_OPTIONS_V1__:{"options":["您好"," 在的 ",""],"selected":"您好"}',
            'DRAFT', 'AI:model', 1, '2025-01-01T00:00:01.000Z'),
           ('m3', 'c1', 'INBOUND', '顾客', '在吗', 'RECEIVED', 'PLATFORM', NULL, '2025-01-01T00:00:03.000Z');
  )sql");
  auto conversations = load();
  ASSERT_EQ(conversations.size(), 1u);
  // m2 supplies the draft although m1 has the later created_at. Its text is a marker followed by
  // JSON: "selected" becomes the draft, and the options are trimmed and blank ones dropped, so
  // three entries become two. The empty decision_source falls back to m2's source, and its integer
  // confidence 1 is shown as 1.0. The inbound m3 changes neither preview nor unread, and
  // updated_at carries the conversation's last activity.
  EXPECT_EQ(json::to_text(conversations[0]),
            R"({"id":"c1","store_id":"1","customer_name":"顾客c1","customer_ref":"","product_title":"未关联商品",)"
            R"("preview":"","mode":"SEMI_AUTO","unread":0,"review_pending":false,"draft":"您好",)"
            R"("draft_options":["您好","在的"],"confidence":1.0,"decision_source":"AI:model",)"
            R"("updated_at":"2025-01-01T00:00:00.000Z","platform_bound":false})");
}

TEST_F(ConversationRows, ConversationOwnValuesWinAndEmptyOnesShowDefaults) {
  add_conversation("own", "AUTO", "WAITING", "2025-01-02T00:00:00.000Z");
  add_conversation("bare", "AUTO", "WAITING", "2025-01-01T00:00:00.000Z");
  // 'own' has both its own values and a competing draft message, so 0.25 and RULE must win over
  // 0.9 and AI:x. 'bare' has no messages at all, which leaves nothing to fall back to but the
  // defaults.
  database_.exec(R"sql(
    UPDATE conversations SET draft = '人工草稿', confidence = 0.25, decision_source = 'RULE' WHERE id = 'own';
    UPDATE conversations SET decision_source = '' WHERE id = 'bare';
    INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
    VALUES ('m1', 'own', 'OUTBOUND', 'AI', '草稿', 'DRAFT', 'AI:x', 0.9, 't');
  )sql");
  auto conversations = load();
  ASSERT_EQ(conversations.size(), 2u);
  EXPECT_EQ(conversations[0].id, "own");  // newest activity first
  EXPECT_EQ(conversations[0].draft, "人工草稿");
  // Exact comparison works because 0.25 has an exact binary form.
  EXPECT_EQ(conversations[0].confidence, 0.25);
  EXPECT_EQ(conversations[0].decision_source, "RULE");
  EXPECT_EQ(conversations[1].draft, "");
  EXPECT_TRUE(conversations[1].draft_options.empty());
  EXPECT_EQ(conversations[1].confidence, std::nullopt);
  EXPECT_EQ(conversations[1].decision_source, "等待决策");
  // A missing confidence stays in the JSON as null; the key is not dropped.
  EXPECT_NE(json::to_text(conversations[1]).find(R"("confidence":null)"), std::string::npos);
}

TEST_F(ConversationRows, ReviewIsPendingOnlyForStoredHumanModeNotYetHandled) {
  struct Case {
    const char* id;
    const char* mode;
    const char* status;
    ConversationMode shown_mode;
    bool review_pending;
  };
  // Case 'd' separates two rules: the shown mode ignores letter case, so "human" becomes kHuman,
  // but the review flag needs the stored text to be exactly HUMAN. Case 'f' shows that an unknown
  // mode is read as kAuto. HUMAN_REVIEWED and HANDLED both clear the flag.
  const Case cases[] = {
      {"a", "HUMAN", "WAITING", ConversationMode::kHuman, true},
      {"b", "HUMAN", "HUMAN_REVIEWED", ConversationMode::kHuman, false},
      {"c", "HUMAN", "HANDLED", ConversationMode::kHuman, false},
      {"d", "human", "WAITING", ConversationMode::kHuman, false},
      {"e", "PAUSED", "WAITING", ConversationMode::kPaused, false},
      {"f", "whatever", "WAITING", ConversationMode::kAuto, false},
  };
  // The id doubles as last_activity, so the list, newest first, comes back in the reverse of the
  // table's order.
  for (const Case& c : cases) add_conversation(c.id, c.mode, c.status, c.id);
  auto conversations = load();
  ASSERT_EQ(conversations.size(), std::size(cases));
  for (const ConversationSummary& conversation : conversations) {
    // Rows are matched by id because of that order. The dereference relies on the table above
    // being the sole source of conversations, so the search always finds one.
    const Case& c = *std::find_if(std::begin(cases), std::end(cases),
                                  [&](const Case& k) { return conversation.id == k.id; });
    EXPECT_EQ(conversation.mode, c.shown_mode) << c.id;
    EXPECT_EQ(conversation.review_pending, c.review_pending) << c.id;
  }
}

TEST_F(ConversationRows, MessageRoleStatusAndExternalId) {
  add_conversation("c", "AUTO", "WAITING", "t");
  add_conversation("d", "AUTO", "WAITING", "t");
  // m1 and m2 have the same sender and differ in the letter case of direction, so the role must
  // come from an exact match on INBOUND before the sender counts. m1 and m2 also share created_at
  // '2', while m3, inserted last, has the earliest time.
  database_.exec(R"sql(
    INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence,
                          idempotency_key, created_at)
    VALUES ('m1', 'c', 'INBOUND', '人工客服', '你好', 'RECEIVED', 'PLATFORM', NULL, 'platform:1', '2'),
           ('m2', 'c', 'inbound', '人工客服', '收到', 'QUEUED_PLATFORM', 'MANUAL', NULL, NULL, '2'),
           ('m3', 'd', 'OUTBOUND', 'AI', '您好', 'Sent', 'AI:model', 1, NULL, '1');
  )sql");
  auto messages = load_snapshot_messages(database_.connection());
  ASSERT_TRUE(messages) << messages.error();
  // Messages of both conversations come in one list ordered by created_at: m3 first, then m1 and
  // m2. Statuses are lower-cased ('Sent' becomes "sent"). The external id is the idempotency key
  // where there is one, as for m1, and otherwise the message's own id.
  EXPECT_EQ(json::to_text(*messages),
            R"([{"id":"m3","conversation_id":"d","external_id":"m3","role":"assistant","text":"您好",)"
            R"("status":"sent","source":"AI:model","confidence":1.0,"created_at":"1"},)"
            R"({"id":"m1","conversation_id":"c","external_id":"platform:1","role":"customer","text":"你好",)"
            R"("status":"received","source":"PLATFORM","confidence":null,"created_at":"2"},)"
            R"({"id":"m2","conversation_id":"c","external_id":"m2","role":"agent","text":"收到",)"
            R"("status":"queued_platform","source":"MANUAL","confidence":null,"created_at":"2"}])");
}

TEST_F(ConversationRows, ConfidenceStoredAsTextFailsTheList) {
  add_conversation("c", "AUTO", "WAITING", "t");
  // SQLite keeps text that is not a number as text even in a numeric column, so 'high' is stored
  // as it stands and the fault appears only on reading.
  database_.exec(R"sql(
    INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, created_at)
    VALUES ('m1', 'c', 'OUTBOUND', 'AI', 'x', 'SENT', 'AI', 'high', 't');
  )sql");
  auto messages = load_snapshot_messages(database_.connection());
  ASSERT_FALSE(messages);
  // The whole load fails on one bad row; the value is not turned into null or skipped. The exact
  // wording is checked, so reordering the selected columns would change the index and break this
  // line.
  EXPECT_EQ(messages.error(), "Invalid column type Text at index: 8, name: confidence");
  // The conversation list fails as well, though the message is SENT and not a draft: the
  // confidence fall-back also reads outbound messages that have been sent.
  EXPECT_FALSE(load_conversation_summaries(database_.connection()));
}

}  // namespace
}  // namespace lumora::conversations
