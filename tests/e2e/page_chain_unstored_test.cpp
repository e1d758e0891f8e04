// A buyer's message the program reads but cannot store, in the real program
// (set-up in page_chain_fixture.h): while another process holds the
// database's write lock past the program's wait, the top bar and its store
// badge, and the overview's row of the store, say that the customers'
// messages are not saved, with the database's own words, instead of
// "基础接待运行中", "1 个店铺正常运行" and "正常运行";
// once the lock is let go the message is taken in and answered and the
// words go back.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "db/disk_error_texts.h"
#include "e2e/page_chain_fixture.h"
#include "support/page_checks.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::page_shows;

// The top bar's service words and its store badge.
constexpr std::string_view kTopBar =
    "(() => { const s = document.querySelector('.shell-service'); const b = document.querySelector('.shell-topbar "
    ".status-badge'); return (s ? s.innerText.trim() : '') + ' / ' + (b ? b.innerText.trim() : ''); })()";

class PageChainUnstored : public testing::PageChainFixture {};

TEST_F(PageChainUnstored, AMessageThatCannotBeStoredIsSaidOnTheTopBarUntilItIs) {
  ASSERT_NO_FATAL_FAILURE(wait_for_baseline());
  auto attached = program_->attach();
  ASSERT_TRUE(attached) << attached.error();
  const std::string running = "基础接待运行中 / 1 个店铺正常运行";
  ASSERT_TRUE(page_shows(*program_, std::string(kTopBar) + " === " + json::to_text(json::Value(running)), 60s))
      << testing::evaluated(*program_, std::string(kTopBar));

  // Another process takes the write lock and keeps it.
  auto holder = db::open_database(testing::page_chain_database_path(home_.path()));
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_NO_FATAL_FAILURE(testing::exec(*holder, "BEGIN IMMEDIATE"));
  page_step("window.fixtureChat.addBubble(false, '" + std::string(testing::kBuyerQuestion) + "', '12:07:00')");

  const std::string cause(db::db_failure_cause(db::kDatabaseBusyText));
  const std::string held = "客户消息未能保存：" + cause + " / 1 个店铺消息未能保存";
  // The runtime's health is read every 15 s, after the intake's own wait.
  const bool said = page_shows(*program_, std::string(kTopBar) + " === " + json::to_text(json::Value(held)), 90s);
  const std::string title =
      testing::evaluated(*program_, "document.querySelector('.shell-topbar .status-badge').title");
  // The overview's row of the store says the same, not "正常运行".
  const std::string row = testing::evaluated(
      *program_, "[...document.querySelectorAll('.overview-store__status')].map(e => e.innerText.trim()).join('|')");
  ASSERT_NO_FATAL_FAILURE(testing::exec(*holder, "ROLLBACK"));
  EXPECT_TRUE(said) << testing::evaluated(*program_, std::string(kTopBar));
  EXPECT_EQ(title, json::to_text(json::Value(std::string(db::kDatabaseBusyText))));
  EXPECT_EQ(row, json::to_text(json::Value("消息未能保存\n" + std::string(db::kDatabaseBusyText))));

  // Let go: the message is read again, stored and answered, and the words
  // are those of a store that serves.
  EXPECT_TRUE(eventually([&] { return outbound() == "支持七天无理由退货。|SENT\n"; }, 90s)) << audit_trail();
  EXPECT_EQ(inbound(), std::string(testing::kBuyerQuestion) + "|RECEIVED\n");
  EXPECT_TRUE(page_shows(*program_, std::string(kTopBar) + " === " + json::to_text(json::Value(running)), 60s))
      << testing::evaluated(*program_, std::string(kTopBar));
}

}  // namespace
}  // namespace lumora
