// Queued JD replies dispatched into the fixture pages of a real Chromium,
// with their outcomes written to a real database file: a confirmed reply
// is "SENT"; one whose buyer changed after the hand-over is left
// unconfirmed with its conversation handed to a person; and neither is
// handed to the client a second time.
#include "jd_client/jd_reply_dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "common/time_text.h"
#include "jd_client/jd_chromium.h"
#include "jd_client/jd_page_reads.h"
#include "jd_client/jd_reply_send.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::jd_client {
namespace {

// Seeds one account with two conversations, one for each fixture page: c-chat has the external id
// s-2, c-reception has reception:buyer9. Each holds one queued reply, so a single test can follow
// a confirmed and an unconfirmed send side by side.
class JdReplyDispatchPageTest : public JdChromiumTest {
 protected:
  JdReplyDispatchPageTest() {
    db_.exec(R"sql(
INSERT INTO stores (id, platform, name, running, created_at, updated_at) VALUES ('s1', '京东', '旗舰店', 1, 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a1', 's1', '京东', 'label-a1', 'profile-a1', 't0', 't0');
INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, unread_count,
                           platform_account_id, external_conversation_id, created_at)
VALUES ('c-chat', 's1', '买家二', 'AUTO', 'WAITING', 't0', 1, 'a1', 's-2', 't0'),
       ('c-reception', 's1', 'buyer9', 'AUTO', 'WAITING', 't0', 1, 'a1', 'reception:buyer9', 't0');
)sql");
    // The replies are created at the current time because a dispatch cancels those older than 120
    // seconds; a fixed date would get them cancelled before they reached a page. The named string
    // keeps the view in params valid until the insert is done.
    const std::string now = now_text();
    const db::SqlValue params[] = {std::string_view(now)};
    db_.exec(
        "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES "
        "('m-chat', 'c-chat', 'OUTBOUND', 'AI', '已为您备注', 'QUEUED_PLATFORM', 'AI', ?1), "
        "('m-reception', 'c-reception', 'OUTBOUND', 'AI', '今天发出', 'QUEUED_PLATFORM', 'AI', ?1)",
        params);
  }

  // The ids must belong together as seeded: the conversation id finds the queued reply, the
  // session id tells the sender where on the pages it goes.
  void dispatch(std::string_view conversation_id, std::string_view session_id) {
    dispatch_jd_reply(db_.connection(), "a1", conversation_id, session_id,
                      [](std::string_view session, std::string_view reply, const std::function<Status()>& before) {
                        // Passes the dispatcher's callback on to the real page send, so the
                        // attempt can be recorded before the text is handed over. The wait does
                        // nothing, which keeps the test quick.
                        return send_jd_reply(session, reply, before, endpoint(),
                                             [](std::chrono::milliseconds) {});
                      });
  }

  std::string rows(std::string_view sql) { return lumora::testing::dump_joined_rows(db_.connection(), sql); }

  lumora::testing::SchemaDatabase db_;
};

TEST_F(JdReplyDispatchPageTest, OutcomesAreRecordedAndNoReplyIsHandedOverTwice) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  // The reception page turns to another buyer right after taking the text.
  ASSERT_NO_FATAL_FAILURE(open_reception("?after=switch"));

  // The first round settles both replies. The second must find nothing left to send, which is why
  // the expected rows and events below are those of a single attempt.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    dispatch("c-chat", "s-2");
    dispatch("c-reception", "reception:buyer9");
  }

  EXPECT_EQ(rows("SELECT id, status FROM messages ORDER BY id"), "m-chat|SENT\nm-reception|SEND_UNCONFIRMED\n");
  // Only the confirmed conversation has its unread count cleared. The other keeps its 1 and moves
  // to HUMAN, so the buyer still shows as waiting for someone.
  EXPECT_EQ(rows("SELECT id, mode, status, decision_source, unread_count FROM conversations ORDER BY id"),
            "c-chat|AUTO|AI_REPLIED|等待决策|0\n"
            "c-reception|HUMAN|SEND_UNCONFIRMED|京东已点击发送但未回读到平台消息，禁止自动重试|1\n");
  EXPECT_EQ(rows("SELECT adapter_state, adapter_stage FROM platform_accounts"), "SEND_READY|jd-cdp-v1\n");
  // One start event per message over two rounds: a second attempt would add another.
  EXPECT_EQ(rows("SELECT entity_id, action FROM audit_events WHERE entity_type = 'message' ORDER BY id"),
            "m-chat|platform.reply_send_started\n"
            "m-chat|platform.reply_verified\n"
            "m-reception|platform.reply_send_started\n"
            "m-reception|platform.reply_unconfirmed\n");
  // Counted on the pages themselves, since the database rows alone could not show that a text went
  // out twice.
  EXPECT_EQ(count_jd_outbound_texts(kJdChatPageFragment, "已为您备注", endpoint()), 1u);
  EXPECT_EQ(page_value(kJdReceptionPageFragment, "window.__sent.length"), json::Value(1));
}

}  // namespace
}  // namespace lumora::jd_client
