// The finish on a running task, without the chain: what the chain left is
// checked before anything is judged, and every inconsistency is recorded as
// the stage's failure (task and running images FAILED, a failure decision
// with its error type, a side record, an audit event).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/json/json.h"
#include "product_creative/creative_execution.h"
#include "product_creative/creative_repository.h"
#include "product_creative/runnable_task.h"
#include "stores/invoked_home.h"

namespace lumora::product_creative {
namespace {

class CreativeFinishTest : public stores::InvokedHome {
 protected:
  void SetUp() override {
    stores::InvokedHome::SetUp();
    exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
    exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('store-1', 'jd', 'S', 't', 't')");
  }

  // A task whose stage runs: the sample's first image GENERATING, or every
  // image but the passed first one for the remaining stage.
  ProductCreativeTask running(std::string_view stage, bool with_draft = true) {
    ProductCreativeTask task = testing::runnable_task({1, 2});
    task.status = ProductCreativeStatus::kGenerating;
    if (with_draft) task.execution_draft_id = "creative-execution-creative-task-t";
    if (stage == kSampleStage) {
      task.image_tasks[0].status = "GENERATING";
    } else {
      task.image_tasks[0].status = "PASSED";
      task.image_tasks[1].status = "GENERATING";
    }
    EXPECT_TRUE(save_creative_task(db_, task));
    return task;
  }
};

TEST_F(CreativeFinishTest, WhatTheChainLeftIsCheckedBeforeAnythingIsJudged) {
  struct Case {
    const char* stage;
    Result<ExecutedDraft> chain;
    bool with_draft;
    const char* error;
    const char* error_type;
  };
  const Case cases[] = {
      {"SAMPLE", fail("图片模型返回 429"), true, "图片模型返回 429", "MODEL_ERROR"},
      {"SAMPLE", ExecutedDraft{"[]"}, false, "缺少旧品图执行草稿", "EXECUTION_ERROR"},
      {"SAMPLE", ExecutedDraft{std::nullopt}, true, "旧品图执行链路没有返回对应草稿", "EXECUTION_ERROR"},
      {"REMAINING", ExecutedDraft{R"({"items":[]})"}, true, "旧品图图片计划不是有效列表", "EXECUTION_ERROR"},
      {"SAMPLE", ExecutedDraft{"not json"}, true, "旧品图图片计划不是有效列表", "EXECUTION_ERROR"},
      {"SAMPLE", ExecutedDraft{R"([{"kind":"main","index":2}])"}, true,
       "SAMPLE 阶段旧品图输出数量与创作任务不一致（旧链路 0 张，创作任务 1 张），已停止回写", "EXECUTION_ERROR"},
      {"REMAINING",
       ExecutedDraft{R"([{"kind":"main","index":1},{"kind":"main","index":2},{"kind":"detail","index":1}])"}, true,
       "REMAINING 阶段旧品图输出数量与创作任务不一致（旧链路 2 张，创作任务 1 张），已停止回写", "EXECUTION_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    exec("DELETE FROM product_creative_decisions");
    const ProductCreativeTask before = running(c.stage, c.with_draft);
    auto finished = finish_creative_execution(paths_, before.task_id, c.stage, c.chain);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), c.error);
    auto after = find_creative_task(db_, before.task_id);
    ASSERT_TRUE(after && *after);
    EXPECT_EQ((*after)->status, ProductCreativeStatus::kFailed);
    EXPECT_EQ((*after)->last_error, c.error);
    const auto& running_image = (*after)->image_tasks[std::string_view(c.stage) == "SAMPLE" ? 0 : 1];
    EXPECT_EQ(running_image.status, "FAILED");
    EXPECT_EQ(running_image.quality_summary, std::vector<std::string>{c.error});
    if (std::string_view(c.stage) == "REMAINING") {
      EXPECT_EQ((*after)->image_tasks[0].status, "PASSED");
    }
    EXPECT_EQ(rows("SELECT stage, json_extract(evidence_json, '$.errorType'), json_extract(evidence_json, '$.status') "
                   "FROM product_creative_decisions"),
              std::string(c.stage) + "|" + c.error_type + "|FAILED\n");
  }
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'product_engine.creative_execution_failed'"),
            std::to_string(std::size(cases)) + "\n");
  EXPECT_EQ(rows("SELECT count(*) FROM product_image_verifications"), "0\n");
  // A task the finish cannot find records nothing.
  EXPECT_EQ(finish_creative_execution(paths_, "creative-task-none", "SAMPLE", ExecutedDraft{"[]"}).error(),
            "商品创作任务不存在");
}

}  // namespace
}  // namespace lumora::product_creative
