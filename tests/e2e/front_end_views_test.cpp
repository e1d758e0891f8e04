// The front end inside the real program: the shell's first load fills both
// snapshots from the database, the periodic poll brings a change made behind
// the program's back into the view, and a reply mode chosen in the view comes
// back in the refreshed snapshot; a store name of ten thousand characters
// keeps the overview, the store bar and the approval channel card to two
// lines, whole in its tooltip.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/json/json.h"
#include "db/connection.h"
#include "support/desktop_program.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::evaluated;
using testing::kOneJdStoreSql;
using testing::open_view;
using testing::run_home_sql;
using testing::page_shows;
using testing::text_is_shown;
using namespace std::chrono_literals;

TEST(FrontEndViews, FirstLoadPollAndReplyModeThroughTheRealProgram) {
  testing::TempDir home;
  // The database is created by the program's own start-up code, then one
  // store is added the way a seller's earlier session would have left it.
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  run_home_sql(home.path(), std::string(kOneJdStoreSql));

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }

  // The first poll_platform_sessions: the overview lists the store (app
  // snapshot) with the status its repaired account gives it (operations).
  ASSERT_TRUE(page_shows(program, text_is_shown("京东家居旗舰店")));
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));

  // A buyer waiting for a person appears behind the program's back; the next
  // poll brings it into the view: the navigation badge of the inbox shows it.
  run_home_sql(home.path(),
               "INSERT INTO conversations(id, store_id, customer_name, customer_ref, product_title, mode, "
               "last_message, last_activity, unread_count, created_at) VALUES ('conv-e2e', '001', '林女士', "
               "'jd-1', '北欧实木餐椅', 'HUMAN', '椅子什么时候到？', '2026-12-16T10:05:00+08:00', 2, "
               "'2026-12-16T10:05:00+08:00');");
  ASSERT_TRUE(page_shows(program,
                         "[...document.querySelectorAll('.shell-nav button')].some(b => "
                         "b.innerText.includes('AI 客服') && /\\b1\\b/.test(b.innerText))",
                         20s));

  // The first screen loads no other view's script; the customer-service
  // view's comes when the view is first shown.
  const std::string view_script_loaded =
      "performance.getEntriesByType('resource').some(e => /\\/assets\\/customer-service-view-[0-9a-z]+\\.js$/"
      ".test(e.name))";
  EXPECT_EQ(evaluated(program, view_script_loaded), "false");

  // The customer-service view shows the conversation. Changing the store's
  // reply mode answers the refreshed snapshot: the chosen mode shows as
  // pressed and the view keeps the conversation.
  ASSERT_TRUE(page_shows(program, open_view("AI 客服")));
  ASSERT_TRUE(page_shows(program, "document.querySelector('.page-content--inbox') !== null && " +
                                      text_is_shown("椅子什么时候到？")));
  EXPECT_EQ(evaluated(program, view_script_loaded), "true");
  auto switched = program.evaluate(
      "[...document.querySelectorAll('.page-content button')].find(b => b.innerText.trim() === '半自动建议').click(), "
      "true");
  ASSERT_TRUE(switched) << switched.error();
  ASSERT_TRUE(page_shows(program,
                         "[...document.querySelectorAll('.page-content button')].some(b => "
                         "b.innerText.trim() === '半自动建议' && b.getAttribute('aria-pressed') === 'true')"));
  EXPECT_TRUE(page_shows(program, text_is_shown("林女士")));
}

TEST(FrontEndViews, AVeryLongStoreNameKeepsItsRowsToTwoLines) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  std::string name = "<b>店</b>🙂";
  while (name.size() < 30000) name += "家居旗舰店";
  run_home_sql(home.path(), "INSERT INTO stores(id, platform, name, account_label, reply_mode, created_at, updated_at) "
                            "VALUES ('001', '京东咚咚', '" + name + "', '主账号', 'draft', "
                            "'2026-12-16T10:00:00+08:00', '2026-12-16T10:00:00+08:00');");

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  // Each element showing the name: at most two lines high, the whole name its tooltip.
  auto held_to_two_lines = [&](const std::string& selector) {
    return "(() => { const e = document.querySelector('" + selector + "'); if (!e) return false; "
           "const line = parseFloat(getComputedStyle(e).lineHeight) || parseFloat(getComputedStyle(e).fontSize) * 1.6; "
           "return e.getBoundingClientRect().height <= 2.5 * line && e.title === " + json::to_text(json::Value(name)) + "; })()";
  };
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  EXPECT_TRUE(page_shows(program, held_to_two_lines(".overview-store__name")));
  ASSERT_TRUE(page_shows(program, open_view("AI 客服")));
  EXPECT_TRUE(page_shows(program, held_to_two_lines(".sv-store-settings__name")));
  ASSERT_TRUE(page_shows(program, open_view("业务审批")));
  EXPECT_TRUE(page_shows(program, held_to_two_lines(".ap-channel__store")));
}

}  // namespace
}  // namespace lumora
