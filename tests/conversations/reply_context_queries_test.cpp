// The reads made before a reply is planned: the history window cut in the
// database, the manual-reply precedent, and typed dry-run turns turned into
// history entries.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "conversations/reply_context_queries.h"
#include "support/schema_database.h"

namespace lumora::conversations {
namespace {

using pipeline::HistoryTurn;

TEST(HistoryWindow, HoldsTwiceTheSettingBetweenTwelveAndTwentyFour) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{-1, 12}, {0, 12}, {3, 12}, {6, 12}, {7, 14},
                                                         {9, 18}, {11, 22}, {12, 24}, {40, 24}};
  for (auto [setting, entries] : cases) EXPECT_EQ(history_window_size(setting), entries) << setting;
}

TEST(DebugTurns, KnownDirectionsAndNonBlankTextsOnly) {
  struct Case {
    std::string_view direction;
    std::string_view text;
    std::optional<std::string_view> turn_direction;
  };
  const Case cases[] = {
      {" Assistant ", "好的", "OUTBOUND"}, {"AI", "好的", "OUTBOUND"},     {"outbound", "好的", "OUTBOUND"},
      {"USER", "在吗", "INBOUND"},         {"customer", "在吗", "INBOUND"}, {"inbound", "在吗", "INBOUND"},
      {"system", "在吗", std::nullopt},    {"user", " \u3000\t", std::nullopt},
  };
  for (const Case& c : cases) {
    auto turn = debug_turn_to_history(c.direction, c.text);
    ASSERT_EQ(turn.has_value(), c.turn_direction.has_value()) << c.direction;
    if (turn) {
      EXPECT_EQ(turn->direction, *c.turn_direction) << c.direction;
    }
  }
  std::string long_text = " ";
  for (int i = 0; i < 1500; ++i) long_text += "字";
  auto cut = debug_turn_to_history("user", long_text);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text, std::string(long_text.substr(1, 1000 * 3)));
}

class ConversationReads : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.exec(R"sql(
      INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'pdd', '一店', 't', 't');
      INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) VALUES
        ('c1', 's1', 'a', 't', 't'), ('c2', 's1', 'b', 't', 't');
    )sql");
  }

  void add_message(std::string_view conversation, std::string_view direction, std::string_view text,
                   std::string_view status, std::string_view source, std::string_view created_at) {
    db::SqlValue params[] = {fmt::format("m{}", ++messages_), conversation, direction, text, status, source,
                             created_at};
    database_.exec(
        "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
        "VALUES (?1, ?2, ?3, 'x', ?4, ?5, ?6, ?7)",
        params);
  }

  std::vector<std::string> history_texts(std::string_view conversation, std::int64_t setting) {
    auto history = load_recent_history(database_.connection(), conversation, setting);
    EXPECT_TRUE(history) << history.error();
    std::vector<std::string> texts;
    if (history) {
      for (const HistoryTurn& turn : *history) texts.push_back(turn.direction.substr(0, 1) + turn.text);
    }
    return texts;
  }

  bool precedent(CustomerIntent intent, std::string_view title = "保温杯") {
    auto found = has_manual_reply_precedent(database_.connection(), "c1", intent, title);
    EXPECT_TRUE(found) << found.error();
    return found && *found;
  }

  testing::SchemaDatabase database_;
  int messages_ = 0;
};

TEST_F(ConversationReads, HistoryKeepsTheNewestQualifyingTurnsOldestFirst) {
  for (int i = 1; i <= 30; ++i) {
    const std::string at = fmt::format("2025-01-01T00:{:02}:00", i);
    add_message("c1", "INBOUND", fmt::format("q{}", i), "RECEIVED", "PLATFORM", at);
    add_message("c1", "OUTBOUND", fmt::format("a{}", i), "SENT", "AUTO", at);
  }
  add_message("c2", "INBOUND", "other conversation", "RECEIVED", "PLATFORM", "2025-02-01");
  const std::pair<std::int64_t, std::size_t> windows[] = {{3, 12}, {9, 18}, {40, 24}, {-1, 12}};
  for (auto [setting, size] : windows) {
    std::vector<std::string> texts = history_texts("c1", setting);
    ASSERT_EQ(texts.size(), size) << setting;
    EXPECT_EQ(texts.back(), "Oa30") << setting;  // same time: the later row last
    EXPECT_EQ(texts[texts.size() - 2], "Iq30") << setting;
  }
  EXPECT_EQ(history_texts("c1", 3).front(), "Iq25");
}

TEST_F(ConversationReads, HistoryLeavesOutUnsentRepliesAndUnreceivedMessages) {
  const std::string_view at = "2025-01-01";
  add_message("c1", "INBOUND", "received", "RECEIVED", "PLATFORM", at);
  add_message("c1", "INBOUND", "ignored", "IGNORED", "PLATFORM", at);
  for (std::string_view status : {"DRAFT", "SEND_UNCONFIRMED", "SUPERSEDED", "CANCELLED"}) {
    add_message("c1", "OUTBOUND", status, status, "AUTO", at);
  }
  add_message("c1", "OUTBOUND", "queued", "QUEUED_PLATFORM", "AUTO", at);
  add_message("c1", "OUTBOUND", "sent", "SENT", "MANUAL", at);
  add_message("c1", "outbound", "lower case", "SENT", "MANUAL", at);
  EXPECT_EQ(history_texts("c1", 3), (std::vector<std::string>{"Ireceived", "Oqueued", "Osent"}));
  EXPECT_TRUE(history_texts("missing", 3).empty());

  add_message("c1", "INBOUND", "late", "RECEIVED", "PLATFORM", "2025-01-02");
  for (int i = 0; i < 12; ++i) add_message("c1", "OUTBOUND", fmt::format("r{}", i), "SENT", "AUTO", "2025-01-02");
  // Thirteen rows share the newest time: the twelve inserted last fill the window.
  std::vector<std::string> window = history_texts("c1", 3);
  ASSERT_EQ(window.size(), 12u);
  EXPECT_EQ(window.front(), "Or0");
}

TEST_F(ConversationReads, PrecedentNeedsASentManualReplyAfterTheSameIntent) {
  EXPECT_FALSE(precedent(CustomerIntent::kPriceInquiry));  // empty conversation
  add_message("c1", "OUTBOUND", "先回复", "SENT", "MANUAL", "t");  // before any buyer message: never counts
  add_message("c1", "INBOUND", "这个多少钱", "RECEIVED", "PLATFORM", "t");
  add_message("c1", "OUTBOUND", "pipeline", "SENT", "AUTO", "t");
  add_message("c1", "OUTBOUND", "queued", "QUEUED_PLATFORM", "MANUAL", "t");
  EXPECT_FALSE(precedent(CustomerIntent::kPriceInquiry));

  add_message("c1", "INBOUND", "物流到哪了", "RECEIVED", "PLATFORM", "t");
  add_message("c1", "OUTBOUND", "manual", "SENT", "MANUAL", "t");
  EXPECT_FALSE(precedent(CustomerIntent::kPriceInquiry));  // the reply answers the logistics question
  EXPECT_TRUE(precedent(CustomerIntent::kLogisticsInquiry));
  EXPECT_FALSE(precedent(CustomerIntent::kLogisticsInquiry, " 未关联商品 "));
  EXPECT_FALSE(precedent(CustomerIntent::kLogisticsInquiry, " \u3000"));

  add_message("c1", "INBOUND", "价格多少钱", "RECEIVED", "PLATFORM", "t");
  add_message("c1", "OUTBOUND", "manual price", "SENT", "MANUAL", "t");
  EXPECT_TRUE(precedent(CustomerIntent::kPriceInquiry));
}

TEST_F(ConversationReads, DatabaseFailuresAreReturned) {
  database_.exec("ALTER TABLE messages RENAME TO messages_gone");
  EXPECT_FALSE(load_recent_history(database_.connection(), "c1", 3));
  EXPECT_FALSE(has_manual_reply_precedent(database_.connection(), "c1", CustomerIntent::kPriceInquiry, "保温杯"));
}

}  // namespace
}  // namespace lumora::conversations
