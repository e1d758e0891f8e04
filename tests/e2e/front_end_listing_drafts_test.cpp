// The listing drafts inside the real program: a draft another process sends
// for review reaches the window's navigation badge through the periodic
// poll, and the poll's answer to the revision the window held carries that
// draft alone, not the operations snapshot with every draft's plan; so does
// a listing command's answer to a window that names the revision it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json/json.h"
#include "support/desktop_program.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::evaluated;
using testing::page_shows;
using testing::kOneJdStoreSql;
using testing::run_home_sql;
using testing::text_is_shown;
using namespace std::chrono_literals;

// The navigation entry of the listing studio shows `badge` on its badge
// ("": none).
std::string listing_badge_shows(const std::string& badge) {
  return "[...document.querySelectorAll('.shell-nav button')].some(b => b.innerText.includes('商品图生成器') && "
         "(b.querySelector('.shell-nav__badge')?.innerText ?? '') === '" +
         badge + "')";
}

TEST(FrontEndListingDrafts, ADraftChangedElsewhereOrReviewedInTheWindowReachesTheBadgeAndIsSentAlone) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  // Thirty drafts, each with a plan of about 10 kB.
  run_home_sql(home.path(),
               std::string(kOneJdStoreSql) +
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
               "INSERT INTO listing_drafts (id, store_id, source_product_name, image_plan_json, status, created_at, "
               "updated_at) SELECT 'draft-' || i, '001', '保温杯', "
               "'[{\"kind\":\"main\",\"prompt\":\"' || hex(randomblob(5000)) || '\"}]', 'DRAFT', "
               "'2026-12-16T10:00:00+08:00', printf('2026-12-16T10:%02d:00+08:00', i) FROM n;");

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("京东家居旗舰店")));
  ASSERT_TRUE(page_shows(program, listing_badge_shows("")));

  // The revision of the state before the change, and its whole answer's size.
  const std::string full_size = evaluated(
      program,
      "window.__LUMORA_IPC__.invoke('poll_platform_sessions', {knownRevision: ''}).then(a => "
      "(window.heldRevision = a.revision, JSON.stringify(a).length))");
  ASSERT_GT(std::stoll(full_size), 300000) << full_size;

  run_home_sql(home.path(),
               "UPDATE listing_drafts SET status = 'NEEDS_REVIEW', updated_at = '2026-12-16T11:00:00+08:00' "
               "WHERE id = 'draft-7'");
  ASSERT_TRUE(page_shows(program, listing_badge_shows("1"), 20s));

  auto answer = program.evaluate(
      "window.__LUMORA_IPC__.invoke('poll_platform_sessions', {knownRevision: window.heldRevision}).then(a => "
      "JSON.stringify({delta: a.delta === true, size: JSON.stringify(a).length, whole: a.operations !== undefined, "
      "drafts: (a.operation_lists?.listing_drafts?.items ?? []).map(i => [i.after, i.item.id, i.item.status])}))");
  ASSERT_TRUE(answer) << answer.error();
  const json::Value shown = *json::parse(answer->as_string());
  EXPECT_TRUE(shown.find("delta")->as_bool()) << answer->as_string();
  EXPECT_FALSE(shown.find("whole")->as_bool()) << "the operations snapshot was sent";
  EXPECT_EQ(json::to_text(*shown.find("drafts")), R"([[null,"draft-7","NEEDS_REVIEW"]])");
  EXPECT_LT(shown.find("size")->int_if().value_or(1 << 30), 30000) << "the whole answer: " << full_size;

  // The seller's review from the window, naming the revision of its last
  // poll: the answer is the reviewed draft, and the badge counts it.
  ASSERT_TRUE(evaluated(program,
                        "window.__LUMORA_IPC__.invoke('poll_platform_sessions', {knownRevision: ''}).then(a => "
                        "(window.heldRevision = a.revision, 'held'))") == R"("held")");
  auto reviewed = program.evaluate(
      "window.__LUMORA_IPC__.invoke('review_listing_draft', {input: {id: 'draft-12', decision: 'request_changes'}}, "
      "window.heldRevision).then(a => JSON.stringify({since: a.operations_since === window.heldRevision, "
      "size: JSON.stringify(a).length, whole: a.delta?.operations?.listing_drafts !== undefined, "
      "drafts: (a.delta?.operation_lists?.listing_drafts?.items ?? []).map(i => [i.after, i.item.id, i.item.status])}))");
  ASSERT_TRUE(reviewed) << reviewed.error();
  const json::Value review = *json::parse(reviewed->as_string());
  EXPECT_TRUE(review.find("since")->as_bool()) << reviewed->as_string();
  EXPECT_FALSE(review.find("whole")->as_bool()) << "every draft was sent";
  EXPECT_EQ(json::to_text(*review.find("drafts")), R"([[null,"draft-12","NEEDS_REVIEW"]])");
  EXPECT_LT(review.find("size")->int_if().value_or(1 << 30), 30000) << "the whole answer: " << full_size;
  EXPECT_TRUE(page_shows(program, listing_badge_shows("2"), 20s));
}

}  // namespace
}  // namespace lumora
