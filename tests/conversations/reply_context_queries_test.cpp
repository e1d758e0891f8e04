// The reads made before a reply is planned: the history window cut in the
// database, the manual-reply precedent, and typed dry-run turns turned into
// history entries.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <random>

#include "common/json/codec.h"
#include "conversations/manual_reply_intents.h"
#include "conversations/reply_context_queries.h"
#include "db/row_list.h"
#include "pipeline/customer_intent.h"
#include "support/schema_database.h"

namespace lumora::conversations {
namespace {

using pipeline::HistoryTurn;

// The expected value is twice the setting, held between 12 and 24: 7 gives 14 and 11 gives 22,
// while 3 would give 6 and is raised to 12, and 40 would give 80 and is cut to 24. Zero and
// negative settings take the lower bound too.
TEST(HistoryWindow, HoldsTwiceTheSettingBetweenTwelveAndTwentyFour) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{-1, 12}, {0, 12}, {3, 12}, {6, 12}, {7, 14},
                                                         {9, 18}, {11, 22}, {12, 24}, {40, 24}};
  for (auto [setting, entries] : cases) EXPECT_EQ(history_window_size(setting), entries) << setting;
}

// Direction names match whatever their case and surrounding spaces, and both the chat role names
// and the stored names are accepted. An unknown direction or a text of nothing but white space,
// the ideographic space included, gives no turn at all.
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
    // This has to be an ASSERT: the body below dereferences the expected direction, which is empty
    // in the rows that expect no turn.
    ASSERT_EQ(turn.has_value(), c.turn_direction.has_value()) << c.direction;
    if (turn) {
      EXPECT_EQ(turn->direction, *c.turn_direction) << c.direction;
    }
  }
  // The leading space must be trimmed before the text is cut. Each 字 takes three bytes in UTF-8,
  // so the expected result is 3000 bytes from offset 1, a thousand whole characters; cutting first
  // and trimming afterwards would leave 999.
  std::string long_text = " ";
  for (int i = 0; i < 1500; ++i) long_text += "字";
  auto cut = debug_turn_to_history("user", long_text);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text, std::string(long_text.substr(1, 1000 * 3)));
}

// Works on a fresh database with two conversations in one store. Messages are written by plain
// SQL, so a test can choose any mix of direction, status, source and time.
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
    // Ids run m1, m2 and so on for the whole test, across conversations and after deletions, so
    // none comes back. The random test rebuilds the id of the row just added from this counter.
    db::SqlValue params[] = {fmt::format("m{}", ++messages_), conversation, direction, text, status, source,
                             created_at};
    database_.exec(
        "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
        "VALUES (?1, ?2, ?3, 'x', ?4, ?5, ?6, ?7)",
        params);
  }

  // Shortens each turn to the first letter of its direction and its text, so an inbound "q30"
  // reads "Iq30". A failed read is reported and gives an empty list, so a test expecting no
  // history still fails on an error.
  std::vector<std::string> history_texts(std::string_view conversation, std::int64_t setting) {
    auto history = load_recent_history(database_.connection(), conversation, setting);
    EXPECT_TRUE(history) << history.error();
    std::vector<std::string> texts;
    if (history) {
      for (const HistoryTurn& turn : *history) texts.push_back(turn.direction.substr(0, 1) + turn.text);
    }
    return texts;
  }

  // Asks about c1 only. A failed read comes back as false but is recorded as a failure first, so
  // an expected "no precedent" cannot pass because of an error.
  bool precedent(CustomerIntent intent, std::string_view title = "保温杯") {
    auto found = has_manual_reply_precedent(database_.connection(), "c1", intent, title);
    EXPECT_TRUE(found) << found.error();
    return found && *found;
  }

  testing::SchemaDatabase database_;
  int messages_ = 0;
};

// Each minute holds a question and its answer at the same time, which makes the order within a
// pair depend on insertion. The message in c2 is newer than all of them and would come last if the
// read were not limited to the conversation.
TEST_F(ConversationReads, HistoryKeepsTheNewestQualifyingTurnsOldestFirst) {
  for (int i = 1; i <= 30; ++i) {
    // Times are compared as text, so the minute is padded to two digits; without that, minute 10
    // would sort before minute 9.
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
  // A setting of 3 gives twelve entries, which is the last six pairs, minutes 25 to 30; the oldest
  // one kept is therefore the question of minute 25.
  EXPECT_EQ(history_texts("c1", 3).front(), "Iq25");
}

// A queued reply counts as said to the buyer just like a sent one, while drafts, unconfirmed,
// superseded and cancelled replies do not. The direction is matched exactly, so the lower-case row
// is left out as well.
TEST_F(ConversationReads, HistoryLeavesOutUnsentRepliesAndUnreceivedMessages) {
  const std::string_view at = "2025-01-01";
  add_message("c1", "INBOUND", "received", "RECEIVED", "PLATFORM", at);
  add_message("c1", "INBOUND", "ignored", "IGNORED", "PLATFORM", at);
  // The status doubles as the text, so a row that slips into the history names itself in the
  // failure message.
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
  // "late" is the thirteenth row counted from the end and must be the one dropped. This checks
  // that equal times are settled by insertion order when the window is cut, and not only when the
  // result is sorted.
  EXPECT_EQ(window.front(), "Or0");
}

// All rows carry the same time "t", so only insertion order tells which question a reply follows.
// The steps build on one another: each block adds to the conversation left by the one before.
TEST_F(ConversationReads, PrecedentNeedsASentManualReplyAfterTheSameIntent) {
  EXPECT_FALSE(precedent(CustomerIntent::kPriceInquiry));  // empty conversation
  add_message("c1", "OUTBOUND", "先回复", "SENT", "MANUAL", "t");  // before any buyer message: never counts
  add_message("c1", "INBOUND", "这个多少钱", "RECEIVED", "PLATFORM", "t");
  // Two near misses after the price question: the right status with an automatic source, and a
  // manual source that is only queued. Neither may count.
  add_message("c1", "OUTBOUND", "pipeline", "SENT", "AUTO", "t");
  add_message("c1", "OUTBOUND", "queued", "QUEUED_PLATFORM", "MANUAL", "t");
  EXPECT_FALSE(precedent(CustomerIntent::kPriceInquiry));

  add_message("c1", "INBOUND", "物流到哪了", "RECEIVED", "PLATFORM", "t");
  add_message("c1", "OUTBOUND", "manual", "SENT", "MANUAL", "t");
  EXPECT_FALSE(precedent(CustomerIntent::kPriceInquiry));  // the reply answers the logistics question
  EXPECT_TRUE(precedent(CustomerIntent::kLogisticsInquiry));
  // The logistics precedent was just shown to exist, so only the title can turn these two answers
  // to false: the placeholder for an unlinked product, even when padded, and a blank title.
  EXPECT_FALSE(precedent(CustomerIntent::kLogisticsInquiry, " 未关联商品 "));
  EXPECT_FALSE(precedent(CustomerIntent::kLogisticsInquiry, " \u3000"));

  // The wording differs from the first price question, so the match has to come from the
  // classified intent and not from equal text.
  add_message("c1", "INBOUND", "价格多少钱", "RECEIVED", "PLATFORM", "t");
  add_message("c1", "OUTBOUND", "manual price", "SENT", "MANUAL", "t");
  EXPECT_TRUE(precedent(CustomerIntent::kPriceInquiry));
}

// The rule itself, from every row of the conversation in insertion order:
// a sent manual reply counts for the latest buyer message before it.
bool walked_precedent(db::DbConnection& connection, std::string_view conversation, CustomerIntent intent) {
  // Ordering by rowid stands for insertion order, as the rows of these tests share one time.
  auto rows = db::query_rows(connection, "SELECT direction, text, source, status FROM messages WHERE conversation_id = ?1 ORDER BY rowid",
                             {db::SqlValue(conversation)}, [](const db::Row& row) -> db::DbResult<std::array<std::string, 4>> {
                               return std::array<std::string, 4>{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1)),
                                                                 LUMORA_TRY(row.column_text(2)), LUMORA_TRY(row.column_text(3))};
                             });
  EXPECT_TRUE(rows) << rows.error();
  // Empty until the first buyer message. An empty optional equals no intent, so a reply before any
  // question cannot match.
  std::optional<CustomerIntent> held;
  bool found = false;
  for (const auto& [direction, text, source, status] : rows.value_or(std::vector<std::array<std::string, 4>>{})) {
    if (direction == "INBOUND") held = pipeline::classify_intent(text).intent;
    if (direction == "OUTBOUND" && source == "MANUAL" && status == "SENT" && held == intent) found = true;
  }
  return found;
}

// The random test draws from these. No intents are listed beside them, because the walk classifies
// the same texts itself.
constexpr std::string_view kBuyerTexts[] = {"这个多少钱", "什么时候发货", "物流到哪了", "我要退款", "在吗",
                                            "有现货吗", "质量怎么样", "随便看看", "有优惠吗", "轉人工"};

// Compares the precedent query with the plain walk over all rows. It adds a conversation in a
// second store, to show that answers do not leak between stores.
class PrecedentRecord : public ConversationReads {
 protected:
  void SetUp() override {
    ConversationReads::SetUp();
    database_.exec(R"sql(
      INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s2', 'jd', '二店', 't', 't');
      INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) VALUES ('c3', 's2', 'c', 't', 't');
    )sql");
  }

  // Every intent in every conversation: the record's answer is the walk's.
  void expect_walk_everywhere(std::string_view state) {
    // "missing" has no rows, so the walk says false for it and the query must do the same without
    // an error.
    for (std::string_view conversation : {"c1", "c2", "c3", "missing"}) {
      for (std::size_t i = 0; i < json::EnumText<CustomerIntent>::names.size(); ++i) {
        // The index is turned straight into the enum, which needs the names table to follow the
        // enumerators from zero without gaps.
        const auto intent = static_cast<CustomerIntent>(i);
        auto found = has_manual_reply_precedent(database_.connection(), conversation, intent, "保温杯");
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, walked_precedent(database_.connection(), conversation, intent))
            << state << ": " << conversation << " " << json::EnumText<CustomerIntent>::names[i];
      }
    }
  }

  // Puts "|" after every row, so one zero count reads "0|" and no rows read as an empty string.
  // Counts are cast to TEXT in the queries because only a text column is read here.
  std::string rows(std::string_view sql) {
    auto texts = db::query_rows(database_.connection(), sql, {}, db::text_column0);
    EXPECT_TRUE(texts) << texts.error();
    std::string joined;
    for (const std::string& text : texts.value_or(std::vector<std::string>{})) joined += text + "|";
    return joined;
  }

 public:
  using ConversationReads::add_message;
  // Buyer questions and their automatic answers, `count` rows.
  void add_filler(std::string_view conversation, int count) {
    // Adds two rows per step, so 400 means 200 pairs, and an odd count would be rounded up. The
    // answers come from a rule, not from the seller, so filler alone never makes a precedent.
    for (int i = 0; i < count; i += 2) {
      add_message(conversation, "INBOUND", "什么时候发货", "RECEIVED", "CUSTOMER", "t");
      add_message(conversation, "OUTBOUND", "48 小时内", "SENT", "RULE:r1", "t");
    }
  }
  void add_price_answer(std::string_view conversation, std::string_view status = "SENT") {
    add_message(conversation, "INBOUND", "这个多少钱", "RECEIVED", "CUSTOMER", "t");
    add_message(conversation, "OUTBOUND", "59 元", status, "MANUAL", "t");
  }
};

TEST_F(PrecedentRecord, AnswersAsTheWalkWhereverTheAnswerLies) {
  struct Case {
    std::string_view name;
    std::function<void(PrecedentRecord&)> build;
    // A fixed expectation next to the comparison with the walk: if both the query and the walk
    // were wrong in the same way, this would still show it.
    bool price_precedent_in_c1;
  };
  const Case cases[] = {
      {"at the start", [](auto& t) { t.add_price_answer("c1"); t.add_filler("c1", 400); }, true},
      {"in the middle", [](auto& t) { t.add_filler("c1", 200); t.add_price_answer("c1"); t.add_filler("c1", 200); }, true},
      {"at the end", [](auto& t) { t.add_filler("c1", 400); t.add_price_answer("c1"); }, true},
      {"in another conversation", [](auto& t) { t.add_filler("c1", 40); t.add_price_answer("c2"); }, false},
      {"in another store", [](auto& t) { t.add_filler("c1", 40); t.add_price_answer("c3"); }, false},
      {"not yet confirmed", [](auto& t) { t.add_filler("c1", 40); t.add_price_answer("c1", "SEND_UNCONFIRMED"); }, false},
      {"answered before a later question",
       [](auto& t) { t.add_price_answer("c1"); t.add_message("c1", "INBOUND", "物流到哪了", "RECEIVED", "CUSTOMER", "t"); },
       true},
      {"a reply before any question",
       [](auto& t) { t.add_message("c1", "OUTBOUND", "先回复", "SENT", "MANUAL", "t"); t.add_filler("c1", 4); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the rows of the previous case and opens one transaction for the hundreds of inserts,
    // which would otherwise each commit alone.
    database_.exec("BEGIN; DELETE FROM messages");
    c.build(*this);
    database_.exec("COMMIT");
    // Rows inserted by SQL are not read yet: each is read where it is asked about.
    EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT) FROM manual_reply_intents WHERE intent IS NOT NULL"), "0|");
    EXPECT_EQ(precedent(CustomerIntent::kPriceInquiry), c.price_precedent_in_c1);
    expect_walk_everywhere("not read yet");
    // Has to come after the first round of checks: it fills in every missing intent, and from then
    // on the answers for unread rows can no longer be tested in this case.
    ASSERT_TRUE(read_pending_manual_reply_intents(database_.connection()));
    EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT) FROM manual_reply_intents WHERE intent IS NULL"), "0|");
    EXPECT_EQ(precedent(CustomerIntent::kPriceInquiry), c.price_precedent_in_c1);
    expect_walk_everywhere("read at the start");
  }
}

TEST_F(PrecedentRecord, FollowsStatusChangesDeletionsAndAnotherReading) {
  add_filler("c1", 20);
  add_price_answer("c1", "SEND_UNCONFIRMED");
  add_price_answer("c2");
  // Reads the intents while the reply in c1 is still unconfirmed. The later change to SENT must
  // then count without another read, so the status has to be looked at when the question is asked.
  ASSERT_TRUE(read_pending_manual_reply_intents(database_.connection()));
  EXPECT_FALSE(precedent(CustomerIntent::kPriceInquiry));

  // The platform's receipt comes: the reply counts from now on.
  database_.exec("UPDATE messages SET status = 'SENT' WHERE conversation_id = 'c1' AND source = 'MANUAL'");
  EXPECT_TRUE(precedent(CustomerIntent::kPriceInquiry));
  expect_walk_everywhere("confirmed");

  // A reply whose send was not clicked is removed; its record goes with it.
  database_.exec("DELETE FROM messages WHERE conversation_id = 'c1' AND source = 'MANUAL'");
  EXPECT_FALSE(precedent(CustomerIntent::kPriceInquiry));
  EXPECT_EQ(rows("SELECT conversation_id FROM manual_reply_intents"), "c2|");
  database_.exec("DELETE FROM conversations WHERE id = 'c2'");
  EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT) FROM manual_reply_intents"), "0|");
  expect_walk_everywhere("deleted");

  // Intents kept under another reading are not trusted: the walk answers
  // until a start reads them all again.
  add_price_answer("c1");
  ASSERT_TRUE(read_pending_manual_reply_intents(database_.connection()));
  // Spoils both the stamp and the kept intents. If the kept ones were still used, refund would be
  // true and price false, the reverse of what is expected below.
  database_.exec("UPDATE manual_reply_intent_reading SET fingerprint = 'another reading'");
  database_.exec("UPDATE manual_reply_intents SET intent = 'refund'");
  EXPECT_TRUE(precedent(CustomerIntent::kPriceInquiry));
  EXPECT_FALSE(precedent(CustomerIntent::kRefund));
  ASSERT_TRUE(read_pending_manual_reply_intents(database_.connection()));
  // One record is left, for the reply just added to c1. The new read must replace the wrong
  // "refund" even though it is not NULL, and then store the current fingerprint.
  EXPECT_EQ(rows("SELECT intent FROM manual_reply_intents"), "price_inquiry|");
  EXPECT_EQ(rows("SELECT fingerprint FROM manual_reply_intent_reading"), pipeline::intent_reading_fingerprint() + "|");
}

TEST_F(PrecedentRecord, RandomConversationsAnswerAsTheWalk) {
  // The fixed seed gives the same conversations on every run, so a failure can be repeated.
  std::mt19937 random(20261220);
  constexpr std::string_view kConversations[] = {"c1", "c2", "c3"};
  // Repeated entries are weights: SENT comes up in two of five draws and MANUAL in two of four, so
  // about one reply in five can count as a precedent.
  constexpr std::string_view kReplyStatuses[] = {"SENT", "SENT", "QUEUED_PLATFORM", "SEND_UNCONFIRMED", "DRAFT"};
  constexpr std::string_view kReplySources[] = {"MANUAL", "MANUAL", "AUTO", "RULE:r1"};
  for (int round = 0; round < 3; ++round) {
    database_.exec("BEGIN");
    // Messages are not cleared between rounds, so later rounds run on longer conversations that
    // mix records already read with new ones.
    for (int i = 0; i < 300; ++i) {
      const std::string_view conversation = kConversations[random() % 3];
      if (random() % 2 == 0) {
        add_message(conversation, "INBOUND", kBuyerTexts[random() % std::size(kBuyerTexts)], "RECEIVED", "CUSTOMER", "t");
        continue;
      }
      const std::string_view source = kReplySources[random() % std::size(kReplySources)];
      add_message(conversation, "OUTBOUND", "回复", kReplyStatuses[random() % std::size(kReplyStatuses)], source, "t");
      // Some as the seller's reply writes them: read in its own transaction.
      if (source == "MANUAL" && random() % 2 == 0) {
        // The counter still holds the number of the row just inserted, so this must run before any
        // other message is added.
        ASSERT_TRUE(record_manual_reply_intent(database_.connection(), fmt::format("m{}", messages_)));
      }
    }
    database_.exec("COMMIT");
    expect_walk_everywhere(fmt::format("round {}, as written", round));
    // Confirms replies of any source and earlier status by plain SQL, so some manual drafts start
    // to count without being recorded again.
    database_.exec("UPDATE messages SET status = 'SENT' WHERE rowid % 7 = 0 AND direction = 'OUTBOUND'");
    // Replies leave one by one (a send that was not clicked), buyer messages
    // only with their conversation.
    database_.exec("DELETE FROM messages WHERE rowid % 11 = 0 AND direction = 'OUTBOUND'");
    // Removes a whole conversation once, then puts an empty one back under the same id, so that
    // the last round can fill it and anything left from the old one would show.
    if (round == 1) {
      database_.exec("DELETE FROM conversations WHERE id = 'c3'");
      database_.exec("INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) "
                     "VALUES ('c3', 's2', 'c', 't', 't')");
    }
    expect_walk_everywhere(fmt::format("round {}, changed", round));
    ASSERT_TRUE(read_pending_manual_reply_intents(database_.connection()));
    expect_walk_everywhere(fmt::format("round {}, read at the start", round));
  }
}

TEST_F(ConversationReads, DatabaseFailuresAreReturned) {
  database_.exec("ALTER TABLE messages RENAME TO messages_gone");
  EXPECT_FALSE(load_recent_history(database_.connection(), "c1", 3));
  // This tests the result object, not the answer inside it: a lost table must come back as an
  // error and not as "no precedent". The title is an ordinary one, since a blank or placeholder
  // title means false anyway.
  EXPECT_FALSE(has_manual_reply_precedent(database_.connection(), "c1", CustomerIntent::kPriceInquiry, "保温杯"));
}

}  // namespace
}  // namespace lumora::conversations
