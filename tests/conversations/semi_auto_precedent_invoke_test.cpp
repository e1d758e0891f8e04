// The semi-automatic store through the real command layer: once the seller
// has answered a question by hand, the next question of that intent in the
// conversation is answered without waiting, another one still waits as a
// suggestion; and the seller's replies of a file from before the kept
// intents count from its next opening on.
#include <gtest/gtest.h>

#include <string>

#include "stores/invoked_home.h"

namespace lumora::conversations {
namespace {

class SemiAutoPrecedentInvoke : public stores::InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    exec(R"sql(
      PRAGMA foreign_keys = OFF;
      INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, created_at,
                          updated_at) VALUES ('s1', 'taobao', '茶铺', 'REAL', 'a1', 1, 'semi_auto', 't', 't');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
        VALUES ('a1', 's1', 'taobao', '一号', 'p1', 't', 't');
      PRAGMA foreign_keys = ON;
      INSERT INTO products (id, store_id, platform_product_id, title, price, created_at, updated_at)
        VALUES ('product-1', 's1', 'p1', '保温杯', 59, 't', 't');
      INSERT INTO conversations (id, store_id, customer_name, customer_ref, mode, status, last_message, last_activity,
                                 product_title, created_at)
        VALUES ('c1', 's1', '买家', 'ref-1', 'SEMI_AUTO', 'HANDLED', '', 't', '保温杯', 't');
    )sql");
  }

  void ask(std::string_view text) {
    invoke("simulate_incoming", R"({"input":{"store_id":"s1","conversation_id":"c1","customer_name":"买家","text":")" +
                                    std::string(text) + R"("}})");
  }
  // The status of the reply to the buyer's latest question.
  std::string last_reply_status() {
    return rows("SELECT status FROM messages WHERE conversation_id = 'c1' AND direction = 'OUTBOUND' "
                "ORDER BY rowid DESC LIMIT 1");
  }
};

TEST_F(SemiAutoPrecedentInvoke, AQuestionAnsweredByHandIsAnsweredNextTime) {
  ask("保温杯多少钱");
  EXPECT_EQ(last_reply_status(), "DRAFT\n");
  invoke("send_manual_reply", R"({"conversationId":"c1","text":"59 元一个"})");

  ask("保温杯价格是多少钱");
  EXPECT_EQ(last_reply_status(), "SENT\n");
  ask("保温杯什么时候发货");
  EXPECT_EQ(last_reply_status(), "DRAFT\n");
  EXPECT_EQ(rows("SELECT mode, status FROM conversations WHERE id = 'c1'"), "SEMI_AUTO|WAITING_REVIEW\n");
}

TEST_F(SemiAutoPrecedentInvoke, RepliesOfAnOlderFileCountFromItsNextOpening) {
  // A file as an earlier program left it: no kept intents, and the seller's
  // answer to the price already stored (earlier than the new question: a
  // manual reply stamped after a run started overrules that run's reply).
  exec(R"sql(
    DROP TRIGGER manual_reply_intent_added;
    DROP TABLE manual_reply_intents;
    DROP TABLE manual_reply_intent_reading;
    INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES
      ('m1', 'c1', 'INBOUND', '买家', '保温杯多少钱', 'RECEIVED', 'CUSTOMER', '2026-01-01T00:00:00.000Z'),
      ('m2', 'c1', 'OUTBOUND', '人工客服', '59 元一个', 'SENT', 'MANUAL', '2026-01-01T00:00:01.000Z');
  )sql");
  ask("保温杯价格是多少钱");
  EXPECT_EQ(last_reply_status(), "SENT\n");
  EXPECT_EQ(rows("SELECT message_id, intent FROM manual_reply_intents"), "m2|price_inquiry\n");
}

}  // namespace
}  // namespace lumora::conversations
