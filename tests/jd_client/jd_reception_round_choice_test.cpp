// Which sessions a reception round chooses and how many messages it asks
// for, on a real database: buyers only, unread counts first and newer
// times next, five without a reminder and twenty with one, the timestamp
// catch-up (a first sight only stores the time), and the count of buyer
// messages after the seller's last reply.
#include "jd_client/jd_reception_round_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jd_client/jd_watermark.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::jd_client {
namespace {

constexpr std::string_view kAccount = "acc-jd";

// The defaults give a session that counts as a buyer; a test changes app or customer to get one
// that does not. The id differs from the reference, so a mix-up of the two would show in refs().
desktop::JdSession buyer(std::string_view ref, std::int64_t newmsg, std::int64_t timestamp, std::string_view app = "im.customer",
                bool customer = true) {
  return desktop::JdSession{.id = "sid-" + std::string(ref),
                   .customer_ref = std::string(ref),
                   .newmsg = newmsg,
                   .timestamp = timestamp,
                   .app = std::string(app),
                   .customer = customer};
}

// Only id and direction vary between the cases; text and timestamp are fixed.
desktop::JdMessage message(std::string_view id, std::string_view direction) {
  return desktop::JdMessage{.external_id = std::string(id), .direction = std::string(direction), .text = "t", .timestamp = ""};
}

// Keeps the order of the sessions, so comparing the result checks the ranking as well as the
// choice.
std::vector<std::string> refs(const std::vector<desktop::JdSession>& sessions) {
  std::vector<std::string> out;
  for (const desktop::JdSession& session : sessions) out.push_back(session.customer_ref);
  return out;
}

// The database lives through a whole test, so the times stored by one choose() call decide what
// the next one returns.
class JdSessionChoiceTest : public app::OpenedHomeTest {
 protected:
  std::vector<std::string> choose(const std::vector<desktop::JdSession>& sessions, bool pending) {
    // Emptied before each call, so catchup_ shows what the latest call added and nothing older.
    catchup_.clear();
    return refs(choose_jd_sessions(sessions, connection_, kAccount, catchup_, pending));
  }
  std::string stored_time(std::string_view ref) {
    // The dump ends each row with a newline, hence expected values such as "1000\n".
    return testing::dump_joined_rows(connection_, "SELECT value FROM meta WHERE key = ?1",
                                     {db::SqlValue(jd_session_timestamp_key(kAccount, ref))});
  }
  JdCustomerSet catchup_;
};

TEST_F(JdSessionChoiceTest, BuyersWithUnreadMessagesFirstFiveQuietTwentyWithAReminder) {
  // Seen for the first time: the times only order equal unread counts.
  const std::vector<desktop::JdSession> sessions = {
      buyer("b1", 1, 100),     buyer("b2", 3, 100), buyer("b3", 3, 200), buyer("b4", 2, 100),
      buyer("b5", 1, 300),     buyer("b6", 2, 300), buyer("b7", 5, 100), buyer("quiet", 0, 900),
      buyer("waiter", 9, 0, "im.waiter"), buyer("not-customer", 9, 0, "im.customer", false)};
  // b7 leads with 5 unread. b3 and b2 both have 3, and time 200 goes before 100; b6 precedes b4
  // the same way. The limit of five cuts off b5 and b1. The two sessions with 9 unread would come
  // first if they were buyers.
  EXPECT_EQ(choose(sessions, false), (std::vector<std::string>{"b7", "b3", "b2", "b6", "b4"}));
  // With a reminder, sessions without unread messages join too, but "quiet" stays last despite its
  // newest time, 900.
  EXPECT_EQ(choose(sessions, true),
            (std::vector<std::string>{"b7", "b3", "b2", "b6", "b4", "b5", "b1", "quiet"}));
  // The second call saw the same times as the first, so nothing was newer.
  EXPECT_TRUE(catchup_.empty());

  std::vector<desktop::JdSession> many;
  for (int index = 0; index < 25; ++index) many.push_back(buyer("m" + std::to_string(index), 0, 0));
  EXPECT_EQ(choose(many, true).size(), 20u);
  // Without a reminder, no unread count and no newer time means not chosen, even with all five
  // places free.
  EXPECT_TRUE(choose(many, false).empty());
  // The app name is compared without regard to letter case.
  EXPECT_TRUE(is_jd_buyer_session(buyer("x", 0, 0, "IM.Customer")));
}

// The steps build on each other: the first call stores 1000, which the later ones are compared
// with.
TEST_F(JdSessionChoiceTest, ANewerTimeCatchesUpAndAFirstSightOnlyStoresTheTime) {
  const desktop::JdSession first = buyer("Buyer-A ", 0, 1000);
  EXPECT_TRUE(choose({first}, false).empty());
  EXPECT_EQ(stored_time("Buyer-A "), "1000\n");
  EXPECT_TRUE(choose({first}, false).empty());  // same time: nothing

  EXPECT_EQ(choose({buyer("Buyer-A ", 0, 1001)}, false), std::vector<std::string>{"Buyer-A "});
  // The set holds the name trimmed and in lower case, while the chosen session keeps its own
  // spelling.
  EXPECT_EQ(catchup_, (JdCustomerSet{"buyer-a"}));
  // The stored time moves only after the session's messages were taken.
  EXPECT_EQ(stored_time("Buyer-A "), "1000\n");

  // A damaged value is replaced by the session's time; "+" is a sign.
  for (auto [stored, chosen] : {std::pair{"junk", false}, std::pair{"+999", true}, std::pair{"+-999", false}}) {
    SCOPED_TRACE(stored);
    // Makes sure the row exists, since the UPDATE below changes nothing without one; the raw text
    // cannot be written through an integer store.
    ASSERT_TRUE(store_meta_integer(connection_, jd_session_timestamp_key(kAccount, "b"), 0));
    testing::exec_statement(connection_, "UPDATE meta SET value = ?2 WHERE key = ?1",
                            {db::SqlValue(jd_session_timestamp_key(kAccount, "b")), db::SqlValue(stored)});
    // "+999" reads as 999, older than 1000, so the session is chosen and the stored text stays.
    // "junk" and "+-999" are no numbers and count as a first sight.
    EXPECT_EQ(!choose({buyer("b", 0, 1000)}, false).empty(), chosen);
    EXPECT_EQ(stored_time("b"), chosen ? std::string(stored) + "\n" : "1000\n");
  }
}

// Starting from the one case that holds, each later check changes a single condition. In
// buyer_last the final "dom:1" has no numeric id and is passed over, which leaves the buyer's 7 as
// the last message.
TEST_F(JdSessionChoiceTest, ReceptionCatchUpNeedsARecentReminderNoWatermarkAndTheBuyerLast) {
  const std::vector<desktop::JdMessage> buyer_last = {message("5", "OUTBOUND"), message("7", "INBOUND"),
                                             message("dom:1", "OUTBOUND")};
  const std::vector<desktop::JdMessage> seller_last = {message("7", "INBOUND"), message("8", "OUTBOUND")};
  EXPECT_TRUE(jd_reception_catchup_needed(connection_, kAccount, "b", buyer_last, true));
  EXPECT_FALSE(jd_reception_catchup_needed(connection_, kAccount, "b", buyer_last, false));
  EXPECT_FALSE(jd_reception_catchup_needed(connection_, kAccount, "b", seller_last, true));
  EXPECT_FALSE(jd_reception_catchup_needed(connection_, kAccount, "b", {}, true));
  // The mark of 1 lies below both message ids, yet it ends the catch-up: that a mark exists
  // counts, not its value.
  ASSERT_TRUE(store_meta_unsigned(connection_, jd_reception_mid_key(kAccount, "b"), 1));
  EXPECT_FALSE(jd_reception_catchup_needed(connection_, kAccount, "b", buyer_last, true));
}

TEST(JdInboundAfterLastOutbound, CountsDistinctBuyerIdsAfterTheSellersLastReply) {
  struct Case {
    std::string_view name;
    std::vector<desktop::JdMessage> messages;
    std::size_t expected;
  };
  // Without a seller reply only one message counts, however many there are. The ids 3, 4, 5 and 6
  // are four distinct messages, cut to three. " 11 " is read as 11 despite its blanks, while
  // "r-12" is no number and so does not stand as a later reply.
  const Case cases[] = {
      {"no buyer messages", {message("3", "OUTBOUND")}, 0},
      {"no seller reply", {message("3", "INBOUND"), message("4", "INBOUND")}, 1},
      {"seller last", {message("3", "INBOUND"), message("4", "OUTBOUND")}, 0},
      {"two after", {message("2", "OUTBOUND"), message("3", "INBOUND"), message("4", "INBOUND")}, 2},
      {"duplicates and at most three",
       {message("1", "OUTBOUND"), message("3", "INBOUND"), message("3", "INBOUND"), message("4", "INBOUND"),
        message("5", "INBOUND"), message("6", "INBOUND")},
       3},
      {"ids that are no numbers are passed over",
       {message("9", "OUTBOUND"), message("x-10", "INBOUND"), message(" 11 ", "INBOUND"), message("r-12", "OUTBOUND")},
       1},
      {"direction compared exactly", {message("2", "outbound"), message("3", "INBOUND")}, 1},
  };
  for (const Case& item : cases) EXPECT_EQ(count_inbound_after_last_outbound(item.messages), item.expected) << item.name;
}

}  // namespace
}  // namespace lumora::jd_client
