// Removing a store takes its creative rows: the tasks bound to the store or
// to one of its products, and the decisions, verifications and feedback
// found through those tasks (feedback also through the store's products),
// all written through the creative repository. Rows of the other store stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "product_creative/creative_repository.h"
#include "stores/account_removal.h"
#include "support/schema_database.h"

namespace lumora::product_creative {
namespace {

// Seeds two stores, removes one, and compares what the repository still lists with what should
// have stayed. The helper builds a task from just its id, store and product, the links that decide
// whether it goes. Each task gets one decision, one verification and one feedback row, and two
// more feedback rows are tied to the removed store by a single route. The removal runs once, after
// all the rows are in place, and the lists are read only afterwards.
ProductCreativeTask task(std::string id, std::string store_id, std::string product_id) {
  ProductCreativeTask task;
  task.task_id = std::move(id);
  task.store_id = std::move(store_id);
  task.product_id = std::move(product_id);
  task.created_at = task.updated_at = "2026-01-01T00:00:00+00:00";
  return task;
}

TEST(CreativeStoreRemoval, TheStoresTasksGoWithEveryRowFoundThroughThem) {
  lumora::testing::SchemaDatabase database;
  db::DbConnection& db = database.connection();
  // Both products carry the platform id 'p1', so a removal that matched on it alone would also
  // take the product of the store that stays.
  database.exec(R"sql(
    INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES
      ('101', 'taobao', '留下的店', 't', 't'), ('102', 'taobao', '删除的店', 't', 't');
    INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) VALUES
      ('keep-acct', '101', '淘宝', 'k', 'keep-profile', 't', 't'),
      ('acct-a', '102', '淘宝', 'a', 'profile-a', 't', 't');
    INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) VALUES
      ('gone-product', '102', 'p1', 'x', 't', 't'), ('kept-product', '101', 'p1', 'x', 't', 't');
  )sql");

  // The first two tasks are each tied to store 102 by one route only, through the store id or
  // through the product. The last has no store and names a product that was never inserted, so
  // neither route reaches it.
  const std::vector<ProductCreativeTask> tasks = {
      task("gone-by-store", "102", ""),
      task("gone-by-product", "", "gone-product"),
      task("kept", "101", "kept-product"),
      task("kept-unknown-product", "", "elsewhere"),
  };
  for (const auto& t : tasks) {
    ASSERT_TRUE(save_creative_task(db, t));
    ASSERT_TRUE(insert_creative_decision(db, {"decision-" + t.task_id, t.task_id, "GENERATING", "r", {}, "c"}));
    ASSERT_TRUE(insert_image_verification(
        db, {"check-" + t.task_id, t.task_id, "a", ProductImageVerificationStatus::kPass, {}, {}, "c"}));
    ASSERT_TRUE(insert_creative_feedback(db, {"feedback-" + t.task_id, t.task_id, t.product_id, "", {}, {}, "r", "c"}));
  }
  // Found through the task only, and through the product only.
  ASSERT_TRUE(
      insert_creative_feedback(db, {"feedback-task-only", "gone-by-store", "kept-product", "", {}, {}, "r", "c"}));
  // The task of this row stays, but its product belongs to the removed store, so the feedback must
  // go without its task.
  ASSERT_TRUE(insert_creative_feedback(db, {"feedback-product-only", "kept", "gone-product", "", {}, {}, "r", "c"}));

  auto removed = stores::mark_store_removed(db, "acct-a", "102");
  ASSERT_TRUE(removed) << removed.error();

  auto remaining = list_creative_tasks(db);
  ASSERT_TRUE(remaining) << remaining.error();
  std::vector<std::string> task_ids;
  for (const auto& t : *remaining) task_ids.push_back(t.task_id);
  // All tasks share one created_at, so the order is fixed by sorting instead of relying on the
  // list.
  std::sort(task_ids.begin(), task_ids.end());
  EXPECT_EQ(task_ids, (std::vector<std::string>{"kept", "kept-unknown-product"}));

  for (const auto& t : tasks) {
    // The id prefix carries the expected outcome, so a task added to the list above must be named
    // accordingly.
    const bool kept = t.task_id.starts_with("kept");
    EXPECT_EQ(list_creative_decisions(db, t.task_id)->size(), kept ? 1u : 0u) << t.task_id;
    EXPECT_EQ(list_image_verifications(db, t.task_id)->size(), kept ? 1u : 0u) << t.task_id;
  }
  auto feedback = list_all_creative_feedback(db);
  ASSERT_TRUE(feedback) << feedback.error();
  std::vector<std::string> feedback_ids;
  for (const auto& f : *feedback) feedback_ids.push_back(f.id);
  std::sort(feedback_ids.begin(), feedback_ids.end());
  // Of six feedback rows two remain. The four gone are those of the two removed tasks, the one
  // found through its task alone and the one found through its product alone.
  EXPECT_EQ(feedback_ids, (std::vector<std::string>{"feedback-kept", "feedback-kept-unknown-product"}));
}

}  // namespace
}  // namespace lumora::product_creative
