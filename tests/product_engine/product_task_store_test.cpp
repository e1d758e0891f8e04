// The product task store on a real database file: saving and listing tasks
// (damaged rows included), the lookups, agent runs and both feedback
// tables.
#include "product_engine/product_task_store.h"

#include <gtest/gtest.h>

#include <string>

#include "support/db_probe.h"
#include "support/schema_database.h"
#include "db/disk_error_texts.h"

namespace lumora::product_engine {
namespace {

// Builds sample tasks for tests that call the product task store's free functions on the fixture's
// database and check the returned values or the stored rows. Some tests write through the store
// and read back with plain SQL; others insert raw rows and read them through the store, so both
// directions are covered. The id is copied into the result before it is moved into the task, so
// that order must stay. Both timestamps get the same value; a test that needs them to differ
// changes a copy and saves it again.
ProductAnalysisTask task(std::string id, std::string updated_at, std::string hash = "h") {
  ProductAnalysisResult result;
  result.id = id;
  result.product_name = "保温杯";
  return ProductAnalysisTask{std::move(id), "p1",     "product_analysis", ProductEngineStatus::kWaitingConfirm,
                             "FORM",        std::move(hash), std::nullopt,  result,
                             updated_at,    updated_at};
}

// GoogleTest constructs a new fixture for every test, so no test may rely on rows saved by
// another.
class ProductTaskStoreTest : public ::testing::Test {
 protected:
  db::DbConnection& db() { return database_.connection(); }
  std::string rows(std::string_view sql) { return lumora::testing::dump_joined_rows(db(), sql); }

  // ASSERT_TRUE needs a void function and leaves only this helper: after a failed save the calling
  // test still runs on.
  void save(const ProductAnalysisTask& t) {
    auto saved = save_product_task(db(), t);
    ASSERT_TRUE(saved) << saved.error();
  }

  // Returns a value, so it can use only EXPECT; on an error it gives an empty vector, which is why
  // callers assert the size before indexing.
  std::vector<ProductAnalysisTask> list() {
    auto tasks = get_product_engine_tasks(db());
    EXPECT_TRUE(tasks) << tasks.error();
    return tasks ? *tasks : std::vector<ProductAnalysisTask>{};
  }

  lumora::testing::SchemaDatabase database_;
};

TEST_F(ProductTaskStoreTest, SaveKeepsCreatedAtAndListsNewestFirst) {
  save(task("b", "2026-01-01T00:00:00+00:00"));
  // Shares its updated_at with "b" and is saved after it, yet must be listed first; this pins the
  // order of ties.
  save(task("a", "2026-01-01T00:00:00+00:00"));
  ProductAnalysisTask later = task("c", "2026-01-02T00:00:00+00:00");
  save(later);
  later.status = ProductEngineStatus::kConfirmed;
  later.updated_at = "2026-01-03T00:00:00+00:00";
  later.result = std::nullopt;
  // Saving id "c" a second time updates its row instead of adding one, so the list still holds
  // three tasks.
  save(later);

  EXPECT_EQ(rows("SELECT id, status, result_json, created_at, updated_at, source_ref IS NULL FROM product_tasks "
                 "WHERE id = 'c'"),
            "c|CONFIRMED|null|2026-01-02T00:00:00+00:00|2026-01-03T00:00:00+00:00|1\n");
  const auto tasks = list();
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].id, "c");
  EXPECT_FALSE(tasks[0].result);
  EXPECT_EQ(tasks[1].id, "a");
  EXPECT_EQ(tasks[2].id, "b");
  EXPECT_EQ(tasks[1], task("a", "2026-01-01T00:00:00+00:00"));
  EXPECT_EQ(json::to_text(tasks[0]).find(R"("source_ref":null,"result":null)") != std::string::npos, true);
}

TEST_F(ProductTaskStoreTest, DamagedRowsListWithoutResultAndOddStatusesWait) {
  // The updated_at values run from 5 down to 2, so newest first gives t1 to t4. The result texts
  // are an object without fields, a cut-off object, a padded null and a null with trailing text;
  // each must list as no result. Empty and lower-case statuses both read as waiting, so matching
  // is case-sensitive.
  database_.exec(R"sql(
    INSERT INTO product_tasks (id, product_id, task_type, status, input_source, input_hash, source_ref, result_json,
                               created_at, updated_at) VALUES
      ('t1', '', 'product_analysis', 'CONFIRMED', 'FORM', 'h', 'asset://listing-assets/a.png', '{}', 't', '5'),
      ('t2', '', 'product_analysis', '', 'FORM', 'h', NULL, '{"id":', 't', '4'),
      ('t3', '', 'other', 'confirmed', 'FORM', 'h', NULL, '  null ', 't', '3'),
      ('t4', '', 'other', 'FAILED', 'FORM', 'h', NULL, 'null x', 't', '2');
  )sql");
  const auto tasks = list();
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0].status, ProductEngineStatus::kConfirmed);
  EXPECT_EQ(tasks[0].source_ref, "asset://listing-assets/a.png");
  EXPECT_EQ(tasks[1].status, ProductEngineStatus::kWaitingConfirm);
  EXPECT_EQ(tasks[2].status, ProductEngineStatus::kWaitingConfirm);
  EXPECT_EQ(tasks[3].status, ProductEngineStatus::kFailed);
  for (const ProductAnalysisTask& t : tasks) EXPECT_FALSE(t.result) << t.id;

  // A column of the wrong type fails the whole list with the database's text.
  database_.exec("INSERT INTO product_tasks (id, task_type, status, created_at, updated_at) VALUES "
                 "('t5', 'x', 'READY', X'37', '9')");
  // Called directly because list() would report the expected error as a test failure. The four
  // readable rows are still in the table, yet no partial list comes back.
  auto failed = get_product_engine_tasks(db());
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

TEST_F(ProductTaskStoreTest, LookupsByIdAndHashTellNoRowApart) {
  save(task("old", "2026-01-01T00:00:00+00:00", "same"));
  save(task("new", "2026-01-02T00:00:00+00:00", "same"));
  // The outer value tells whether the query worked, the inner one whether a row was found, so a
  // missing task is a success holding nothing.
  auto latest = find_latest_product_task_by_input_hash(db(), "same");
  ASSERT_TRUE(latest) << latest.error();
  ASSERT_TRUE(*latest);
  EXPECT_EQ((*latest)->id, "new");
  auto none = find_latest_product_task_by_input_hash(db(), "other");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto by_id = find_product_task(db(), "old");
  ASSERT_TRUE(by_id && *by_id);
  EXPECT_EQ((*by_id)->input_hash, "same");
  auto missing = find_product_task(db(), "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // This run points at task "old" and must outlive its deletion.
  database_.exec("INSERT INTO product_agent_runs (id, request_id, product_task_id, current_agent, status, "
                 "created_at, updated_at) VALUES ('run', 'r', 'old', 'a', 's', 't', 't')");
  ASSERT_TRUE(delete_product_task(db(), "old"));
  // Deleting an unknown id counts as success.
  ASSERT_TRUE(delete_product_task(db(), "nope"));
  EXPECT_EQ(rows("SELECT id FROM product_tasks"), "new\n");
  EXPECT_EQ(rows("SELECT id FROM product_agent_runs"), "run\n");
}

TEST_F(ProductTaskStoreTest, RunsKeepTheirFirstIdsAndFeedbackRowsAreAdded) {
  ProductAgentRun run{"run-1", "req-1", "task-1", "human_review", "WAITING_HUMAN", 90, "等待", {}, "t1", "t1"};
  ASSERT_TRUE(save_product_agent_run(db(), run));
  ProductAgentRun later = run;
  later.request_id = "req-2";
  later.product_task_id = "task-2";
  later.current_agent = "complete";
  later.status = "CONFIRMED";
  later.progress = 100;
  later.created_at = "t9";
  later.updated_at = "t2";
  // Same run id, so the row is updated: request_id, product_task_id and created_at stay at req-1,
  // task-1 and t1, while the other columns take the new values.
  ASSERT_TRUE(save_product_agent_run(db(), later));
  EXPECT_EQ(rows("SELECT request_id, product_task_id, current_agent, status, progress, error, created_at, updated_at "
                 "FROM product_agent_runs"),
            "req-1|task-1|complete|CONFIRMED|100||t1|t2\n");
  // The JSON column holds the run as last passed in, not one rebuilt from the kept columns.
  EXPECT_EQ(rows("SELECT result_json FROM product_agent_runs"), json::to_text(later) + "\n");

  const ProductAgentFeedbackRow feedback{"af-1", "task-1", "p1", "vision", "visual_profile", "{}", "{}", "", "", "t"};
  ASSERT_TRUE(insert_product_agent_feedback(db(), feedback));
  // Agent feedback is insert-only: even an identical row with a used id is refused.
  auto repeated = insert_product_agent_feedback(db(), feedback);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), db::kDuplicateRowText);

  ProductStrategyFeedbackRow strategy{"sf-1", "task-1", "p1", "strategy_confirmation", "{}", "{}", "t1"};
  ASSERT_TRUE(save_product_strategy_feedback(db(), strategy));
  strategy.after_json = R"({"a":1})";
  strategy.created_at = "t2";
  // Strategy feedback with a known id is overwritten instead, and created_at moves too, from t1 to
  // t2, unlike that of a run.
  ASSERT_TRUE(save_product_strategy_feedback(db(), strategy));
  EXPECT_EQ(rows("SELECT id, after_json, created_at FROM product_strategy_feedback"), "sf-1|{\"a\":1}|t2\n");
}

}  // namespace
}  // namespace lumora::product_engine
