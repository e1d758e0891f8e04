// The page send's plan and texts, and the answers it gives before any page
// is reached (JD accounts, no desktop program, no session window).
#include "sessions/page_reply_send.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <thread>

#include "app/application_handle.h"
#include "app/command_dispatcher.h"
#include "fakes/fake_window_shell.h"
#include "sessions/page_send_roads.h"
#include "stores/account_windows.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;

TEST(PageReplySendTest, ReceiptPlanByPlatform) {
  const std::pair<std::string_view, int> cases[] = {
      {"拼多多", 8}, {"pinduoduo", 8}, {"美团医药", 1}, {"闲鱼", 1}, {"某个新平台", 1}, {"", 1}};
  for (const auto& [platform, checks] : cases) {
    const ReceiptPollPlan plan = receipt_poll_plan(platform);
    EXPECT_EQ(plan.checks, checks) << platform;
    EXPECT_EQ(plan.interval, checks == 8 ? 450ms : 1200ms) << platform;
  }
}

TEST(PageReplySendTest, ConfirmationLabelsMatchOnlyWhole) {
  EXPECT_EQ(send_confirmation_label_pattern(),
            "^(?:发送|继续发送|确认发送|确定发送|仍然发送|仍要发送|继续|确认|确定)$");
  const std::regex pattern(send_confirmation_label_pattern());
  EXPECT_TRUE(std::regex_match(std::string("继续发送"), pattern));
  EXPECT_FALSE(std::regex_match(std::string("取消发送"), pattern));
  EXPECT_FALSE(std::regex_match(std::string("确定发送吗"), pattern));
}

// A database with a store and its account "acc-1".
void store_account(const testing::TempDir& home, db::DbConnection& db) {
  ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(home / "app.sqlite3", db));
  testing::exec(db, R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'meituan', '一店', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, status_message, created_at, updated_at)
VALUES ('acc-1', 's1', 'meituan', '主号', 'p1', '', 't', 't');
)sql");
}

TEST(PageReplySendTest, AnswersBeforeAnyPage) {
  // JD accounts go through the JD merchant client (tests/jd_client).
  conversations::PageReplyTarget target{.platform = "美团",
                                        .platform_account_id = "acc-1",
                                        .external_conversation_id = "jd-1",
                                        .customer_ref = "jd_buyer",
                                        .before_send = {}};
  auto no_desktop = sessions::send_reply_through_page(nullptr, target, "您好");
  ASSERT_FALSE(no_desktop);
  EXPECT_EQ(no_desktop.error(), conversations::kPageSendUnavailableText);

  // A stored account without its session window.
  testing::TempDir home;
  db::DbConnection db;
  ASSERT_NO_FATAL_FAILURE(store_account(home, db));
  shell::FakeWindowShell fake_shell;
  desktop::WindowLocks locks;
  const PageReplySendContext context{.shell = fake_shell, .locks = locks, .database_path = home / "app.sqlite3",
                                     .wait = [](std::chrono::milliseconds) {}};
  auto missing = send_reply_in_session_window(context, target, "您好");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kSessionWindowMissingText);

  // The desktop program's handle leads to the same database and shell.
  platform::AppPaths paths;
  paths.database_path = home / "app.sqlite3";
  app::CommandDispatcher dispatcher({}, paths, nullptr);
  app::ApplicationHandle handle(fake_shell, "main", dispatcher);
  auto through_handle = sessions::send_reply_through_page(&handle, target, "您好");
  ASSERT_FALSE(through_handle);
  EXPECT_EQ(through_handle.error(), kSessionWindowMissingText);
  EXPECT_TRUE(fake_shell.journal().empty());
}

// The window is held by other page work (the background cycle waiting on a
// slow model call): the send waits its limit, then answers that the window
// is busy, having run nothing on the page, so the seller can send again
// without a second copy going out later.
TEST(PageReplySendTest, ABusyWindowAnswersWithinItsLimitAndTouchesNothing) {
  testing::TempDir home;
  db::DbConnection db;
  ASSERT_NO_FATAL_FAILURE(store_account(home, db));
  shell::FakeWindowShell fake_shell;
  const std::string label = stores::login_window_label("acc-1");
  ASSERT_TRUE(fake_shell.create(shell::WindowOptions{.label = label, .url = "https://example.invalid/"}));
  const std::size_t journal_before = fake_shell.journal().size();
  desktop::WindowLocks locks;
  bool attempted = false;
  const conversations::PageReplyTarget target{.platform = "美团",
                                              .platform_account_id = "acc-1",
                                              .external_conversation_id = "mt-1",
                                              .customer_ref = "张三",
                                              .before_send = [&]() -> Status {
                                                attempted = true;
                                                return {};
                                              }};
  const PageReplySendContext context{.shell = fake_shell,
                                     .locks = locks,
                                     .database_path = home / "app.sqlite3",
                                     .wait = [](std::chrono::milliseconds) {},
                                     .lock_wait = 200ms};
  std::promise<void> held;
  std::promise<void> release;
  std::thread cycle([&] {
    const auto guard = locks.lock(label);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto busy = send_reply_in_session_window(context, target, "您好");
  release.set_value();
  cycle.join();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), kSessionWindowBusyText);
  EXPECT_FALSE(attempted);
  EXPECT_EQ(fake_shell.journal().size(), journal_before) << "nothing ran on the page";
}

}  // namespace
}  // namespace lumora::sessions
