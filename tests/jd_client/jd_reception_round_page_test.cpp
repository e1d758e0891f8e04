// Reception rounds against the JD fixture pages of a real Chromium, with a
// real database file, the real intake and the text model on a fake
// service: a buyer seen for the first time is only marked, new messages are
// taken once each and answered with one confirmed reply, queued replies
// past the age limit are cancelled before anything is sent, and a session
// the page will not open is neither read nor written.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/hashing.h"
#include "conversations/page_message_intake.h"
#include "jd_client/jd_reception_round_choice.h"
#include "jd_client/jd_reception_scene.h"
#include "jd_client/jd_watermark.h"

namespace lumora::jd_client {
namespace {

using namespace std::chrono_literals;

class JdReceptionRoundPageTest : public JdReceptionScene {
 protected:
  void run_round(bool pending = false, bool recent = false) {
    auto done = round(pending, recent);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(done->identity_mismatch);
  }
};

TEST_F(JdReceptionRoundPageTest, FirstSightMarksThenEachMessageIsTakenOnceAndAnswered) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));

  // First sight: the seller answered last, so the buyer is only marked
  // (at the newest buyer message).
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(processed(), "");
  EXPECT_EQ(watermark(), "1001\n");
  EXPECT_EQ(rows("SELECT running, runtime_state, health_message FROM stores"),
            "1|RUNNING_DRAFT|京东本机消息通道正在后台监听\n");
  EXPECT_EQ(rows("SELECT adapter_state, capabilities_json, status_message FROM platform_accounts"),
            "DRAFT_READY|[\"message_monitor\",\"message_read\",\"draft_generate\"]|"
            "京东本机消息通道已连接，后台监听顾客会话\n");

  // One new message: one intake and one reply, read back from the page.
  arrive(R"(["有货吗"])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(processed(), "有货吗\n");
  EXPECT_EQ(replies(), "SENT\n");
  EXPECT_EQ(sent_count(), json::Value(1));
  EXPECT_EQ(rows("SELECT adapter_state FROM platform_accounts"), "SEND_READY\n");

  // A burst of three: the two earlier ones are context, the newest is
  // processed; the watermark ends past the newest (the seller's reply).
  arrive(R"(["第一条", "第二条", "第三条"])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(context(), "第一条\n第二条\n");
  EXPECT_EQ(processed(), "有货吗\n第三条\n");
  EXPECT_EQ(sent_count(), json::Value(2));
  // The confirmed send made the account send-ready; the store follows.
  EXPECT_EQ(rows("SELECT running, runtime_state, health_message FROM stores"),
            "1|RUNNING_SEND|京东消息读取与发送回执已核验，后台自动接待中\n");

  // Nothing new: nothing taken, nothing sent again.
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(processed(), "有货吗\n第三条\n");
  EXPECT_EQ(sent_count(), json::Value(2));
  EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT idempotency_key) FROM messages WHERE direction = 'INBOUND'"),
            "4|4\n");
  EXPECT_EQ(replies(), "SENT\nSENT\n");
  // The watermark stands on the last buyer message taken (1007): the
  // replies sent from here (1004, 1008) answered it and move it no further.
  EXPECT_EQ(watermark(), "1007\n");
}

// The buyer writes again while the reply to the previous message is on its
// way: the reply lands after the new message in the client's numbering, yet
// it answered the earlier one, so the new message is still taken and
// answered in the next round.
TEST_F(JdReceptionRoundPageTest, AMessageWrittenWhileTheReplyIsSentIsStillTaken) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
  ASSERT_NO_FATAL_FAILURE(run_round());
  JdReceptionChannel writing = channel();
  const auto plain_send = writing.send;
  bool wrote = false;
  writing.send = [&](std::string_view session, std::string_view reply, const std::function<Status()>& before_send) {
    if (!wrote) arrive(R"(["还有别的颜色吗"])");
    wrote = true;
    return plain_send(session, reply, before_send);
  };
  const JdReceptionAccount account{.account_id = std::string(kSceneAccount),
                                   .store_id = std::string(kSceneStore),
                                   .bound_fingerprint = bound_};
  arrive(R"(["有货吗"])");
  auto first = run_jd_reception_round(connection_, state(), account, false, false, writing);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(replies(), "SENT\n");
  ASSERT_EQ(processed(), "有货吗\n");

  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(processed(), "有货吗\n还有别的颜色吗\n");
  EXPECT_EQ(replies(), "SENT\nSENT\n");
  EXPECT_EQ(sent_count(), json::Value(2));
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(sent_count(), json::Value(2));
}

// Rounds every few seconds that find nothing new write nothing the
// snapshots read: no mark, no heartbeat, no audit row, so the front end's
// poll stays unchanged while the client sits idle.
TEST_F(JdReceptionRoundPageTest, RoundsThatReadNothingNewLeaveEveryCounterStill) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
  ASSERT_NO_FATAL_FAILURE(run_round());
  arrive(R"(["有货吗"])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  ASSERT_EQ(replies(), "SENT\n");
  // The round after the confirmed send brings the store to RUNNING_SEND.
  clock_.advance(4s);
  ASSERT_NO_FATAL_FAILURE(run_round());
  ASSERT_EQ(rows("SELECT runtime_state FROM stores"), "RUNNING_SEND\n");

  const std::string_view counters = "SELECT name, revision FROM snapshot_revisions ORDER BY name";
  const std::string_view marked =
      "SELECT s.*, a.* FROM stores s JOIN platform_accounts a ON a.id = s.primary_account_id";
  const std::string before = rows(counters);
  const std::string marks = rows(marked);
  const std::string audit_rows = rows("SELECT COUNT(*) FROM audit_events");
  for (int idle = 0; idle < 6; ++idle) {
    SCOPED_TRACE(idle);
    clock_.advance(4s);
    // With a reminder window every buyer session is read again.
    ASSERT_NO_FATAL_FAILURE(run_round(/*pending=*/idle % 3 == 2, /*recent=*/idle % 3 != 0));
    EXPECT_EQ(rows(counters), before);
  }
  EXPECT_EQ(rows(marked), marks);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events"), audit_rows);
  EXPECT_EQ(sent_count(), json::Value(1));
}

TEST_F(JdReceptionRoundPageTest, RepeatedBurstsAreTakenExactlyOnce) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
  ASSERT_NO_FATAL_FAILURE(run_round());
  constexpr int kBursts = 100;
  for (int burst = 0; burst < kBursts; ++burst) {
    SCOPED_TRACE(burst);
    const std::string text = "问题" + std::to_string(burst);
    // Every burst is read by two rounds: the second finds nothing new.
    arrive("[\"" + text + "-a\", \"" + text + "-b\"]");
    ASSERT_NO_FATAL_FAILURE(run_round());
    ASSERT_NO_FATAL_FAILURE(run_round());
  }
  EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT idempotency_key), COUNT(DISTINCT text) FROM messages "
                 "WHERE direction = 'INBOUND'"),
            "200|200|200\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages m JOIN inbox_messages i ON i.external_message_id = m.idempotency_key"),
            "100\n");
  EXPECT_EQ(rows("SELECT status, COUNT(*) FROM messages WHERE direction = 'OUTBOUND' GROUP BY status"), "SENT|100\n");
  EXPECT_EQ(sent_count(), json::Value(kBursts));
}

// The seller paused the buyer's conversation: a burst of two is taken in,
// its earlier message as context, and the conversation stays paused with no
// reply planned or sent.
TEST_F(JdReceptionRoundPageTest, ABurstOnAPausedConversationPlansNoReplyAndStaysPaused) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
  ASSERT_NO_FATAL_FAILURE(run_round());
  arrive(R"(["有货吗"])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  ASSERT_EQ(replies(), "SENT\n");
  exec("UPDATE conversations SET mode = 'PAUSED', status = 'PAUSED'");

  arrive(R"(["在吗", "在吗？怎么不回复"])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(context(), "在吗\n");
  EXPECT_EQ(processed(), "有货吗\n在吗？怎么不回复\n");
  EXPECT_EQ(rows("SELECT mode, status FROM conversations"), "PAUSED|PAUSED\n");
  EXPECT_EQ(replies(), "SENT\n");
  EXPECT_EQ(sent_count(), json::Value(1));
}

TEST_F(JdReceptionRoundPageTest, QueuedRepliesPastTheAgeLimitAreCancelledBeforeTheSend) {
  struct Case {
    int age_seconds;
    std::string_view status;
    int handed_to_page;
  };
  for (const Case& item : {Case{120, "SENT", 1}, Case{121, "CANCELLED", 0}}) {
    SCOPED_TRACE(item.age_seconds);
    ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
    const std::string conversation = conversations::platform_conversation_key(kSceneAccount, "reception:buyer9");
    const std::string created = format_now_text(clock().now() - std::chrono::seconds(item.age_seconds));
    testing::exec_statement(
        connection_,
        "INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, unread_count, "
        "platform_account_id, external_conversation_id, created_at) "
        "VALUES (?1, 'store-jd', 'buyer9', 'AUTO', 'WAITING', ?2, 1, 'acc-jd', 'reception:buyer9', ?2)",
        {db::SqlValue(conversation), db::SqlValue(created)});
    testing::exec_statement(connection_,
                            "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                            "created_at) VALUES ('m-old', ?1, 'OUTBOUND', 'AI', '稍等', 'QUEUED_PLATFORM', 'AI', ?2)",
                            {db::SqlValue(conversation), db::SqlValue(created)});

    ASSERT_NO_FATAL_FAILURE(run_round());
    EXPECT_EQ(rows("SELECT status FROM messages WHERE id = 'm-old'"), std::string(item.status) + "\n");
    EXPECT_EQ(sent_count(), json::Value(item.handed_to_page));
    exec("DELETE FROM messages; DELETE FROM conversations; DELETE FROM meta WHERE key LIKE 'jd_%'");
    TearDown();
  }
}

TEST_F(JdReceptionRoundPageTest, ASessionThePageWillNotOpenIsNeitherReadNorWritten) {
  // The chat page's session manager never switches to the asked buyer.
  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=stuck"));
  bound_ = chat_seller_fingerprint();
  ASSERT_NO_FATAL_FAILURE(run_round(true, true));
  EXPECT_NE(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.jd_session_select_failed'"), "0\n");
  EXPECT_EQ(rows("SELECT DISTINCT json_extract(detail_json, '$.backgroundActivation') FROM audit_events "
                 "WHERE action = 'platform.jd_session_select_failed'"),
            "1\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM meta WHERE key LIKE 'jd_reception_mid:%'"), "0\n");
  EXPECT_EQ(page_value(kJdChatPageFragment, "document.querySelector('.EditorContent').textContent"), json::Value(""));
}

TEST_F(JdReceptionRoundPageTest, ChatSessionsAreOpenedAndReadFiveQuietTwentyWithAReminder) {
  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=many"));
  bound_ = chat_seller_fingerprint();
  const std::string_view marked = "SELECT COUNT(*) FROM meta WHERE key LIKE 'jd_reception_mid:%'";
  // Every buyer's transcript ends with the seller's reply: only marked.
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(rows(marked), "5\n");
  ASSERT_NO_FATAL_FAILURE(run_round(true, false));
  EXPECT_EQ(rows(marked), "20\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action LIKE 'platform.jd_session_select_failed'"), "0\n");
}

// Opening a session clears its unread count in the client, so a message
// the intake failed to take is only read again because the session's time
// stays ahead of the one stored for it.
TEST_F(JdReceptionRoundPageTest, AMessageTheIntakeFailedIsTakenInALaterRound) {
  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=many&unread=clears"));
  bound_ = chat_seller_fingerprint();
  // Five sessions a round: four rounds open and mark all twenty buyers.
  for (int quiet = 0; quiet < 4; ++quiet) ASSERT_NO_FATAL_FAILURE(run_round());
  ASSERT_EQ(rows("SELECT COUNT(*) FROM meta WHERE key LIKE 'jd_reception_mid:%'"), "20\n");
  page_value(kJdChatPageFragment, "window.__arrive('buyer20', ['有货吗'])");
  exec("CREATE TRIGGER intake_down BEFORE INSERT ON messages WHEN NEW.text = '有货吗' "
       "BEGIN SELECT RAISE(ABORT, 'intake down'); END");
  ASSERT_NO_FATAL_FAILURE(run_round());
  ASSERT_EQ(rows("SELECT json_extract(detail_json, '$.externalMessageId') FROM audit_events "
                 "WHERE action = 'platform.message_ingest_failed'"),
            "3001\n");

  exec("DROP TRIGGER intake_down");
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(rows("SELECT text FROM messages WHERE direction = 'INBOUND'"), "有货吗\n");
  EXPECT_EQ(rows("SELECT value FROM meta WHERE key = ?1",
                 {db::SqlValue(jd_reception_mid_key(kSceneAccount, "buyer20"))}),
            "3001\n");
}

// The client cut a buyer's message inside an emoji: the page holds half of
// it, which the debugging protocol writes as a lone surrogate escape. That
// message is read with U+FFFD in its place and answered, and what the buyer
// writes next is still taken: one such character never blinds the bridge to
// the page.
TEST_F(JdReceptionRoundPageTest, AMessageCutInsideAnEmojiIsReadAndLaterMessagesStillArrive) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
  ASSERT_NO_FATAL_FAILURE(run_round());
  page_value(kJdReceptionPageFragment, "window.__arrive(['好评\\ud83d']) > 0");
  ASSERT_NO_FATAL_FAILURE(run_round());
  arrive(R"(["😀什么时候发货"])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(processed(), "好评\uFFFD\n😀什么时候发货\n");
  EXPECT_EQ(replies(), "SENT\nSENT\n");
  EXPECT_EQ(watermark(), "1005\n");
}

TEST_F(JdReceptionRoundPageTest, ATranscriptOfAnotherBuyerIsNotTakenForTheOpenedSession) {
  // Whichever session is opened, the page goes on showing buyer1's messages.
  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=many&transcript=stale"));
  bound_ = chat_seller_fingerprint();
  ASSERT_NO_FATAL_FAILURE(run_round(true, false));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM meta WHERE key LIKE 'jd_reception_mid:%'"), "1\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM meta WHERE key = ?1",
                 {db::SqlValue(jd_reception_mid_key(kSceneAccount, "buyer1"))}),
            "1\n");
}

// The reception page turns to the buyer who wrote last while the messages
// of the buyer it showed before are still listed: each buyer's words land
// in that buyer's conversation only, once, whichever of them the page
// shows in a round.
TEST_F(JdReceptionRoundPageTest, AnotherBuyersMessagesStillListedStayThatBuyers) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
  ASSERT_NO_FATAL_FAILURE(run_round());
  arrive(R"(["有货吗"])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  ASSERT_EQ(replies(), "SENT\n");

  const auto by_buyer = [&] {
    return rows("SELECT c.external_conversation_id, m.text FROM messages m JOIN conversations c "
                "ON c.id = m.conversation_id WHERE m.direction = 'INBOUND' ORDER BY c.external_conversation_id, "
                "m.rowid");
  };
  // buyer9 writes again, then buyer10 writes and the page turns to him.
  arrive(R"(["还在吗"])");
  page_value(kJdReceptionPageFragment, R"(window.__arrive(["你好"], "buyer10"))");
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(by_buyer(), "reception:buyer10|你好\nreception:buyer9|有货吗\n");

  // buyer9 writes once more and the page is his again.
  arrive(R"(["人呢"])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(by_buyer(), "reception:buyer10|你好\nreception:buyer9|有货吗\nreception:buyer9|还在吗\n"
                        "reception:buyer9|人呢\n");
  EXPECT_EQ(replies(), "SENT\nSENT\nSENT\n");
}

// The chat page lists the buyer as "buyer9" while the reception page, open
// on the same buyer, spells the name "Buyer9": whichever page a round reads
// the buyer from, the messages land in one conversation, each once.
TEST_F(JdReceptionRoundPageTest, OneBuyerSpelledInTwoLetterCasesIsOneConversation) {
  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=many&unread=clears"));
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live&pin=Buyer9"));
  bound_ = chat_seller_fingerprint();
  // Four rounds mark every buyer of the chat page; the reception page's
  // buyer is first seen there.
  for (int quiet = 0; quiet < 4; ++quiet) ASSERT_NO_FATAL_FAILURE(run_round());

  // The buyer asks: the chat page's list shows the session unread, and
  // the reception page shows the message.
  arrive(R"(["有货吗"])");
  page_value(kJdChatPageFragment, "window.__arrive('buyer9', ['有货吗'])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  // Later: the list no longer shows it unread; the reception page alone
  // shows the buyer's next question.
  page_value(kJdChatPageFragment, "window.__seen('buyer9'), true");
  arrive(R"(["今天能发吗"])");
  ASSERT_NO_FATAL_FAILURE(run_round());

  EXPECT_EQ(rows("SELECT m.text FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                 "WHERE m.direction = 'INBOUND' AND lower(c.external_conversation_id) = 'reception:buyer9' "
                 "ORDER BY m.rowid"),
            "有货吗\n今天能发吗\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM conversations WHERE lower(external_conversation_id) = 'reception:buyer9'"),
            "1\n");
}

// A buyer whose name holds an ideographic space: the session list gives it
// as the client keeps it, the pages show it with the space as a blank.
// Whichever page a round reads the buyer from, it is the same buyer: the
// words land in one conversation, and what the buyer writes while the
// reception page shows someone else is still read from the chat page.
TEST_F(JdReceptionRoundPageTest, ABuyerNameWithWhiteSpaceInsideIsReadFromEitherPage) {
  // "小\u3000明", written into the addresses.
  const std::string name = "%E5%B0%8F%E3%80%80%E6%98%8E";
  ASSERT_NO_FATAL_FAILURE(open_chat("?variant=many&unread=clears&name=" + name));
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live&pin=" + name));
  bound_ = chat_seller_fingerprint();
  for (int quiet = 0; quiet < 4; ++quiet) ASSERT_NO_FATAL_FAILURE(run_round());

  // The buyer asks on the reception page, which shows him.
  arrive(R"(["有货吗"])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  ASSERT_EQ(replies(), "SENT\n");
  // Another buyer writes and the reception page turns to him; the buyer
  // asks again, the chat page's list shows it.
  page_value(kJdReceptionPageFragment, R"(window.__arrive(["你好"], "buyer10"))");
  page_value(kJdChatPageFragment, "window.__arrive('小\u3000明', ['今天能发吗'])");
  ASSERT_NO_FATAL_FAILURE(run_round());

  EXPECT_EQ(rows("SELECT c.external_conversation_id, m.text FROM messages m JOIN conversations c "
                 "ON c.id = m.conversation_id WHERE m.direction = 'INBOUND' AND c.external_conversation_id "
                 "LIKE 'reception:小%' ORDER BY m.rowid"),
            "reception:小\u3000明|有货吗\nreception:小\u3000明|今天能发吗\n");
}

// The client's native send answers false yet sends the text: the reply in
// the buyer's transcript is the reply sent, and later rounds never hand it
// over again.
TEST_F(JdReceptionRoundPageTest, AReplyTheClientRefusedYetSentGoesOutOnce) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live&frame=false"));
  ASSERT_NO_FATAL_FAILURE(run_round());
  arrive(R"(["有货吗"])");
  for (int again = 0; again < 3; ++again) ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(sent_count(), json::Value(1));
  EXPECT_EQ(replies(), "SENT\n");
}

// The native send answers false and the page turns to another buyer while
// the round still looks for the reply: whatever the page shows later, the
// reply is not handed over a second time; it waits for a person.
TEST_F(JdReceptionRoundPageTest, AReplyRefusedWhileThePageTurnsIsNotSentAgain) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live&frame=false&after=switch"));
  ASSERT_NO_FATAL_FAILURE(run_round());
  arrive(R"(["有货吗"])");
  ASSERT_NO_FATAL_FAILURE(run_round());
  ASSERT_EQ(sent_count(), json::Value(1));
  // The seller opens the buyer again: the page shows his transcript, the
  // reply in it.
  page_value(kJdReceptionPageFragment,
             "(function () { var listed = document.querySelector('.messages')['__reactFiber$rx9'].return.return"
             ".memoizedProps.store.getState().messages.newMessages;"
             " for (var i = listed.length - 1; i >= 0; i -= 1) if (listed[i].pin === 'buyer10') listed.splice(i, 1);"
             " return listed.length; })()");
  for (int again = 0; again < 3; ++again) ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(sent_count(), json::Value(1));
  EXPECT_EQ(replies(), "SEND_UNCONFIRMED\n");
}

TEST_F(JdReceptionRoundPageTest, AnotherSignedInSellerStopsTheRoundBeforeAnyWrite) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live&seller=other"));
  arrive(R"(["有货吗"])");
  auto done = round();
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->identity_mismatch);
  EXPECT_TRUE(done->observed_fingerprint_present);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM meta WHERE key LIKE 'jd_%'"), "0\n");
  EXPECT_EQ(rows("SELECT adapter_state, status_message FROM platform_accounts"), "DRAFT_READY|\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
  EXPECT_EQ(sent_count(), json::Value(0));
}

TEST_F(JdReceptionRoundPageTest, AStoreTheOperatorStoppedStaysStopped) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
  exec("UPDATE stores SET running = 0, runtime_state = 'STOPPED'; "
       "UPDATE platform_accounts SET adapter_state = 'SEND_READY', capabilities_json = '[\"message_send\"]'");
  ASSERT_NO_FATAL_FAILURE(run_round());
  EXPECT_EQ(rows("SELECT running, runtime_state, health_message, last_heartbeat = updated_at FROM stores"),
            "0|STOPPED|本机已停止店铺运行|1\n");
  EXPECT_EQ(rows("SELECT adapter_state, capabilities_json FROM platform_accounts"), "SEND_READY|[\"message_send\"]\n");
}

TEST_F(JdReceptionRoundPageTest, NoClientPageEndsTheRoundWithTheProbeError) {
  auto done = round();
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().empty());
  EXPECT_EQ(rows("SELECT adapter_state, status_message FROM platform_accounts"), "DRAFT_READY|\n");
}

}  // namespace
}  // namespace lumora::jd_client
