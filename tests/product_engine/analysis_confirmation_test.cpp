// The confirmation on a real database file: the unknown facts rewritten,
// which plans are kept, when feedback rows are written, the human-review
// step, and results stored before agent runs existed.
#include "product_engine/analysis_confirmation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "product_engine/local_rule_planner.h"
#include "product_engine/product_agents.h"
#include "product_engine/product_task_store.h"
#include "support/db_probe.h"
#include "support/schema_database.h"

namespace lumora::product_engine {
namespace {

using Texts = std::vector<std::string>;

// Entries for filled fields and blank entries go, the others keep their order and even their
// duplicates, and the empty fields not yet listed are added at the end. Here "brand" goes because
// it is filled, while " brand" stays because it is not exactly that key.
TEST(RefreshUnknownFacts, FilledKeysGoEmptyOnesComeOnceBlankEntriesGo) {
  ProductAnalysisResult r;
  r.product_name = "保温杯";
  r.brand = " 象牌 ";
  // U+3000 is the wide CJK space. It counts as blank, so "model" is still unknown and gets
  // appended.
  r.model = "\u3000";
  // "category" is listed already and its field is empty, so it keeps its place and is not added a
  // second time.
  r.unknown_facts = {"brand", "颜色", " ", "category", "颜色", " brand"};
  refresh_unknown_facts(r);
  EXPECT_EQ(r.unknown_facts, (Texts{"颜色", "category", "颜色", " brand", "model", "material", "function", "usage",
                                    "target_customer"}));
}

// GoogleTest builds a new fixture for each test, so each one starts with its own database and the
// row counts below begin at zero.
class ConfirmationTest : public ::testing::Test {
 protected:
  db::DbConnection& db() { return database_.connection(); }
  // Columns come back joined by "|" and each row ends with a newline, which is the form of the
  // expected strings in these tests.
  std::string rows(std::string_view sql) { return lumora::testing::dump_joined_rows(db(), sql); }

  // An analysed task as the analysis run stores it.
  ProductAnalysisTask stored_task(const std::string& id) {
    // Usage, material, brand and model are left empty, so a test can fill them later and see the
    // plans follow.
    ProductAnalysisResult r;
    r.id = id;
    r.product_id = "p1";
    r.product_name = "保温杯";
    r.category = "杯具";
    r.selling_points = {"保温"};
    // The rule plans are applied before the agents run, so the stored result has both its plans
    // and its agent steps, including the human-review step that a confirmation completes.
    r = run_product_agents(apply_local_rule_plans(std::move(r)), ProductAgentContext{.request_id = "req"});
    ProductAnalysisTask task{id, "p1", "product_analysis", ProductEngineStatus::kWaitingConfirm, "FORM", "hash-" + id,
                             std::nullopt, r, "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00"};
    EXPECT_TRUE(save_product_task(db(), task));
    return task;
  }

  // Confirms and reports a failure at once. The empty task returned then only lets the function
  // end; it holds no result to read.
  ProductAnalysisTask confirm(const std::string& id, const ProductAnalysisResult& analysis, std::string reason = "") {
    auto confirmed = confirm_product_analysis(db(), ProductAnalysisConfirmInput{id, analysis, std::move(reason)});
    EXPECT_TRUE(confirmed) << confirmed.error();
    return confirmed ? *confirmed : ProductAnalysisTask{};
  }

  lumora::testing::SchemaDatabase database_;
};

// Three confirmations of one task. Strategy feedback is written when the confirmed plans differ
// from the stored ones, and vision feedback only when the profile turns from unconfirmed to
// confirmed.
TEST_F(ConfirmationTest, OnlyChangedPlansAreKeptAndOnlyDifferencesAreRecorded) {
  const ProductAnalysisTask task = stored_task("t1");
  // Nothing changed by the operator: the plans are rebuilt without the
  // analysis run's image-plan defaults, so the first confirmation records
  // that difference; the profile becomes confirmed, so the vision feedback
  // is written too.
  const ProductAnalysisTask first = confirm("t1", *task.result, " \u3000");
  EXPECT_EQ(first.status, ProductEngineStatus::kConfirmed);
  EXPECT_EQ(first.created_at, task.created_at);
  EXPECT_EQ(first.result->image_plan, build_local_rule_plans(*task.result).image_plan);
  EXPECT_EQ(rows("SELECT count(*) FROM product_strategy_feedback"), "1\n");
  // The reason given was an ordinary and a wide space. It is stored as an empty string, so nothing
  // stands before the "|".
  EXPECT_EQ(rows("SELECT correction_reason, product_category FROM product_agent_feedback"), "|杯具\n");

  // Confirmed again unchanged: nothing differs, nothing is recorded.
  const ProductAnalysisTask again = confirm("t1", *first.result);
  // Both counts still stand at 1 after the second confirmation.
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM product_strategy_feedback) || '|' || "
                 "(SELECT count(*) FROM product_agent_feedback)"),
            "1|1\n");

  // A change of white space alone counts; the plans left alone follow the
  // corrected facts.
  ProductAnalysisResult changed = *again.result;
  // The style differs from the stored one by a single space, which is enough to treat it as the
  // operator's own and keep it.
  changed.visual_style.mood += " ";
  changed.usage = "泡茶";
  changed.brand = "象牌";
  changed.model = "X1";
  changed.material = "不锈钢";
  const ProductAnalysisTask second = confirm("t1", changed, "改了风格");
  EXPECT_EQ(second.result->visual_style, changed.visual_style);
  // The strategy was not edited, so it is rebuilt from the corrected facts, and the new usage "泡茶"
  // appears in it and in the homepage section below.
  EXPECT_EQ(second.result->strategy.customer_problem, "客户希望更轻松地完成：泡茶");
  EXPECT_EQ(second.result->homepage.sections[2].text_suggestions, Texts{"泡茶"});
  EXPECT_EQ(rows("SELECT count(*) FROM product_strategy_feedback"), "2\n");
  // The profile stood confirmed already: no second vision feedback.
  EXPECT_EQ(rows("SELECT count(*) FROM product_agent_feedback"), "1\n");
  // The first column is a comparison made in SQL and gives 1 when the row has the returned update
  // time. The creation time stays the one first stored.
  EXPECT_EQ(rows("SELECT updated_at = '" + second.updated_at + "', created_at FROM product_tasks"),
            "1|2026-01-01T00:00:00+00:00\n");
  EXPECT_EQ(second.result->quality_review.summary, "人工修正后未发现明显事实冲突，可以手动应用到旧品图草稿");
}

TEST_F(ConfirmationTest, WithoutAReadableStoredResultThePlansAreRebuiltAndNothingIsRecorded) {
  const ProductAnalysisTask task = stored_task("t1");
  // Cut-off JSON, so the row exists but its earlier result cannot be read and there is nothing to
  // compare the edits with.
  database_.exec("UPDATE product_tasks SET result_json = '{\"id\":' WHERE id = 't1'");
  ProductAnalysisResult edited = *task.result;
  // This edit is lost on purpose of the rule: without a stored plan it cannot be recognised as a
  // change, so the rebuilt plan's "保温" from the selling points takes its place.
  edited.homepage.main_selling_point = "运营的卖点";
  // A second human-review step, appended at index 5 behind the five steps of the agent run.
  edited.agent_run.steps.push_back(new_agent_step("human_review", "人工确认", "WAITING", "再次", "operator"));
  const ProductAnalysisTask confirmed = confirm("t1", edited);
  EXPECT_EQ(confirmed.result->homepage.main_selling_point, "保温");
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM product_strategy_feedback) + (SELECT count(*) FROM "
                 "product_agent_feedback)"),
            "0\n");
  // Only the first human-review step is completed.
  const auto& steps = confirmed.result->agent_run.steps;
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[4].status, "COMPLETED");
  EXPECT_EQ(steps[5].status, "WAITING");
  EXPECT_EQ(steps[0].status, "SKIPPED");

  // An unknown task id is refused, unlike an unreadable result, which still allows the
  // confirmation.
  auto missing = confirm_product_analysis(db(), ProductAnalysisConfirmInput{"nope", edited, ""});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "产品分析任务不存在");
}

// Results without an agent run get a new run with generated ids, tied to their task and completed
// at once: status CONFIRMED, progress 100.
TEST_F(ConfirmationTest, ResultsFromBeforeAgentRunsGetRunsOfTheirOwn) {
  // Two tasks are needed to show that the runs are separate. If both kept the same empty run id,
  // they could not be told apart in the run table.
  for (const char* id : {"old-1", "old-2"}) {
    ProductAnalysisResult legacy;
    legacy.id = id;
    legacy.product_name = "旧商品";
    ProductAnalysisTask task{id, "", "product_analysis", ProductEngineStatus::kWaitingConfirm, "FORM", id,
                             std::nullopt, legacy, "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00"};
    ASSERT_TRUE(save_product_task(db(), task));
    const ProductAnalysisTask confirmed = confirm(id, legacy);
    const ProductAgentRun& run = confirmed.result->agent_run;
    EXPECT_TRUE(run.id.starts_with("product-agent-run-")) << run.id;
    EXPECT_TRUE(run.request_id.starts_with("product-request-")) << run.request_id;
    EXPECT_EQ(run.product_task_id, id);
    EXPECT_EQ(run.status, "CONFIRMED");
    EXPECT_EQ(run.progress, 100);
  }
  // One row for each task, both at the final stage, so the second confirmation did not replace the
  // first one's run.
  EXPECT_EQ(rows("SELECT product_task_id, current_agent FROM product_agent_runs ORDER BY product_task_id"),
            "old-1|complete\nold-2|complete\n");
}

}  // namespace
}  // namespace lumora::product_engine
