// The seller's manual reply: what is recorded for each answer of the page
// send (scripted here), a local conversation, partial platform bindings, the
// reply text's replacements and product, a failed final write after a click,
// and the command through the real command layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_snapshot.h"
#include "app/command_table.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "conversations/incoming_message.h"
#include "conversations/manual_reply.h"
#include "conversations/reply_attempt.h"
#include "db/connection.h"
#include "stores/invoked_home.h"
#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"
#include "support/snapshot_answer.h"

namespace lumora::conversations {
namespace {

// Answers every send with the scripted result and remembers what it was
// asked. `while_reaching` runs while the page is reached (before the send
// is triggered); a send that `triggers` then asks for the attempt's record
// as a real one does, runs `at_trigger`, and stops there when `stops`
// (the process ends mid-send).
class ScriptedSender final : public PageReplySender {
 public:
  explicit ScriptedSender(Result<PageSendResult> answer, bool triggers = true)
      : answer_(std::move(answer)), triggers_(triggers) {}

  Result<PageSendResult> send(const PageReplyTarget& target, std::string_view reply) override {
    calls.push_back(target.platform + "|" + target.platform_account_id + "|" + target.external_conversation_id +
                    "|" + target.customer_ref + "|" + std::string(reply));
    if (while_reaching) while_reaching();
    if (!triggers_) return answer_;
    if (Status recorded = target.before_send(); !recorded) return fail(recorded.error());
    if (at_trigger) at_trigger();
    if (stops) throw std::runtime_error("process stopped");
    return answer_;
  }

  std::vector<std::string> calls;
  std::function<void()> while_reaching;
  std::function<void()> at_trigger;
  bool stops = false;

 private:
  Result<PageSendResult> answer_;
  bool triggers_;
};

PageSendResult page_answer(bool clicked, bool verified) {
  return PageSendResult{.receipt = json::Value::object({{"verify", json::Value::object({{"verified", verified}})}}),
                        .clicked = clicked,
                        .verified = verified};
}

constexpr std::string_view kUntouched = "AUTO|WAITING|草稿|0.8|RULE|在吗|3|未关联商品\n";

class ManualReply : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'xianyu', '一号店', 't', 't');"
         "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
         "VALUES ('acc-1', 's1', 'xianyu', '主账号', 'profile-1', 't', 't');");
  }

  // A conversation waiting in AUTO mode with a draft, three unread
  // messages and the given binding (null for none).
  void add_conversation(std::string_view id, db::SqlValue account_id, db::SqlValue external_id,
                        std::string_view mode = "AUTO") {
    db::SqlValue params[] = {id, std::move(account_id), std::move(external_id), mode};
    testing::exec_statement(connection_,
                            "INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, status, "
                            "draft, confidence, decision_source, last_message, last_activity, unread_count, "
                            "platform_account_id, external_conversation_id, created_at) "
                            "VALUES (?1, 's1', '顾客', 'buyer-' || ?1, ?4, 'WAITING', '草稿', 0.8, 'RULE', '在吗', "
                            "'old', 3, ?2, ?3, 't')",
                            params);
  }

  // An automatic reply of the conversation waiting for the platform since
  // long ago: its id.
  std::string add_queued_automatic_reply(const std::string& conversation_id) {
    const std::string id = "m-auto-" + conversation_id;
    testing::exec_statement(connection_,
                            "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                            "confidence, created_at) VALUES (?1, ?2, 'OUTBOUND', 'AI', '在的', 'QUEUED_PLATFORM', "
                            "'RULE', 0.9, '2000-01-01T00:00:00.000Z')",
                            {db::SqlValue(id), db::SqlValue(conversation_id)});
    return id;
  }

  // What withholds the automatic reply `message_id`: its code, or "none".
  std::string veto_code(const std::string& message_id) {
    auto veto = read_reply_veto(connection_, message_id);
    if (!veto) return "error: " + veto.error();
    return *veto ? (*veto)->code : "none";
  }

  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  std::string conversation(std::string_view id) {
    return rows("SELECT mode, status, draft, COALESCE(CAST(confidence AS TEXT), 'NULL'), decision_source, "
                "last_message, unread_count, product_title FROM conversations WHERE id = ?1",
                {id});
  }

  std::string messages(std::string_view id) {
    return rows("SELECT direction, sender, text, status, source, CAST(confidence AS TEXT), idempotency_key IS NULL "
                "FROM messages WHERE conversation_id = ?1",
                {id});
  }

  std::string audit(std::string_view action, std::string_view id) {
    return rows("SELECT a.entity_type, a.entity_id = m.id, a.detail_json FROM audit_events a "
                "LEFT JOIN messages m ON m.conversation_id = ?2 WHERE a.action = ?1 "
                "AND json_extract(a.detail_json, '$.conversationId') = ?2",
                {action, id});
  }

  Result<app::AppSnapshot> reply(PageReplySender& sender, std::string_view id, std::string_view text) {
    return lumora::testing::app_snapshot_of(state(), send_manual_reply_through(state(), sender, id, text));
  }
};

TEST_F(ManualReply, EachPageAnswerIsRecordedAsItsOutcome) {
  struct Case {
    std::string id;
    bool bound;
    bool triggered;  // the send got as far as its trigger
    Result<PageSendResult> answer;
    std::string error;         // empty: succeeds
    std::string message;       // status of the stored reply, empty: none
    std::string conversation;  // the conversation afterwards
    std::string receipt;       // "platformReceipt" of the audit detail
  };
  const std::string sent_row = "HUMAN|HANDLED||NULL|人工发送，平台回执已核验|好的，马上发货|0|未关联商品\n";
  const std::string unconfirmed_row =
      "HUMAN|SEND_UNCONFIRMED||NULL|平台已点击发送但未取得回执，禁止自动重试|好的，马上发货|3|未关联商品\n";
  const std::vector<Case> cases = {
      // No platform behind it: handled, without claiming a receipt.
      {"local", false, false, fail("never asked"), "", "SENT",
       "HUMAN|HANDLED||NULL|人工发送，本地已记录|好的，马上发货|0|未关联商品\n", "null"},
      {"verified", true, true, page_answer(true, true), "", "SENT", sent_row, R"({"verify":{"verified":true}})"},
      // Clicked without a receipt: recorded, never retried, unread unchanged.
      {"unconfirmed", true, true, page_answer(true, false), "", "SEND_UNCONFIRMED", unconfirmed_row,
       R"({"verify":{"verified":false}})"},
      // The box could not be filled, or the send button was not there.
      {"not-filled", true, false, page_answer(false, false), std::string(kSendNotClickedText), "",
       std::string(kUntouched), ""},
      {"not-clicked", true, true, page_answer(false, false), std::string(kSendNotClickedText), "",
       std::string(kUntouched), ""},
      {"page-error", true, false, fail("平台后台会话窗口不存在"), "平台后台会话窗口不存在", "",
       std::string(kUntouched), ""},
      // Failed after the trigger: it may have arrived.
      {"error-after-trigger", true, true, fail("脚本执行超时"), "", "SEND_UNCONFIRMED", unconfirmed_row,
       R"({"error":"脚本执行超时"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    add_conversation(c.id, c.bound ? db::SqlValue("acc-1") : db::SqlValue(),
                     c.bound ? db::SqlValue("ext-" + c.id) : db::SqlValue());
    ScriptedSender sender(c.answer, c.triggered);
    std::string row_while_reaching = "not reached";
    std::string row_at_trigger = "not triggered";
    sender.while_reaching = [&] { row_while_reaching = messages(c.id); };
    sender.at_trigger = [&] { row_at_trigger = messages(c.id); };

    auto snapshot = reply(sender, c.id, "  好的，马上发货\n");
    if (c.error.empty()) {
      ASSERT_TRUE(snapshot) << snapshot.error();
      const auto listed = std::ranges::find(snapshot->conversations, c.id, &ConversationSummary::id);
      ASSERT_NE(listed, snapshot->conversations.end());
      EXPECT_EQ(listed->mode, ConversationMode::kHuman);
    } else {
      ASSERT_FALSE(snapshot);
      EXPECT_EQ(snapshot.error(), c.error);
    }
    if (c.bound) {
      EXPECT_EQ(sender.calls, std::vector<std::string>{"xianyu|acc-1|ext-" + c.id + "|buyer-" + c.id + "|好的，马上发货"});
      // Nothing shows as sent while the page is still being reached (its
      // window may be busy); the reply is on record with its start before
      // the send is triggered.
      EXPECT_EQ(row_while_reaching, "");
      EXPECT_EQ(row_at_trigger, c.triggered ? "OUTBOUND|人工客服|好的，马上发货|SEND_UNCONFIRMED|MANUAL|1.0|1\n"
                                            : "not triggered");
      // The request before the page is reached, the start at the trigger.
      EXPECT_EQ(rows("SELECT action FROM audit_events WHERE action IN ('message.manual_send_requested', "
                     "'platform.reply_send_started') AND (entity_id = ?1 OR "
                     "json_extract(detail_json, '$.conversationId') = ?1) "
                     "AND json_extract(detail_json, '$.accountId') = 'acc-1' ORDER BY id",
                     {c.id}),
                c.triggered ? "message.manual_send_requested\nplatform.reply_send_started\n"
                            : "message.manual_send_requested\n");
    } else {
      EXPECT_TRUE(sender.calls.empty());
    }
    EXPECT_EQ(messages(c.id),
              c.message.empty() ? "" : "OUTBOUND|人工客服|好的，马上发货|" + c.message + "|MANUAL|1.0|1\n");
    EXPECT_EQ(conversation(c.id), c.conversation);
    EXPECT_EQ(audit("message.manual_sent", c.id),
              c.message.empty() ? ""
                                : R"(message|1|{"characterCount":7,"conversationId":")" + c.id +
                                      R"(","deliveryStatus":")" + c.message + R"(","platformReceipt":)" + c.receipt +
                                      R"(,"replacementApplied":false})" + "\n");
  }
  EXPECT_EQ(rows("SELECT count(*) FROM messages WHERE id NOT LIKE 'message-________________________________'"),
            "0\n");
}

// What a reply answered is kept with it in the same write: the buyer's
// question just before it, however the send ended; a reply that never went
// out takes its record along.
TEST_F(ManualReply, TheIntentAReplyAnswersIsKeptWithIt) {
  struct Case {
    std::string id;
    bool bound;
    Result<PageSendResult> answer;
    std::string kept;  // the reply's status and the intent kept, empty: no reply
  };
  const std::vector<Case> cases = {
      {"local", false, fail("never asked"), "SENT|logistics_inquiry\n"},
      {"verified", true, page_answer(true, true), "SENT|logistics_inquiry\n"},
      {"unconfirmed", true, page_answer(true, false), "SEND_UNCONFIRMED|logistics_inquiry\n"},
      {"not-clicked", true, page_answer(false, false), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    add_conversation(c.id, c.bound ? db::SqlValue("acc-1") : db::SqlValue(),
                     c.bound ? db::SqlValue("ext-" + c.id) : db::SqlValue());
    testing::exec_statement(connection_,
                            "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                            "created_at) VALUES ('q-' || ?1, ?1, 'INBOUND', '顾客', '快递到哪了', 'RECEIVED', "
                            "'CUSTOMER', 't')",
                            {db::SqlValue(c.id)});
    ScriptedSender sender(c.answer);
    (void)reply(sender, c.id, "今天下午到");
    EXPECT_EQ(rows("SELECT m.status, p.intent FROM manual_reply_intents p JOIN messages m ON m.id = p.message_id "
                   "WHERE p.conversation_id = ?1",
                   {c.id}),
              c.kept);
  }
  EXPECT_EQ(rows("SELECT count(*) FROM manual_reply_intents WHERE message_id NOT IN (SELECT id FROM messages)"),
            "0\n");
}

// The seller's reply waits for the window while the cycle is about to click
// an automatic reply in the same conversation: the seller's hand wins from
// the moment the reply was sent off, not only once it is typed. A reply that
// then never went out (the command answered its error) overrules nothing:
// the automatic one is not withdrawn as if the seller had answered.
TEST_F(ManualReply, TheSellersReplyOnItsWayOverrulesAnAutomaticOne) {
  struct Case {
    std::string id;
    Result<PageSendResult> answer;
    bool triggers;
    std::string after;  // the automatic reply's veto once the command answered
  };
  const std::vector<Case> cases = {
      {"window-missing", fail("平台后台会话窗口不存在"), false, "none"},
      {"not-clicked", page_answer(false, false), true, "none"},
      {"sent", page_answer(true, true), true, "MANUAL_REPLY"},
      {"unconfirmed", page_answer(true, false), true, "MANUAL_REPLY"},
  };
  exec("UPDATE stores SET running = 1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    add_conversation(c.id, "acc-1", "ext-" + c.id);
    const std::string automatic = add_queued_automatic_reply(c.id);
    ASSERT_EQ(veto_code(automatic), "none");
    ScriptedSender sender(c.answer, c.triggers);
    std::string while_reaching;
    sender.while_reaching = [&] { while_reaching = veto_code(automatic); };
    (void)reply(sender, c.id, "好的");
    EXPECT_EQ(while_reaching, "MANUAL_REPLY");
    EXPECT_EQ(veto_code(automatic), c.after);
  }
}

// The buyer writes again while the page sends the seller's reply, and the
// intake stores that message before the reply's outcome is written: the
// reply does not answer it, so the conversation stays pending for the
// seller with it unread and as its last message.
TEST_F(ManualReply, ABuyerMessageTakenInDuringTheSendStaysPending) {
  const struct Case {
    std::string id;
    PageSendResult answer;
    std::string mode;
    std::string conversation;  // mode|status|unread_count|last_message|draft
  } cases[] = {
      {"verified", page_answer(true, true), "AUTO", "HUMAN|HUMAN_HANDLING|1|还有别的颜色吗|有红色和蓝色两种。"},
      {"unconfirmed", page_answer(true, false), "AUTO", "HUMAN|SEND_UNCONFIRMED|4|还有别的颜色吗|有红色和蓝色两种。"},
      {"semi", page_answer(true, true), "SEMI_AUTO", "SEMI_AUTO|WAITING_REVIEW|1|还有别的颜色吗|有红色和蓝色两种。"},
  };
  exec("UPDATE stores SET running = 1;"
       "INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send, "
       "applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES "
       "('r-colour', '颜色', 'CONTAINS', '别的颜色', '有红色和蓝色两种。', 10, 1, 0, 1, '[]', 't', 't')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    add_conversation(c.id, "acc-1", "ext-" + c.id, c.mode);
    ScriptedSender sender(c.answer);
    sender.at_trigger = [&] {
      SimulateIncomingInput input;
      input.store_id = "s1";
      input.conversation_id = c.id;
      input.customer_name = "顾客";
      input.text = "还有别的颜色吗";
      input.idempotency_key = "later-" + c.id;
      input.account_id = "acc-1";
      auto taken = process_incoming_message(state(), std::move(input), /*from_platform=*/true);
      ASSERT_TRUE(taken) << taken.error();
    };
    auto snapshot = reply(sender, c.id, "好的，马上为您发货");
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(rows("SELECT direction, text FROM messages WHERE conversation_id = ?1 AND status IN "
                   "('RECEIVED', 'SENT', 'SEND_UNCONFIRMED') ORDER BY rowid",
                   {c.id}),
              "OUTBOUND|好的，马上为您发货\nINBOUND|还有别的颜色吗\n");
    EXPECT_EQ(rows("SELECT mode, status, unread_count, last_message, draft FROM conversations WHERE id = ?1", {c.id}),
              c.conversation + "\n");
    // The suggestion made for the later question waits for the seller.
    EXPECT_EQ(rows("SELECT status, text FROM messages WHERE conversation_id = ?1 AND source LIKE 'RULE%'", {c.id}),
              "DRAFT|有红色和蓝色两种。\n");
  }
}

// The seller changes the conversation's mode (through the command, from
// another process) while the page sends their reply: that later word stays
// and is not turned into HUMAN by the reply's outcome; a pause set before
// the reply is taken over by it, as any reply takes a conversation over.
TEST_F(ManualReply, AModeTheSellerSetsDuringTheSendStays) {
  const struct Case {
    std::string id;
    std::string mode_before;
    std::string set_during;  // empty: none
    std::string conversation;  // mode|status once the reply is recorded
  } cases[] = {
      {"paused-during", "AUTO", "PAUSED", "PAUSED|HANDLED"},
      {"auto-during", "HUMAN", "AUTO", "AUTO|HANDLED"},
      {"paused-before", "PAUSED", "", "HUMAN|HANDLED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    add_conversation(c.id, "acc-1", "ext-" + c.id, c.mode_before);
    ScriptedSender sender(page_answer(true, true));
    sender.at_trigger = [&] {
      if (c.set_during.empty()) return;
      const auto changed = testing::run_process(
          {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "set_conversation_mode",
           R"({"conversationId":")" + c.id + R"(","mode":")" + c.set_during + "\"}"});
      ASSERT_EQ(changed.exit_code, 0) << changed.err;
    };
    auto snapshot = reply(sender, c.id, "稍等，我帮您查一下");
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(rows("SELECT mode, status FROM conversations WHERE id = ?1", {c.id}), c.conversation + "\n");
    EXPECT_EQ(rows("SELECT status FROM messages WHERE conversation_id = ?1", {c.id}), "SENT\n");
  }
}

// The program stops while the page sends the seller's reply: the next
// start hands the conversation to a person in words that claim no click,
// and the reply is never sent again. One that had only reached the page
// left nothing behind.
TEST_F(ManualReply, AReplyStoppedMidSendIsHandedOverAtTheNextStart) {
  add_conversation("c1", "acc-1", "ext-1");
  ScriptedSender sender(page_answer(true, true));
  sender.stops = true;
  EXPECT_THROW((void)reply(sender, "c1", "好的"), std::runtime_error);
  ASSERT_EQ(messages("c1"), "OUTBOUND|人工客服|好的|SEND_UNCONFIRMED|MANUAL|1.0|1\n");

  hand_over_sends_interrupted_before(connection_, "9999-01-01T00:00:00.000Z");
  EXPECT_EQ(messages("c1"), "OUTBOUND|人工客服|好的|SEND_UNCONFIRMED|MANUAL|1.0|1\n");
  EXPECT_EQ(rows("SELECT mode, status, decision_source FROM conversations WHERE id = 'c1'"),
            "HUMAN|SEND_UNCONFIRMED|" + std::string(kInterruptedSendSource) + "\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_unconfirmed'"), "1\n");

  // The automatic road's next attempt in a conversation leaves a manual
  // send alone: it may still be under way on the seller's command.
  add_conversation("c2", "acc-1", "ext-2");
  ScriptedSender running(page_answer(true, true));
  running.at_trigger = [&] {
    hand_over_interrupted_sends(connection_, kPageReplyChannel,
                                ReplyDispatchTarget{.account_id = "acc-1",
                                                    .platform = "xianyu",
                                                    .conversation_id = "c2",
                                                    .external_conversation_id = "ext-2",
                                                    .customer_ref = "buyer-c2"});
  };
  ASSERT_TRUE(reply(running, "c2", "好的"));
  EXPECT_EQ(rows("SELECT status, decision_source FROM conversations WHERE id = 'c2'"),
            "HANDLED|人工发送，平台回执已核验\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_unconfirmed'"), "1\n");

  // Stopped while the page was still reached: no row, nothing to hand over.
  add_conversation("c3", "acc-1", "ext-3");
  ScriptedSender reaching(page_answer(true, true));
  reaching.while_reaching = [] { throw std::runtime_error("process stopped"); };
  EXPECT_THROW((void)reply(reaching, "c3", "好的"), std::runtime_error);
  hand_over_sends_interrupted_before(connection_, "9999-01-01T00:00:00.000Z");
  EXPECT_EQ(messages("c3"), "");
  EXPECT_EQ(conversation("c3"), kUntouched);
}

// The program stops while the seller's reply waits for the page: its
// request is left without an outcome. At the next start a request of the
// earlier run that never reached the trigger is closed as failed, so the
// automatic reply queued before it is not withdrawn as answered by hand;
// one stopped at the trigger may have gone out and keeps overruling, and so
// does a request of the run now going (its send may still be under way).
TEST_F(ManualReply, ARequestTheLastRunLeftWithoutOutcomeOverrulesNothingAfterTheNextStart) {
  struct Case {
    std::string id;
    bool stops_at_trigger;  // else while the page is still reached
    std::string started_before;
    std::string after;  // the automatic reply's veto after the hand-over
    std::string failed; // the failed event's error, empty: none
  };
  const std::string next_start = "9999-01-01T00:00:00.000Z";
  const std::vector<Case> cases = {
      {"waiting-for-window", false, next_start, "none", std::string(kManualSendInterruptedText)},
      {"at-trigger", true, next_start, "MANUAL_REPLY", ""},
      {"this-run", false, "2000-01-01T00:00:00.000Z", "MANUAL_REPLY", ""},
  };
  exec("UPDATE stores SET running = 1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    add_conversation(c.id, "acc-1", "ext-" + c.id);
    const std::string automatic = add_queued_automatic_reply(c.id);
    ScriptedSender sender(page_answer(true, true));
    if (c.stops_at_trigger) {
      sender.stops = true;
    } else {
      sender.while_reaching = [] { throw std::runtime_error("process stopped"); };
    }
    EXPECT_THROW((void)reply(sender, c.id, "好的"), std::runtime_error);

    hand_over_sends_interrupted_before(connection_, c.started_before);
    // Twice, as at two starts: a request is closed once.
    hand_over_sends_interrupted_before(connection_, c.started_before);
    EXPECT_EQ(veto_code(automatic), c.after);
    EXPECT_EQ(rows("SELECT f.entity_type, f.entity_id, json_extract(f.detail_json, '$.accountId'), "
                   "json_extract(f.detail_json, '$.error'), "
                   "json_extract(f.detail_json, '$.messageId') = json_extract(r.detail_json, '$.messageId') "
                   "FROM audit_events f JOIN audit_events r ON r.action = 'message.manual_send_requested' "
                   "AND r.entity_id = f.entity_id WHERE f.action = 'message.manual_send_failed' "
                   "AND f.entity_id = ?1",
                   {c.id}),
              c.failed.empty() ? "" : "conversation|" + c.id + "|acc-1|" + c.failed + "|1\n");
    EXPECT_EQ(rows("SELECT status FROM messages WHERE id = ?1", {automatic}), "QUEUED_PLATFORM\n");
  }
}

TEST_F(ManualReply, PartialBindingIsRefusedBeforeAnythingIsWrittenOrSent) {
  struct Case {
    std::string id;
    db::SqlValue account_id;
    db::SqlValue external_id;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no-external", "acc-1", nullptr, std::string(kMissingExternalConversationText)},
      {"empty-external", "acc-1", "", std::string(kMissingExternalConversationText)},
      {"no-account", nullptr, "ext-2", std::string(kMissingPlatformAccountText)},
      {"account-gone", "acc-gone", "ext-3", "会话绑定的平台账号 acc-gone 不存在，未发送"},
      // Bound to an account of another store: its session is not this store's.
      {"account-of-another-store", "acc-2", "ext-4", "会话绑定的平台账号 acc-2 属于其他店铺，未发送"},
  };
  exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s2', 'xianyu', '二号店', 't', 't');"
       "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
       "VALUES ('acc-2', 's2', 'xianyu', '二号店主账号', 'profile-2', 't', 't');");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    add_conversation(c.id, c.account_id, c.external_id);
    ScriptedSender sender(page_answer(true, true));
    auto snapshot = reply(sender, c.id, "好的");
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(), c.error);
    EXPECT_TRUE(sender.calls.empty());
    EXPECT_EQ(messages(c.id), "");
    EXPECT_EQ(conversation(c.id), kUntouched);
  }
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action LIKE 'message.%'"), "0\n");
}

TEST_F(ManualReply, BlankTextAndUnknownConversationWriteNothing) {
  add_conversation("c1", nullptr, nullptr);
  ScriptedSender sender(page_answer(true, true));
  auto blank = reply(sender, "c1", " \t\u3000\n");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "回复内容不能为空");
  auto unknown = reply(sender, "nope", "好的");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "会话 nope 不存在");
  EXPECT_EQ(rows("SELECT count(*) FROM messages"), "0\n");
  EXPECT_EQ(conversation("c1"), kUntouched);
}

TEST_F(ManualReply, SentTextCarriesOutgoingReplacementsAndNamesTheProduct) {
  exec("INSERT INTO replacements (id, source, target, scope, enabled, created_at, updated_at) VALUES "
       "('r-out', '亲', '您', 'outgoing', 1, 't', 't'), ('r-in', '发货', '出库', 'incoming', 1, 't', 't'), "
       "('r-off', '今天', '明天', 'both', 0, 't', 't');"
       "INSERT INTO products (id, store_id, platform_product_id, title, enabled, created_at, updated_at) VALUES "
       "('p1', 's1', 'pp-1', '保温杯', 1, 't', 't');");
  // A stored "semi_auto" reads as SEMI_AUTO and keeps its mode.
  add_conversation("c1", "acc-1", "ext-1", "semi_auto");
  ScriptedSender sender(page_answer(true, true));
  auto snapshot = reply(sender, "c1", "\u3000亲，保温杯今天发货 ");
  ASSERT_TRUE(snapshot) << snapshot.error();

  EXPECT_EQ(sender.calls, std::vector<std::string>{"xianyu|acc-1|ext-1|buyer-c1|您，保温杯今天发货"});
  EXPECT_EQ(messages("c1"), "OUTBOUND|人工客服|您，保温杯今天发货|SENT|MANUAL|1.0|1\n");
  EXPECT_EQ(conversation("c1"), "SEMI_AUTO|HANDLED||NULL|人工发送，平台回执已核验|您，保温杯今天发货|0|保温杯\n");
  // Nine characters (27 bytes).
  EXPECT_EQ(audit("message.manual_sent", "c1"),
            "message|1|{\"characterCount\":9,\"conversationId\":\"c1\",\"deliveryStatus\":\"SENT\","
            "\"platformReceipt\":{\"verify\":{\"verified\":true}},\"replacementApplied\":true}\n");
}

TEST_F(ManualReply, FailedFinalWriteAfterAClickLeavesTheReplyUnconfirmed) {
  add_conversation("c1", "acc-1", "ext-1");
  exec("CREATE TRIGGER block_manual_audit BEFORE INSERT ON audit_events WHEN NEW.action = 'message.manual_sent' "
       "BEGIN SELECT RAISE(ABORT, 'audit blocked'); END;");
  ScriptedSender sender(page_answer(true, true));
  auto snapshot = reply(sender, "c1", "好的");
  ASSERT_FALSE(snapshot);
  // The buyer may have the reply: the seller is told not to send it again,
  // never that nothing happened.
  EXPECT_EQ(snapshot.error(), "回复已在平台页面点击发送，请勿重复发送；本机未能保存这条回复的记录（audit blocked）");
  EXPECT_EQ(sender.calls.size(), 1u);

  // The buyer has the reply: its row stays, unconfirmed, and the conversation
  // change of the rolled-back transaction is gone.
  EXPECT_EQ(messages("c1"), "OUTBOUND|人工客服|好的|SEND_UNCONFIRMED|MANUAL|1.0|1\n");
  EXPECT_EQ(conversation("c1"), kUntouched);
  EXPECT_EQ(audit("message.manual_sent", "c1"), "");
  EXPECT_EQ(audit("message.manual_send_record_failed", "c1"),
            "message|1|{\"conversationId\":\"c1\",\"deliveryStatus\":\"SEND_UNCONFIRMED\",\"error\":\"audit blocked\","
            "\"platformReceipt\":{\"verify\":{\"verified\":true}},\"platformVerified\":true}\n");
}

// Another writer holds the database past one busy wait right after the
// page took the click (a slow disk, another process on the home): the
// reply's records go in at the next try, the reply ends SENT, and the
// command answers the snapshot instead of the database's "本次操作未执行".
TEST_F(ManualReply, AClickedReplyIsRecordedOnceTheWriteLockIsFreeAgain) {
  add_conversation("c1", "acc-1", "ext-1");
  ScriptedSender sender(page_answer(true, true));
  std::jthread holder;
  sender.at_trigger = [&] {
    auto other = db::open_database(state().db_path());
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(db::execute_sql_unbound(*other, "BEGIN IMMEDIATE"));
    // Held a little longer than one busy wait of the reply's connection.
    holder = std::jthread([other = std::move(*other)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(6500));
      (void)db::execute_sql_unbound(other, "ROLLBACK");
    });
  };
  auto snapshot = reply(sender, "c1", "好的");
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(sender.calls.size(), 1u);
  EXPECT_EQ(messages("c1"), "OUTBOUND|人工客服|好的|SENT|MANUAL|1.0|1\n");
  EXPECT_EQ(conversation("c1"), "HUMAN|HANDLED||NULL|人工发送，平台回执已核验|好的|0|未关联商品\n");
  EXPECT_EQ(audit("message.manual_send_record_failed", "c1"), "");
}

// A held or suggested reply the seller answered by hand is not offered
// again: not as the conversation's draft (the composer would fill with it),
// not with its "use" button in the pane, not in the count of waiting drafts.
// A send that reached nothing leaves the suggestion as it was.
TEST_F(ManualReply, AnAnsweredSuggestionIsNoLongerOffered) {
  struct Case {
    std::string id;
    bool bound;
    Result<PageSendResult> answer;
    std::string suggestion;  // the AI draft's status afterwards
    std::string draft;       // the snapshot's draft afterwards
  };
  const std::vector<Case> cases = {
      {"local", false, fail("never asked"), "SUPERSEDED", ""},
      {"verified", true, page_answer(true, true), "SUPERSEDED", ""},
      {"unconfirmed", true, page_answer(true, false), "SUPERSEDED", ""},
      {"not-clicked", true, page_answer(false, false), "DRAFT", "草稿"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    add_conversation(c.id, c.bound ? db::SqlValue("acc-1") : db::SqlValue(),
                     c.bound ? db::SqlValue("ext-" + c.id) : db::SqlValue());
    db::SqlValue params[] = {db::SqlValue(c.id)};
    testing::exec_statement(connection_,
                            "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, "
                            "confidence, created_at) VALUES ('draft-' || ?1, ?1, 'OUTBOUND', 'AI 草稿', "
                            "'加我微信 teashop88', 'DRAFT', 'AI:openai_compatible', 0.8, 't')",
                            params);
    ScriptedSender sender(c.answer);
    (void)reply(sender, c.id, "好的，马上发货");

    EXPECT_EQ(rows("SELECT status FROM messages WHERE id = 'draft-' || ?1", {c.id}), c.suggestion + "\n");
    auto snapshot = app::build_app_snapshot(state(), connection_);
    ASSERT_TRUE(snapshot) << snapshot.error();
    const auto listed = std::ranges::find(snapshot->conversations, c.id, &ConversationSummary::id);
    ASSERT_NE(listed, snapshot->conversations.end());
    EXPECT_EQ(listed->draft, c.draft);
  }
  auto snapshot = app::build_app_snapshot(state(), connection_);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->stats.pending_drafts, 1);
}

class ManualReplyInvoke : public stores::InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'xianyu', '一号店', 't', 't');"
         "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
         "VALUES ('acc-1', 's1', 'xianyu', '主账号', 'profile-1', 't', 't');"
         "INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, unread_count, "
         "platform_account_id, external_conversation_id, created_at) VALUES "
         "('local', 's1', '顾客', 'HUMAN', 'HUMAN_HANDLING', 'old', 2, NULL, NULL, 't'), "
         "('bound', 's1', '顾客', 'AUTO', 'WAITING', 'old', 2, 'acc-1', 'ext-1', 't');");
  }
};

TEST_F(ManualReplyInvoke, ArgumentsAreReadInOrder) {
  const std::string id_error = "invalid args `conversationId` for command `send_manual_reply`: ";
  const std::string text_error = "invalid args `text` for command `send_manual_reply`: ";
  struct Case {
    std::string arguments;
    std::string error;  // exact, or the leading text when `prefix_only`
    bool prefix_only = false;
  };
  const std::vector<Case> cases = {
      {R"({"text":"好的"})", id_error + "command send_manual_reply missing required key conversationId"},
      {R"({"text":7})", id_error + "command send_manual_reply missing required key conversationId"},
      {R"({"conversationId":1,"text":"好的"})", id_error + "invalid type: ", true},
      {R"({"conversationId":"local"})", text_error + "command send_manual_reply missing required key text"},
      {R"({"conversationId":"local","text":null})", text_error + "invalid type: null", true},
      {R"({"conversationId":"local","text":"　"})", "回复内容不能为空"},
      // Zero-width spaces, joiners and direction marks show the buyer an
      // empty bubble, however they are mixed with blanks.
      {R"({"conversationId":"local","text":"\u200b\u200b"})", "回复内容不能为空"},
      {R"({"conversationId":"bound","text":" \u200d\ufeff\u3000\u2060\u200e "})", "回复内容不能为空"},
      // Hangul fillers, the Braille blank and variation selectors are drawn
      // as blanks too.
      {R"({"conversationId":"local","text":"\u3164"})", "回复内容不能为空"},
      {R"({"conversationId":"local","text":"\u2800\u2800"})", "回复内容不能为空"},
      {R"({"conversationId":"bound","text":" \u115f\u1160\uffa0\ufe0f\u034f "})", "回复内容不能为空"},
  };
  for (const Case& c : cases) {
    const std::string error = invoke_error("send_manual_reply", c.arguments);
    if (c.prefix_only) {
      EXPECT_TRUE(error.starts_with(c.error)) << c.arguments << "\n" << error;
    } else {
      EXPECT_EQ(error, c.error) << c.arguments;
    }
  }
  EXPECT_EQ(rows("SELECT count(*) FROM messages"), "0\n");
}

TEST_F(ManualReplyInvoke, LocalConversationIsHandledAndBoundOneWaitsForThePageSend) {
  const json::Value snapshot = invoke("send_manual_reply", R"({"conversationId":"local","text":"您好"})");
  const json::Value* entry = item_with_id(*snapshot.find("conversations"), "local");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->find("review_pending")->bool_if(), false);
  EXPECT_EQ(entry->find("unread")->int_if(), 0);
  EXPECT_EQ(rows("SELECT text, status, source FROM messages WHERE conversation_id = 'local'"), "您好|SENT|MANUAL\n");

  // No page send is wired into this build: refused, nothing written.
  EXPECT_EQ(invoke_error("send_manual_reply", R"({"conversationId":"bound","text":"您好"})"),
            std::string(kPageSendUnavailableText));
  EXPECT_EQ(rows("SELECT count(*) FROM messages WHERE conversation_id = 'bound'"), "0\n");
  EXPECT_EQ(rows("SELECT mode, status, unread_count FROM conversations WHERE id = 'bound'"), "AUTO|WAITING|2\n");
}

// The seller's outgoing replacement turns the whole reply into blanks: it is
// refused before the page is reached, and neither conversation changes.
TEST_F(ManualReplyInvoke, AReplyTheReplacementsLeaveBlankIsRefusedAndWritesNothing) {
  exec("INSERT INTO replacements (id, source, target, scope, enabled, created_at, updated_at) VALUES "
       "('r-wx', '加微信', ' ', 'outgoing', 1, 't', 't'), ('r-zw', '拜拜', '\u200b', 'outgoing', 1, 't', 't')");
  for (const std::string_view id : {"local", "bound"}) {
    for (const std::string_view text : {"加微信", "拜拜"}) {
      SCOPED_TRACE(std::string(id) + " " + std::string(text));
      EXPECT_EQ(invoke_error("send_manual_reply",
                             R"({"conversationId":")" + std::string(id) + R"(","text":")" + std::string(text) + "\"}"),
                std::string(kReplacedToEmptyText));
    }
  }
  EXPECT_EQ(rows("SELECT count(*) FROM messages"), "0\n");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action LIKE 'message.%'"), "0\n");
  EXPECT_EQ(rows("SELECT id, mode, status, unread_count FROM conversations ORDER BY id"),
            "bound|AUTO|WAITING|2\nlocal|HUMAN|HUMAN_HANDLING|2\n");
}

TEST(ManualReplyLane, PageSendRunsOnTheOutsideLaneAndStateCommandsOnTheShortOne) {
  const std::pair<std::string_view, command::Lane> cases[] = {
      {"send_manual_reply", command::Lane::kOutside},
      {"set_conversation_mode", command::Lane::kShort},
      {"mark_conversation_read", command::Lane::kShort},
      {"mark_conversation_reviewed", command::Lane::kShort},
  };
  for (const auto& [name, lane] : cases) {
    const auto table = app::command_table();
    const auto spec = std::ranges::find(table, name, &command::CommandEntry::name);
    ASSERT_NE(spec, table.end()) << name;
    EXPECT_EQ(command::lane_of(*spec), lane) << name;
  }
}

}  // namespace
}  // namespace lumora::conversations
