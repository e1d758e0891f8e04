// The studio view of a home with a task, in the real program: from the
// moment it is shown until its first read of the list answers it never says
// 还没有商品任务 (with many tasks that read takes seconds); once the last
// task is deleted it does. A list that cannot be read is said to be so,
// in the back end's words, never to be empty.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "common/json/json.h"
#include "support/desktop_program.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::page_shows;
using namespace std::chrono_literals;

TEST(StudioFirstRead, TheViewDoesNotSayThereIsNoTaskBeforeItHasReadTheList) {
  testing::TempDir home;
  auto created = testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home.path().string(), "create_image_studio_task",
       R"({"input":{"storeId":"","platform":"淘宝","productName":"己壶","knownBrand":"象牌"}})"});
  ASSERT_EQ(created.exit_code, 0) << created.err;

  DesktopProgram program(home.path());
  ASSERT_TRUE(program.attach());
  ASSERT_TRUE(page_shows(program, testing::text_is_shown("商品图生成器"), 20s));
  // Every text the page shows from the click on is seen as it is shown.
  ASSERT_TRUE(program.evaluate(
      "window.__emptySaid = false; new MutationObserver(() => { if (document.body.innerText.includes('还没有商品任务')) "
      "window.__emptySaid = true; }).observe(document.body, {childList: true, subtree: true, characterData: true}); "
      "true"));
  ASSERT_TRUE(page_shows(program, testing::open_view("商品图生成器")));
  ASSERT_TRUE(page_shows(program, "document.querySelector('.is-card h3')?.innerText === '己壶'"));
  EXPECT_EQ(testing::evaluated(program, "window.__emptySaid"), "false");

  // With its one task deleted the list is empty, and says so.
  ASSERT_TRUE(page_shows(program, "(() => { const b = document.querySelector('.is-card [aria-label=\"删除任务\"], "
                                  ".is-card button[title=\"删除任务\"]'); if (!b) return false; b.click(); return true; "
                                  "})()"));
  EXPECT_TRUE(page_shows(program, testing::text_is_shown("还没有商品任务")));
}

TEST(StudioFirstRead, AListThatCannotBeReadIsSaidToBeUnreadNotEmpty) {
  testing::TempDir home;
  auto created = testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home.path().string(), "create_image_studio_task",
       R"({"input":{"storeId":"","platform":"淘宝","productName":"庚盘","knownBrand":"象牌"}})"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  // A row whose name is no text (a damaged page of the file) fails the whole list.
  testing::run_home_sql(home.path(), "UPDATE image_studio_tasks SET product_name = X'00ff'");
  const auto listed =
      testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string(), "get_image_studio_tasks", "{}"});
  ASSERT_EQ(listed.exit_code, 1) << listed.out;
  const std::string failure(testing::last_line(listed.err));

  DesktopProgram program(home.path());
  ASSERT_TRUE(program.attach());
  ASSERT_TRUE(page_shows(program, testing::open_view("商品图生成器"), 20s));
  EXPECT_TRUE(page_shows(program, "document.querySelector('.is-list [role=alert]')?.innerText === " +
                                      json::to_text(json::Value("商品任务列表读取失败：" + failure))))
      << testing::evaluated(program, "document.querySelector('.is-list')?.innerText");
  EXPECT_EQ(testing::evaluated(program, "document.body.innerText.includes('还没有商品任务')"), "false");
}

}  // namespace
}  // namespace lumora
