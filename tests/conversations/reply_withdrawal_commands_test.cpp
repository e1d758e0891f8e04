// The seller's overrule through the real command layer: pausing or taking
// over a conversation, stopping a store or switching its reply mode away
// from automatic withdraws the automatic replies still waiting for the
// platform in the same command, each with an event that names why; replies
// elsewhere, replies written by hand and replies already on their way are
// left as they are. A command that fails withdraws nothing.
#include <gtest/gtest.h>

#include <string>

#include "stores/invoked_home.h"

namespace lumora::conversations {
namespace {

// Seeds two running stores on automatic reply so that the reach of each command shows in what it
// leaves alone. Store s1 has conversations c1 and c2, and s2 has c3; each holds one queued
// automatic reply, and c1 also holds one already being sent. A command on c1 must spare r2, a
// command on s1 must spare r3, and none may touch r1-sending.
class ReplyWithdrawalCommands : public stores::InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    exec(R"sql(
INSERT INTO stores (id, platform, name, running, reply_mode, primary_account_id, created_at, updated_at)
VALUES ('s1', 'meituan', '一号店', 1, 'auto', 'a1', 't', 't'), ('s2', 'meituan', '二号店', 1, 'auto', 'a2', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a1', 's1', 'meituan', '主账号', 'p-a1', 't', 't'), ('a2', 's2', 'meituan', '主账号', 'p-a2', 't', 't');
INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, unread_count, created_at)
VALUES ('c1', 's1', '顾客甲', 'AUTO', 'WAITING_PLATFORM', 't', 1, 't'),
       ('c2', 's1', '顾客乙', 'AUTO', 'WAITING_PLATFORM', 't', 1, 't'),
       ('c3', 's2', '顾客丙', 'AUTO', 'WAITING_PLATFORM', 't', 1, 't');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES
  ('r1', 'c1', 'OUTBOUND', 'AI', '在的', 'QUEUED_PLATFORM', 'AI:deepseek', '2026-03-01T10:00:00.000Z'),
  ('r1-sending', 'c1', 'OUTBOUND', 'AI', '在的呢', 'SEND_UNCONFIRMED', 'AI:deepseek', '2026-03-01T10:00:00.000Z'),
  ('r2', 'c2', 'OUTBOUND', 'AI', '有货', 'QUEUED_PLATFORM', 'RULE', '2026-03-01T10:00:00.000Z'),
  ('r3', 'c3', 'OUTBOUND', 'AI', '包邮', 'QUEUED_PLATFORM', 'RULE', '2026-03-01T10:00:00.000Z');
)sql");
  }

  // Each row comes back as its columns joined by "|" and ended by a newline, and no rows give an
  // empty string, so one comparison covers all four replies.
  std::string statuses() { return rows("SELECT id, status FROM messages ORDER BY id"); }
  // The event's entity is the withdrawn message; its conversation and reason sit in the detail
  // JSON.
  std::string withdrawals() {
    return rows(
        "SELECT entity_id, json_extract(detail_json, '$.conversationId'), json_extract(detail_json, '$.reason'), "
        "json_extract(detail_json, '$.reasonText') FROM audit_events WHERE action = 'platform.reply_withdrawn' "
        "ORDER BY id");
  }
};

TEST_F(ReplyWithdrawalCommands, EachOverruleWithdrawsTheRepliesItCoversInTheSameCommand) {
  struct Case {
    const char* name;
    std::string command;
    std::string arguments;
    // Lists all four replies, so a case fails on a reply withdrawn too many as well as on one
    // missed.
    std::string statuses;
    // Empty when the command must write no withdrawal event.
    std::string withdrawals;
    // A conversation whose every reply was withdrawn no longer waits for
    // the platform; one with a reply still awaiting its receipt does.
    std::string conversations = "c1|WAITING_PLATFORM\nc2|WAITING_PLATFORM\nc3|WAITING_PLATFORM\n";
  };
  // Stopping s1 withdraws r1 and r2: c2 has nothing left to send and falls back to WAITING, while
  // r1-sending keeps c1 at WAITING_PLATFORM. Pausing or taking over c1 gives it the status of the
  // new mode instead, whatever r1-sending still awaits.
  const Case cases[] = {
      {"paused", "set_conversation_mode", R"({"conversationId":"c1","mode":"PAUSED"})",
       "r1|WITHDRAWN\nr1-sending|SEND_UNCONFIRMED\nr2|QUEUED_PLATFORM\nr3|QUEUED_PLATFORM\n",
       "r1|c1|CONVERSATION_PAUSED|会话已暂停，待发送的自动回复已撤回\n",
       "c1|PAUSED\nc2|WAITING_PLATFORM\nc3|WAITING_PLATFORM\n"},
      {"taken over", "set_conversation_mode", R"({"conversationId":"c1","mode":"HUMAN"})",
       "r1|WITHDRAWN\nr1-sending|SEND_UNCONFIRMED\nr2|QUEUED_PLATFORM\nr3|QUEUED_PLATFORM\n",
       "r1|c1|CONVERSATION_MODE_CHANGED|会话已改为非自动接待，待发送的自动回复已撤回\n",
       "c1|HUMAN_HANDLING\nc2|WAITING_PLATFORM\nc3|WAITING_PLATFORM\n"},
      {"kept automatic", "set_conversation_mode", R"({"conversationId":"c1","mode":"AUTO"})",
       "r1|QUEUED_PLATFORM\nr1-sending|SEND_UNCONFIRMED\nr2|QUEUED_PLATFORM\nr3|QUEUED_PLATFORM\n", "",
       "c1|READY\nc2|WAITING_PLATFORM\nc3|WAITING_PLATFORM\n"},
      {"store stopped", "toggle_store", R"({"storeId":"s1"})",
       "r1|WITHDRAWN\nr1-sending|SEND_UNCONFIRMED\nr2|WITHDRAWN\nr3|QUEUED_PLATFORM\n",
       "r1|c1|STORE_STOPPED|店铺已停止接待，待发送的自动回复已撤回\n"
       "r2|c2|STORE_STOPPED|店铺已停止接待，待发送的自动回复已撤回\n",
       "c1|WAITING_PLATFORM\nc2|WAITING\nc3|WAITING_PLATFORM\n"},
      {"drafts only", "set_store_reply_mode", R"({"storeId":"s1","mode":"draft"})",
       "r1|WITHDRAWN\nr1-sending|SEND_UNCONFIRMED\nr2|WITHDRAWN\nr3|QUEUED_PLATFORM\n",
       "r1|c1|REPLY_MODE_CHANGED|店铺客服模式已改为非自动，待发送的自动回复已撤回\n"
       "r2|c2|REPLY_MODE_CHANGED|店铺客服模式已改为非自动，待发送的自动回复已撤回\n",
       "c1|WAITING_PLATFORM\nc2|WAITING\nc3|WAITING_PLATFORM\n"},
      {"still automatic", "set_store_reply_mode", R"({"storeId":"s1","mode":"auto"})",
       "r1|QUEUED_PLATFORM\nr1-sending|SEND_UNCONFIRMED\nr2|QUEUED_PLATFORM\nr3|QUEUED_PLATFORM\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so each starts from the seeded state again. Without running =
    // 1, the cases after the stopped store would run on a stopped one; without the reply mode, the
    // last case would switch from draft to auto instead of staying automatic. r1-sending needs no
    // reset because no case may change it.
    exec("UPDATE messages SET status = 'QUEUED_PLATFORM' WHERE id IN ('r1', 'r2', 'r3');"
         "UPDATE stores SET running = 1, reply_mode = 'auto';"
         "UPDATE conversations SET mode = 'AUTO', status = 'WAITING_PLATFORM'");
    // Events of earlier cases stay in the table, so their count becomes the offset of the query
    // below. Before "store stopped" it is 2, one each from "paused" and "taken over", and only the
    // two new events are read. The newline at the end of the count is harmless in SQL.
    const std::string before = rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_withdrawn'");
    const json::Value snapshot = invoke(c.command, c.arguments);
    EXPECT_EQ(statuses(), c.statuses);
    // The snapshot the command answers already shows the withdrawal.
    const json::Value* messages = snapshot.find("messages");
    ASSERT_NE(messages, nullptr);
    const json::Value* r1 = item_with_id(*messages, "r1");
    ASSERT_NE(r1, nullptr);
    // The snapshot spells statuses in lower case. The prefix cannot match r1-sending, since "|"
    // follows r1 directly.
    EXPECT_EQ(r1->find("status")->string_if(),
              c.statuses.starts_with("r1|WITHDRAWN") ? "withdrawn" : "queued_platform");
    // SQLite accepts OFFSET only after a LIMIT, and -1 means no limit.
    const std::string after = rows(
        "SELECT entity_id, json_extract(detail_json, '$.conversationId'), json_extract(detail_json, '$.reason'), "
        "json_extract(detail_json, '$.reasonText') FROM audit_events WHERE action = 'platform.reply_withdrawn' "
        "ORDER BY id LIMIT -1 OFFSET " + before);
    EXPECT_EQ(after, c.withdrawals);
    EXPECT_EQ(rows("SELECT id, status FROM conversations ORDER BY id"), c.conversations);
  }
}

TEST_F(ReplyWithdrawalCommands, AManualReplyWithdrawsTheAutomaticReplyOfItsConversation) {
  invoke("send_manual_reply", R"({"conversationId":"c1","text":"我来回答您"})");
  EXPECT_EQ(rows("SELECT status FROM messages WHERE id = 'r1'"), "WITHDRAWN\n");
  EXPECT_EQ(rows("SELECT status FROM messages WHERE id = 'r2'"), "QUEUED_PLATFORM\n");
  // Answering by hand makes c1 HANDLED, even though r1-sending was still unconfirmed when the
  // command ran.
  EXPECT_EQ(rows("SELECT id, status FROM conversations ORDER BY id"),
            "c1|HANDLED\nc2|WAITING_PLATFORM\nc3|WAITING_PLATFORM\n");
  EXPECT_EQ(withdrawals(), "r1|c1|MANUAL_REPLY|商家已人工回复，待发送的自动回复已撤回\n");
}

TEST_F(ReplyWithdrawalCommands, ACommandThatFailsWithdrawsNothing) {
  // The mode's event cannot be written: the command answers the error and
  // the withdrawal is rolled back with the mode.
  exec("CREATE TRIGGER no_mode_event BEFORE INSERT ON audit_events WHEN NEW.action = 'conversation.mode_changed' "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // RAISE(ABORT) undoes only the failing insert and leaves the transaction open, so undoing the
  // command's earlier writes is up to the command itself.
  EXPECT_EQ(invoke_error("set_conversation_mode", R"({"conversationId":"c1","mode":"PAUSED"})"), "disk full");
  EXPECT_EQ(rows("SELECT mode FROM conversations WHERE id = 'c1'"), "AUTO\n");
  EXPECT_EQ(rows("SELECT status FROM messages WHERE id = 'r1'"), "QUEUED_PLATFORM\n");
  // The trigger lets withdrawal events through, so an empty list means none outlived the failure.
  EXPECT_EQ(withdrawals(), "");
}

}  // namespace
}  // namespace lumora::conversations
