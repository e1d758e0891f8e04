// The test dialog's command through the real command layer: the record's two
// JSON forms and their errors, which never reach the intake, and the
// snapshot that comes back, also for a stopped store.
#include <gtest/gtest.h>

#include <string>

#include "stores/invoked_home.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kArgumentError = "invalid args `input` for command `simulate_incoming`: ";

class SimulateIncomingInvoke : public stores::InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    exec(R"sql(
      PRAGMA foreign_keys = OFF;
      INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                          created_at, updated_at) VALUES
        ('s1', 'taobao', '茶铺', 'REAL', 'a1', 1, 'auto', 't', 't'),
        ('s-off', 'taobao', '停业', 'REAL', 'a2', 0, 'auto', 't', 't');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
        VALUES ('a1', 's1', 'taobao', '一号', 'p1', 't', 't'), ('a2', 's-off', 'taobao', '二号', 'p2', 't', 't');
      PRAGMA foreign_keys = ON;
      UPDATE settings SET default_mode = 'auto';
    )sql");
  }
};

TEST_F(SimulateIncomingInvoke, MalformedInputNeverReachesTheIntake) {
  struct Case {
    std::string arguments;
    std::string error;
  };
  const Case cases[] = {
      {R"({})", "command simulate_incoming missing required key input"},
      {R"({"input":"s1"})", R"(invalid type: string "s1", expected struct SimulateIncomingInput)"},
      {R"({"input":{"text":"x"}})", "missing field `store_id`"},
      {R"({"input":{"storeId":"s1","customerName":"a","text":"x"}})", "missing field `store_id`"},
      {R"({"input":{"store_id":"s1","customer_name":"a","text":42}})", "invalid type: integer `42`, expected a string"},
      {R"({"input":{"store_id":"s1","customer_name":"a","text":"x","account_id":[]}})",
       "invalid type: sequence, expected a string"},
      {R"({"input":[]})", "invalid length 0, expected struct SimulateIncomingInput with 9 elements"},
      {R"({"input":["s1"]})", "invalid length 2, expected struct SimulateIncomingInput with 9 elements"},
      {R"({"input":["s1",null,"a"]})", "invalid length 3, expected struct SimulateIncomingInput with 9 elements"},
      {R"({"input":["s1",null,"a","x",null,null,null,null,null,null]})",
       "invalid length 10, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(invoke_error("simulate_incoming", c.arguments), std::string(kArgumentError) + c.error);
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action LIKE 'message.%'"), "0\n");
}

TEST_F(SimulateIncomingInvoke, BothFormsReachTheIntakeAndAnswerTheSnapshot) {
  // Unknown keys are ignored whatever their value; null reads as absent.
  const json::Value answer = invoke(
      "simulate_incoming",
      R"({"input":{"store_id":"s1","customer_name":" 测试顾客 ","text":"你好","conversation_id":null,"extra":{"a":[1]}}})");
  ASSERT_TRUE(answer.find("conversations") != nullptr) << json::to_text(answer);
  ASSERT_EQ(answer.find("conversations")->as_array().size(), 1u);
  const json::Value& conversation = answer.find("conversations")->as_array()[0];
  EXPECT_EQ(conversation.find("customer_name")->string_if(), "测试顾客");
  EXPECT_EQ(answer.find("messages")->as_array().size(), 2u);

  // The array form with four elements, and with the optional tail as nulls.
  invoke("simulate_incoming", R"({"input":["s1",null,"小李","在吗"]})");
  invoke("simulate_incoming", R"({"input":["s1",null,"小张","在吗",null,null,null,null,null]})");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM conversations"), "3\n");

  // The intake's own refusals: a blank text is an error, a stopped store answers the snapshot.
  EXPECT_EQ(invoke_error("simulate_incoming", R"({"input":["s1",null,"a"," \u3000"]})"), "来信内容不能为空");
  const json::Value stopped = invoke("simulate_incoming", R"({"input":{"store_id":"s-off","customer_name":"a","text":"你好"}})");
  EXPECT_TRUE(stopped.find("stats") != nullptr);
  EXPECT_EQ(rows("SELECT entity_id || ' ' || detail_json FROM audit_events WHERE action = 'message.incoming_rejected'"),
            R"(s-off {"reason":"STORE_STOPPED"})" "\n");
}

// A suggestion waiting for the seller goes once a newer reply of the
// conversation is written: a newer suggestion takes its place, an answer
// sent to the buyer ends it. Neither the conversation's draft nor the count
// of waiting drafts may bring an answered suggestion back.
TEST_F(SimulateIncomingInvoke, ANewerReplyEndsTheSuggestionsBeforeIt) {
  const auto send = [&](std::string_view text) {
    return invoke("simulate_incoming",
                  R"({"input":{"store_id":"s1","conversation_id":"c1","customer_name":"小王","text":")" +
                      std::string(text) + R"("}})");
  };
  const auto shown = [](const json::Value& snapshot) {
    const json::Value* conversation = item_with_id(*snapshot.find("conversations"), "c1");
    return std::string(conversation->find("draft")->string_if().value_or("?")) + "|" +
           std::to_string(snapshot.find("stats")->find("pending_drafts")->int_if().value_or(-1));
  };
  send("你好");
  // A simulated conversation the inbox lists (a test one's drafts count
  // nowhere the inbox reads), waiting for the seller's choice.
  exec("UPDATE conversations SET mode = 'DRAFT_WAIT', customer_ref = 'sim-1' WHERE id = 'c1'");
  send("在吗");
  const std::string first = rows("SELECT text FROM messages WHERE conversation_id = 'c1' AND status = 'DRAFT'");
  ASSERT_NE(first, "");
  const json::Value newer = send("这个茶叶怎么泡");
  EXPECT_EQ(rows("SELECT status FROM messages WHERE conversation_id = 'c1' AND direction = 'OUTBOUND' ORDER BY rowid"),
            "SENT\nSUPERSEDED\nDRAFT\n");
  const std::string second = rows("SELECT text FROM messages WHERE conversation_id = 'c1' AND status = 'DRAFT'");
  EXPECT_EQ(shown(newer), second.substr(0, second.size() - 1) + "|1");

  exec("UPDATE conversations SET mode = 'AUTO' WHERE id = 'c1'");
  const json::Value answered = send("谢谢");
  EXPECT_EQ(rows("SELECT status FROM messages WHERE conversation_id = 'c1' AND direction = 'OUTBOUND' ORDER BY rowid"),
            "SENT\nSUPERSEDED\nSUPERSEDED\nSENT\n");
  EXPECT_EQ(shown(answered), "|0");
}

// A test reply is stored as sent without reaching anyone, so a test message
// may not join a real buyer's conversation: it would show there as an
// answer the buyer got, whether named by its id or by its platform account
// and platform conversation. Nothing of it is stored; the test's own
// conversation still takes more messages, found by either too.
TEST_F(SimulateIncomingInvoke, ATestMessageNeverJoinsAPlatformBuyersConversation) {
  exec(R"sql(
    INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, status, last_activity,
                               platform_account_id, external_conversation_id, created_at)
      VALUES ('c-real', 's1', '买家甲', 'buyer-1', 'AUTO', 'WAITING', 't', 'a1', 'ext-1', 't');
    INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
      VALUES ('m-real', 'c-real', 'INBOUND', '买家甲', '发货了吗', 'RECEIVED', 'CUSTOMER', 't');
    INSERT INTO tasks (id, tenant_id, device_id, store_id, account_id, task_type, source, created_at, updated_at)
      VALUES ('task-customer-m-real', 'local', 'local', 's1', 'a1', 'customer_message', 'platform_message', 't', 't');
  )sql");
  const std::string before = rows("SELECT COUNT(*) FROM messages") + rows("SELECT COUNT(*) FROM audit_events");
  for (std::string_view input : {R"({"input":{"store_id":"s1","conversation_id":"c-real","customer_name":"买家甲","text":"在吗"}})",
                                 R"({"input":["s1","c-real","买家甲","在吗",null,null,null,"a1","ext-1"]})",
                                 R"({"input":["s1",null,"买家甲","在吗",null,null,null,"a1","ext-1"]})",
                                 R"({"input":{"store_id":"s1","customer_name":"买家甲","text":"在吗","account_id":"a1",)"
                                 R"("external_conversation_id":"ext-1"}})"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(invoke_error("simulate_incoming", input), "测试消息不能写入平台买家的会话");
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages") + rows("SELECT COUNT(*) FROM audit_events"), before);
  EXPECT_EQ(rows("SELECT status || '|' || last_activity FROM conversations WHERE id = 'c-real'"), "WAITING|t\n");

  invoke("simulate_incoming", R"({"input":{"store_id":"s1","conversation_id":"c-test","customer_name":"小王","text":"你好"}})");
  invoke("simulate_incoming", R"({"input":{"store_id":"s1","conversation_id":"c-test","customer_name":"小王","text":"在吗"}})");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE conversation_id = 'c-test' AND direction = 'INBOUND'"), "2\n");
  const std::string bound_test =
      R"({"input":{"store_id":"s1","customer_name":"小李","text":"TEXT","account_id":"a1","external_conversation_id":"ext-2"}})";
  for (std::string_view text : {"你好", "在吗"}) {
    std::string input = bound_test;
    input.replace(input.find("TEXT"), 4, text);
    invoke("simulate_incoming", input);
  }
  EXPECT_EQ(rows("SELECT c.external_conversation_id, COUNT(*) FROM conversations c JOIN messages m ON "
                 "m.conversation_id = c.id AND m.direction = 'INBOUND' WHERE c.customer_name = '小李' GROUP BY c.id"),
            "ext-2|2\n");
}

TEST_F(SimulateIncomingInvoke, AMessageNamingAnotherStoresAccountIsRefused) {
  exec(R"sql(
    PRAGMA foreign_keys = OFF;
    INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                        created_at, updated_at) VALUES ('s2', 'taobao', '茶馆', 'REAL', 'a3', 1, 'auto', 't', 't');
    INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
      VALUES ('a3', 's2', 'taobao', '三号', 'p3', 't', 't');
    PRAGMA foreign_keys = ON;
  )sql");
  // Bound to s2's account, s1's conversation would have its replies sent
  // through the other store's session.
  const std::string before = rows("SELECT COUNT(*) FROM conversations") + rows("SELECT COUNT(*) FROM messages") +
                             rows("SELECT COUNT(*) FROM audit_events");
  for (std::string_view input :
       {R"({"input":{"store_id":"s1","customer_name":"张三","text":"在吗","account_id":"a3","external_conversation_id":"ext-9"}})",
        R"({"input":["s1",null,"张三","在吗",null,null,null,"a3","ext-9"]})",
        R"({"input":["s1","c-new","张三","在吗",null,null,null,"a3",null]})"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(invoke_error("simulate_incoming", input), "平台账号不属于所选店铺，消息未写入");
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM conversations") + rows("SELECT COUNT(*) FROM messages") +
                rows("SELECT COUNT(*) FROM audit_events"),
            before);

  // The same buyer name through each store's own account: two conversations,
  // each bound to its own store's account.
  invoke("simulate_incoming",
         R"({"input":{"store_id":"s1","customer_name":"张三","text":"在吗","account_id":"a1","external_conversation_id":"ext-9"}})");
  invoke("simulate_incoming",
         R"({"input":{"store_id":"s2","customer_name":"张三","text":"在吗","account_id":"a3","external_conversation_id":"ext-9"}})");
  EXPECT_EQ(rows("SELECT store_id || '|' || platform_account_id FROM conversations ORDER BY store_id"),
            "s1|a1\ns2|a3\n");
}

}  // namespace
}  // namespace lumora::conversations
