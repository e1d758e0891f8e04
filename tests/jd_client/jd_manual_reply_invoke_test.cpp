// The seller's manual reply to a JD buyer through the real command layer
// (lumora-invoke), into a stand-in JD client: it goes out only while the
// client shows the seller bound to the store's account; a client signed in
// as another shop, or an account never bound, gets nothing typed or sent.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ai_model_center/connection_tests_invoke.h"
#include "common/json/json.h"
#include "jd_client/jd_reception_scene.h"
#include "jd_client/jd_seller_check.h"
#include "support/db_probe.h"
#include "support/home_database.h"

namespace lumora::jd_client {
namespace {

class JdManualReplyInvoke : public JdChromiumTest {
 protected:
  void SetUp() override {
    home_.emplace(json::Value::object({{"jd.devtools_port", static_cast<std::uint64_t>(endpoint().port)}}));
    const json::Value added = home_->invoke(
        "add_store", R"({"input":{"name":"旗舰店","platform":"京东咚咚","account_label":"主账号","mode":"auto"}})");
    const json::Value* accounts = added.find("platform_accounts");
    ASSERT_TRUE(accounts != nullptr && accounts->size() == 1) << json::to_text(added);
    account_ = std::string(*accounts->as_array()[0].find("id")->string_if());
  }

  db::DbConnection database() {
    return testing::open_file(testing::home_database_path(home_->path()));
  }

  // The buyer's conversation of the store's account, the account bound to
  // `fingerprint`.
  void bind(std::string_view fingerprint) {
    db::DbConnection connection = database();
    testing::exec_statement(connection, "UPDATE platform_accounts SET verified_account_fingerprint = ?1",
                            {db::SqlValue(fingerprint)});
    testing::exec_statement(
        connection,
        "INSERT OR IGNORE INTO conversations (id, store_id, customer_name, customer_ref, product_title, mode, status, "
        "last_message, draft, decision_source, last_activity, unread_count, platform_account_id, "
        "external_conversation_id, created_at) VALUES ('conv-b9', (SELECT store_id FROM platform_accounts), "
        "'buyer9', 'buyer9', '未关联商品', 'HUMAN', 'WAITING', '在吗', '', 'JD', 't0', 1, ?1, 'reception:buyer9', "
        "'t0')",
        {db::SqlValue(account_)});
  }

  std::optional<testing::InvokeHome> home_;
  std::string account_;
};

TEST_F(JdManualReplyInvoke, AReplyGoesOutOnlyThroughTheBoundSellersClient) {
  struct Case {
    const char* name;
    std::string_view page;
    std::string bound;
    bool sent;
  };
  const Case cases[] = {
      {"another shop is signed in", "?variant=live&seller=other", fixture_seller_fingerprint(), false},
      {"the account was never bound", "?variant=live", "", false},
      {"the bound seller", "?variant=live", fixture_seller_fingerprint(), true},
  };
  const std::string request = R"({"conversationId":"conv-b9","text":"您的订单今天发出"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(open_reception(c.page));
    bind(c.bound);
    if (c.sent) {
      home_->invoke("send_manual_reply", request);
    } else {
      EXPECT_EQ(home_->invoke_error("send_manual_reply", request), std::string(kJdSellerMismatchNotSent) + "\n");
    }
    EXPECT_EQ(page_value(kJdReceptionPageFragment, "window.__sent.length"), json::Value(c.sent ? 1 : 0));
    db::DbConnection connection = database();
    EXPECT_EQ(testing::dump_joined_rows(connection, "SELECT status FROM messages WHERE direction = 'OUTBOUND'"),
              c.sent ? "SENT\n" : "");
    TearDown();
  }
}

// A manual reply longer than the client's chat editor takes fails as not
// sent, and the part the editor took is not left there for the seller's
// next Enter: the buyer gets no half reply the program says it never sent.
TEST_F(JdManualReplyInvoke, AReplyTheEditorCutsIsNotSentAndNotLeftTyped) {
  ASSERT_NO_FATAL_FAILURE(open_chat("?maxlength=6"));
  bind(chat_seller_fingerprint());
  db::DbConnection connection = database();
  testing::exec_statement(connection, "UPDATE conversations SET external_conversation_id = 's-2'", {});
  EXPECT_EQ(home_->invoke_error("send_manual_reply", R"({"conversationId":"conv-b9","text":"亲，这款今天下单今天就发货"})"),
            "平台输入框或发送按钮当前不可用，未发送\n");
  EXPECT_EQ(page_value(kJdChatPageFragment, "document.querySelector('.EditorContent').textContent"), json::Value(""));
  page_value(kJdChatPageFragment, "document.querySelector('.SendButtonGroup').click(), true");
  EXPECT_EQ(page_value(kJdChatPageFragment, "(window.__sends || []).length"), json::Value(0));
  EXPECT_EQ(testing::dump_joined_rows(connection, "SELECT status FROM messages WHERE direction = 'OUTBOUND'"), "");
}

// The seller is typing to the buyer in the client itself when a reply is
// sent from here: the client's draft is not wiped out and replaced; the
// reply fails as not sent and the draft waits for the seller's Enter.
TEST_F(JdManualReplyInvoke, AReplySentWhileTheSellerTypesInTheClientLeavesTheDraft) {
  ASSERT_NO_FATAL_FAILURE(open_chat());
  bind(chat_seller_fingerprint());
  db::DbConnection connection = database();
  testing::exec_statement(connection, "UPDATE conversations SET external_conversation_id = 's-2'", {});
  page_value(kJdChatPageFragment, "document.querySelectorAll('.alluser-item')[2].click(), "
                                  "document.querySelector('.EditorContent').textContent = '亲，我帮您查一下', true");
  EXPECT_EQ(home_->invoke_error("send_manual_reply", R"({"conversationId":"conv-b9","text":"今天发出"})"),
            "平台输入框或发送按钮当前不可用，未发送\n");
  EXPECT_EQ(page_value(kJdChatPageFragment, "document.querySelector('.EditorContent').textContent"),
            json::Value("亲，我帮您查一下"));
  EXPECT_EQ(page_value(kJdChatPageFragment, "(window.__sends || []).length"), json::Value(0));
  EXPECT_EQ(testing::dump_joined_rows(connection, "SELECT status FROM messages WHERE direction = 'OUTBOUND'"), "");
}

}  // namespace
}  // namespace lumora::jd_client
