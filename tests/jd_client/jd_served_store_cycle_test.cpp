// A JD store served through the fixture pages of a real Chromium while both
// background jobs run as the program runs them, one after the other: the
// session cycle (whose account pass verifies the JD login through the same
// DevTools channel) and the JD watch pass. What the store and its account
// show stays put from one cycle to the next; a page that goes away shows on
// both, and its return brings the store back, whether or not the account
// reconnects by itself.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_desktop_clients.h"
#include "fakes/fake_window_shell.h"
#include "jd_client/jd_page_reads.h"
#include "jd_client/jd_reception_scene.h"
#include "jd_client/jd_watch.h"
#include "sessions/session_cycle.h"

namespace lumora::jd_client {
namespace {

class NoReader final : public AccessibilityReader {
 public:
  Result<AccessibilityRun> read(std::uint32_t) override { return fail("no accessibility interface here"); }
};

class NoPageSender final : public conversations::PageReplySender {
 public:
  Result<conversations::PageSendResult> send(const conversations::PageReplyTarget&, std::string_view) override {
    return fail("no session window here");
  }
};

class JdServedStoreCycle : public JdReceptionScene {
 protected:
  void SetUp() override {
    JdReceptionScene::SetUp();
    clients_.run_jd_client(desktop::JdClientKind::kDongdong, 4242, {"咚咚工作台 - 主账号"});
  }

  // The session cycle, its login check asking the client's channel as the
  // program's desktop clients do, then the JD pass.
  void cycle() {
    clients_.probe = probe_jd_sessions(endpoint());
    const sessions::SessionCycleSurfaces surfaces{
        .shell = shell_,
        .locks = locks_,
        .login = desktop::LoginSurfaces{.shell = &shell_, .clients = &clients_},
        .sender = sender_,
        .local_data_dir = home_.path(),
        .pause = [](std::chrono::milliseconds) {},
    };
    cycle_.run(state(), connection_, surfaces);
    after_cycle_ = shown();
    JdWatchServices services{.clients = clients_, .reader = reader_, .channel = channel()};
    watch_jd_accounts(connection_, state(), services);
  }

  std::string shown() {
    return rows("SELECT s.running, s.runtime_state, s.health_message, a.login_status, a.verification_state, "
                "a.adapter_state, a.status_message "
                "FROM stores s JOIN platform_accounts a ON a.id = s.primary_account_id");
  }

  testing::FakeDesktopClients clients_;
  shell::FakeWindowShell shell_;
  desktop::WindowLocks locks_;
  NoPageSender sender_;
  NoReader reader_;
  sessions::BackgroundSessionCycle cycle_;
  std::string after_cycle_;
};

TEST_F(JdServedStoreCycle, TheStoreAndItsAccountShowWhatTheClientShowsCycleAfterCycle) {
  const std::string served =
      "1|RUNNING_DRAFT|京东本机消息通道正在后台监听|LOGGED_IN|VERIFIED|DRAFT_READY|京东本机消息通道已连接，后台监听顾客会话\n";
  // With automatic reconnection off the account pass leaves the account
  // alone: the JD pass alone tells what the client shows.
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "reconnection on" : "reconnection off");
    exec("UPDATE platform_accounts SET auto_reconnect = " + std::string(reconnect ? "1" : "0"));
    ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
    cycle();
    EXPECT_EQ(shown(), served);
    for (int round = 0; round < 2; ++round) {
      cycle();
      EXPECT_EQ(after_cycle_, served);
      EXPECT_EQ(shown(), served);
    }

    // The client's page goes away: the store says so, and nothing claims a
    // channel that is not there.
    TearDown();
    cycle();
    EXPECT_EQ(rows("SELECT running, runtime_state, health_message FROM stores"),
              "1|BLOCKED|商家咚咚消息通道暂未就绪，已保留原店铺身份，不会降级为窗口标题身份\n");

    // It comes back: the next cycles serve the store again, and stay put.
    ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live"));
    cycle();
    cycle();
    EXPECT_EQ(after_cycle_, served);
    EXPECT_EQ(shown(), served);
    TearDown();
  }
}

TEST_F(JdServedStoreCycle, AStoreStoppedForAnotherSignedInShopKeepsSayingSo) {
  ASSERT_NO_FATAL_FAILURE(open_reception("?variant=live&seller=other"));
  const std::string blocked = "0|BLOCKED|" + std::string(kJdIdentityBlockedHealth) + "\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    cycle();
    // Nothing brings the store back while the other shop is signed in; no
    // text says the session will come back by itself.
    EXPECT_EQ(rows("SELECT running, runtime_state, health_message FROM stores"), blocked);
    EXPECT_EQ(rows("SELECT status_message FROM platform_accounts"),
              "商家咚咚当前身份与已绑定店铺不一致，已停止读取和发送；请核对后重新绑定\n");
  }
  EXPECT_EQ(sent_count(), json::Value(0));
}

}  // namespace
}  // namespace lumora::jd_client
