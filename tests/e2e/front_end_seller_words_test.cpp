// What the real program's views say about the seller's stores: with one
// store's chip chosen, the inbox's "待人工 N" counts that store's buyers
// waiting for a person (and those the search finds), the ones pressing it
// lists, rather than every store's; the AI service page names no reception
// running while no store sends replies; the business records say how many of
// the newest records they hold, and a search finding none says so.
#include <gtest/gtest.h>

#include <string>

#include "support/desktop_program.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::open_view;
using testing::page_shows;
using testing::run_home_sql;
using testing::text_is_shown;

// The toggle's own text once it reads `text`.
std::string toggle_reads(const std::string& text) {
  return "[...document.querySelectorAll('.sv-filter')].some(b => b.innerText.trim() === '" + text + "')";
}

// Clicks the store chip named `name` (all stores for "全部店铺").
std::string click_chip(const std::string& name) {
  return "(() => { const b = [...document.querySelectorAll('.sv-chip')].find(b => "
         "b.querySelector('.sv-chip__name')?.innerText.trim() === '" + name + "'); if (!b) return false; "
         "b.click(); return true; })()";
}

TEST(FrontEndSellerWords, TheReviewToggleCountsTheChosenStoresBuyersWaitingForAPerson) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  // Two buyers of 甲店 wait for a person; 乙店's one buyer is answered.
  run_home_sql(home.path(),
               "INSERT INTO stores(id, platform, name, account_label, reply_mode, created_at, updated_at) VALUES "
               "('001', '京东咚咚', '甲店', '主账号', 'draft', '2026-12-16T10:00:00+08:00', '2026-12-16T10:00:00+08:00'), "
               "('002', '京东咚咚', '乙店', '主账号', 'draft', '2026-12-16T10:00:00+08:00', '2026-12-16T10:00:00+08:00');"
               "INSERT INTO conversations(id, store_id, customer_name, customer_ref, mode, last_message, last_activity, "
               "created_at) VALUES "
               "('c1', '001', '王先生', 'jd-1', 'HUMAN', '要退款', '2026-12-16T10:01:00+08:00', '2026-12-16T10:01:00+08:00'), "
               "('c2', '001', '李女士', 'jd-2', 'HUMAN', '开发票', '2026-12-16T10:02:00+08:00', '2026-12-16T10:02:00+08:00'), "
               "('c3', '002', '赵先生', 'jd-3', 'AUTO', '在吗', '2026-12-16T10:03:00+08:00', '2026-12-16T10:03:00+08:00');");

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(page_shows(program, open_view("AI 客服")));
  ASSERT_TRUE(page_shows(program, text_is_shown("赵先生")));
  EXPECT_TRUE(page_shows(program, toggle_reads("待人工 2")));

  // 乙店 has nobody waiting: its toggle says so, as pressing it would show.
  ASSERT_TRUE(page_shows(program, click_chip("乙店")));
  EXPECT_TRUE(page_shows(program, toggle_reads("待人工 0")));
  ASSERT_TRUE(page_shows(program, click_chip("甲店")));
  EXPECT_TRUE(page_shows(program, toggle_reads("待人工 2")));

  // A search narrows the count as it narrows the list.
  ASSERT_TRUE(page_shows(program,
                         "(() => { const i = document.querySelector('.sv-search__input'); if (!i) return false; "
                         "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; "
                         "set.call(i, '王'); i.dispatchEvent(new Event('input', { bubbles: true })); return true; })()"));
  EXPECT_TRUE(page_shows(program, toggle_reads("待人工 1")));
}

TEST(FrontEndSellerWords, TheAiServicePageNamesNoReceptionWhileNoStoreSends) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  run_home_sql(home.path(), std::string(testing::kOneJdStoreSql));

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(page_shows(program, open_view("AI 服务")));
  // The store is stopped: the rules answer once a store is connected, and run nowhere now.
  EXPECT_TRUE(page_shows(program, "document.querySelector('.ai-figures')?.innerText.includes('店铺接通后使用基础接待') === true"));
  EXPECT_TRUE(page_shows(program, "!document.querySelector('.ai-figures').innerText.includes('运行中')"));
}

TEST(FrontEndSellerWords, TheRecordsPageSaysHowManyRecordsItSearched) {
  testing::TempDir home;
  auto added = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string(), "add_store",
                                     R"({"input":{"name":"甲店","platform":"京东咚咚","account_label":"主账号","mode":"draft"}})"});
  ASSERT_EQ(added.exit_code, 0) << added.err;

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(page_shows(program, open_view("业务记录")));
  const std::string rows = "document.querySelectorAll('.records-table tbody tr').length";
  const std::string count = "(document.querySelector('.records-count')?.innerText ?? '')";
  ASSERT_TRUE(page_shows(program, rows + " > 0"));
  // The page holds the newest records only, and says how many.
  EXPECT_TRUE(page_shows(program, "/^最近 \\d+ 条记录$/.test(" + count + ")"));
  // The store's name finds the store's creation.
  ASSERT_TRUE(page_shows(program, testing::fill(".records-toolbar input", "甲店")));
  EXPECT_TRUE(page_shows(program, rows + " > 0 && document.querySelector('.records-table tbody').innerText.includes('甲店')"));
  // A search finding none says where it looked.
  ASSERT_TRUE(page_shows(program, testing::fill(".records-toolbar input", "没有这个词")));
  EXPECT_TRUE(page_shows(program, rows + " === 0 && " + text_is_shown("没有匹配的记录")));
  EXPECT_TRUE(page_shows(program, "/^最近 \\d+ 条记录中的 0 条$/.test(" + count + ") && " +
                                      text_is_shown("条记录中查找")));
}

}  // namespace
}  // namespace lumora
