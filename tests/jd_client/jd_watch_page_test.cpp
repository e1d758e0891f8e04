// Watch passes against the JD fixture pages of a real Chromium with a real
// database file: a client signed in by another seller blocks the store
// before anything is read or sent; the bound seller's client is served,
// first marked, then each new message taken and answered; and a reminder
// window lets a buyer without a watermark have the newest message taken.
#include "jd_client/jd_watch.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_desktop_clients.h"
#include "jd_client/jd_reception_round_choice.h"
#include "jd_client/jd_reception_scene.h"

namespace lumora::jd_client {
namespace {

class NoReader final : public AccessibilityReader {
 public:
  Result<AccessibilityRun> read(std::uint32_t) override {
    ++reads;
    return fail("no accessibility interface here");
  }
  int reads = 0;
};

class JdWatchPageTest : public JdReceptionScene {
 protected:
  void pass() {
    JdWatchServices services{.clients = clients_, .reader = reader_, .channel = channel()};
    watch_jd_accounts(connection_, state(), services);
  }
  void show_client(bool reminder) {
    clients_.run_jd_client(desktop::JdClientKind::kDongdong, 4242,
                           reminder ? std::vector<std::string>{"咚咚工作台 - 主账号", "新消息提醒"}
                                    : std::vector<std::string>{"咚咚工作台 - 主账号"});
  }

  testing::FakeDesktopClients clients_;
  NoReader reader_;
};

TEST_F(JdWatchPageTest, AnotherSignedInSellerBlocksTheStoreBeforeAnythingIsReadOrSent) {
  struct Case {
    std::string_view bound;
    std::string_view bound_present;
  };
  int blocked = 0;
  for (const Case& item : {Case{"local-jd-cdp:0123456789abcdef", "1"}, Case{"  ", "0"}}) {
    SCOPED_TRACE(item.bound);
    ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live&seller=other"));
    exec("UPDATE stores SET running = 1, runtime_state = 'RUNNING_DRAFT'");
    bind_fingerprint(item.bound);
    show_client(true);
    arrive(R"(["有货吗"])");
    pass();
    pass();  // the stopped store is not watched again

    EXPECT_EQ(rows("SELECT running, runtime_state, health_message, runtime_updated_at = updated_at FROM stores"),
              "0|BLOCKED|" + std::string(kJdIdentityBlockedHealth) + "|1\n");
    EXPECT_EQ(rows("SELECT entity_type, entity_id, detail_json FROM audit_events "
                   "WHERE action = 'platform.jd_identity_blocked' ORDER BY id DESC LIMIT 1"),
              "platform_account|acc-jd|{\"boundFingerprintPresent\":" +
                  std::string(item.bound_present == "1" ? "true" : "false") +
                  ",\"observedFingerprintPresent\":true,\"reason\":\"MERCHANT_FINGERPRINT_MISMATCH\","
                  "\"sendBlocked\":true}\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.jd_identity_blocked'"),
              std::to_string(++blocked) + "\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM meta WHERE key LIKE 'jd_session%' OR key LIKE 'jd_reception%'"), "0\n");
    EXPECT_EQ(rows("SELECT adapter_state, status_message FROM platform_accounts"), "DRAFT_READY|\n");
    EXPECT_EQ(sent_count(), json::Value(0));
    EXPECT_EQ(reader_.reads, 0);
    TearDown();
  }
}

TEST_F(JdWatchPageTest, TheBoundSellersClientIsServedPassAfterPass) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
  show_client(false);
  pass();
  EXPECT_EQ(processed(), "");
  EXPECT_EQ(watermark(), "1001\n");

  arrive(R"(["有货吗"])");
  pass();
  EXPECT_EQ(processed(), "有货吗\n");
  EXPECT_EQ(replies(), "SENT\n");
  EXPECT_EQ(sent_count(), json::Value(1));

  arrive(R"(["一", "二", "三"])");
  pass();
  pass();
  EXPECT_EQ(context(), "一\n二\n");
  EXPECT_EQ(processed(), "有货吗\n三\n");
  EXPECT_EQ(replies(), "SENT\nSENT\n");
  EXPECT_EQ(sent_count(), json::Value(2));
  EXPECT_EQ(rows("SELECT running, runtime_state FROM stores"), "1|RUNNING_SEND\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action IN ('platform.jd_cdp_fallback', "
                 "'platform.jd_identity_blocked', 'platform.message_ingest_failed')"),
            "0\n");
  EXPECT_EQ(reader_.reads, 0);
}

TEST_F(JdWatchPageTest, AReminderLetsANewBuyersNewestMessageBeTaken) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
  // The buyer's message came in before the client was ever watched.
  arrive(R"(["还在吗"])");
  show_client(true);
  pass();
  EXPECT_EQ(processed(), "还在吗\n");
  EXPECT_EQ(replies(), "SENT\n");
  // The reminder did its work: the remembered sighting is gone.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM meta WHERE key = ?1", {db::SqlValue(jd_pending_notification_key(kSceneAccount))}),
            "0\n");
}

}  // namespace
}  // namespace lumora::jd_client
