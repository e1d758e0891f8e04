// A creative task made from a confirmed analysis and the seller's photo,
// run through lumora-invoke against the fake media and text services: the
// real listing chain identifies, corrects, plans and generates, the
// creative gate judges, the seller confirms the sample and the rest follows.
// Also what a failed chain leaves, what a failing write inside the finish
// leaves, and the decisions that must stand.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "common/hashing.h"
#include "common/json/json.h"
#include "db/run_marks.h"
#include "listing/sample_confirmation.h"
#include "product_creative/creative_execution.h"
#include "product_creative/creative_repository.h"
#include "product_creative/creative_run_recovery.h"
#include "product_creative/listing_draft_input.h"
#include "support/file_probe.h"
#include "support/listing_images_fixture.h"
#include "support/stopped_invoke.h"

namespace lumora::product_creative {
namespace {

namespace fs = std::filesystem;
using listing_images::testing::copy_answer;
using listing_images::testing::kSellerPhotoRef;
using lumora::testing::FakeAnswer;

class CreativeExecutionTest : public listing_images::testing::ListingImagesHome {
 protected:
  void SetUp() override {
    ListingImagesHome::SetUp();
    if (HasFatalFailure()) return;
    configure_media();
    exec("INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
         "VALUES ('p1', 's1', 'pp1', '象牌保温杯', 't', 't')");
  }

  static std::string task_argument(std::string_view task_id) {
    return json::to_text(json::Value::object({{"taskId", json::Value(task_id)}}));
  }

  // The seller's text: brand, model, a selling point and the dimensions;
  // how the product is used is not said.
  static constexpr std::string_view kSellerText = "品牌：象牌\\n型号：X3\\n卖点：保温12小时\\n尺寸：120x80x40mm";
  static constexpr std::string_view kUsageLine = "\\n用法：倒入热水后拧紧杯盖";

  // A text-only analysis confirmed by the seller; its result.
  json::Value confirmed_analysis(std::string_view raw_content = kSellerText) {
    const json::Value task = call(
        "analyze_product_engine",
        fmt::format(R"({{"input":{{"product_id":"p1","product_name":"象牌保温杯","category":"杯具","raw_content":"{}"}}}})",
                    raw_content));
    const json::Value confirmed = call(
        "confirm_product_engine",
        json::to_text(json::Value::object({{"input", json::Value::object({{"id", *task.find("id")},
                                                                          {"analysis", *task.find("result")}})}})));
    return *confirmed.find("result");
  }

  // A new task from a confirmed analysis and the seller's photo, its copy
  // plan answered for its image counts; approved unless told otherwise.
  std::string create_task(bool approve = true, std::string_view raw_content = kSellerText) {
    const json::Value created = call(
        "create_product_creative_task",
        json::to_text(json::Value::object({{"analysis", confirmed_analysis(raw_content)},
                                           {"sourceImage", json::Value(kSellerPhotoRef)},
                                           {"productId", json::Value("p1")},
                                           {"storeId", json::Value("s1")}})));
    const std::string id = created.find("task_id")->as_string();
    answer_copy_for(task(id));
    if (approve) call("approve_product_creative_task", task_argument(id));
    return id;
  }

  static std::string with_usage() { return std::string(kSellerText) + std::string(kUsageLine); }

  // An approved task every image's facts are known for (the usage said,
  // the comparison image, whose fact nobody confirmed, left out), so that
  // it can end COMPLETED.
  std::string whole_task() {
    const std::string id = create_task(/*approve=*/false, with_usage());
    drop_images(id, "comparison");
    call("approve_product_creative_task", task_argument(id));
    return id;
  }
  // The same task with its sample made and confirmed.
  std::string sample_confirmed_whole_task() {
    const std::string id = whole_task();
    sample(id);
    call("confirm_product_creative_sample", task_argument(id));
    return id;
  }

  // The task without its images of that usage, the copy answered anew.
  void drop_images(std::string_view id, std::string_view usage) {
    ProductCreativeTask kept = task(id);
    std::erase_if(kept.image_tasks, [&](const ProductCreativeImageTask& image) { return image.usage == usage; });
    save(kept);
    answer_copy_for(kept);
  }

  void answer_copy_for(const ProductCreativeTask& task) {
    const auto input = build_listing_draft_input(task, "any", "plan");
    text_.on("POST", "/chat/completions",
             FakeAnswer::chat(copy_answer(input.main_image_count, input.detail_image_count)));
  }

  ProductCreativeTask task(std::string_view id) {
    auto found = find_creative_task(db_, id);
    EXPECT_TRUE(found && *found) << id;
    return found && *found ? **found : ProductCreativeTask{};
  }
  void save(const ProductCreativeTask& task) { ASSERT_TRUE(save_creative_task(db_, task)); }

  json::Value sample(std::string_view id) { return call("start_product_creative_sample", task_argument(id)); }
  std::string sample_error(std::string_view id) {
    return call_error("start_product_creative_sample", task_argument(id));
  }

  // The task's stored row, every column, as text.
  std::string task_row(std::string_view id) {
    return rows("SELECT * FROM product_creative_tasks WHERE id = ?1", {id});
  }

  // "stage|reason" of the task's decisions, oldest first.
  std::string decisions(std::string_view id) {
    return rows("SELECT stage, reason FROM product_creative_decisions WHERE task_id = ?1 ORDER BY rowid", {id});
  }
  // "command_id|status|message" of the creative side records, oldest first.
  std::string receipts() {
    return rows(
        "SELECT command_id, status, message FROM execution_receipts WHERE command_id LIKE 'creative-command-%' "
        "ORDER BY rowid");
  }
  std::string creative_audit() {
    return rows("SELECT action FROM audit_events WHERE entity_type = 'product_creative_task' ORDER BY rowid");
  }

  // "overall key:state ..." of the acceptance checklist.
  std::string acceptance(std::string_view id) {
    const json::Value checklist = call("get_product_creative_acceptance", task_argument(id));
    std::string out = checklist.find("overall_state")->as_string();
    for (const json::Value& item : checklist.find("items")->as_array()) {
      out += " " + item.find("key")->as_string() + ":" + item.find("state")->as_string();
    }
    return out;
  }

  static std::string statuses(const ProductCreativeTask& task) {
    std::string out{status_text(task.status)};
    for (const auto& image : task.image_tasks) out += " " + std::to_string(image.image_number) + ":" + image.status;
    return out;
  }
};

TEST_F(CreativeExecutionTest, SampleConfirmationAndRemainingThroughTheListingChain) {
  // Every image's facts are known once the usage is said and the
  // comparison image (no comparison was ever confirmed) is left out.
  const std::string id = create_task(/*approve=*/false, with_usage());
  drop_images(id, "comparison");
  const std::string all_confirmed =
      "CONFIRMED product_facts:CONFIRMED source_image:CONFIRMED sample_ready:CONFIRMED sample_file:CONFIRMED "
      "quality_check:CONFIRMED human_confirmation:CONFIRMED";
  ProductCreativeTask created = task(id);
  EXPECT_EQ(created.status, ProductCreativeStatus::kWaitingConfirm);
  EXPECT_EQ(created.approval_status, ProductCreativeApprovalStatus::kPending);
  ASSERT_GE(created.image_tasks.size(), 2u);
  EXPECT_TRUE(created.product_dna.confirmed);
  EXPECT_EQ(created.product_dna.visual_identity.primary_image_hash,
            sha256_hex(lumora::testing::read_bytes(assets_dir() / "photo.png")));

  EXPECT_EQ(acceptance(id),
            "WAITING product_facts:CONFIRMED source_image:CONFIRMED sample_ready:WAITING sample_file:WAITING "
            "quality_check:WAITING human_confirmation:WAITING");

  call("approve_product_creative_task", task_argument(id));
  EXPECT_EQ(statuses(task(id)).substr(0, 6), "READY ");
  EXPECT_EQ(acceptance(id),
            "WAITING product_facts:CONFIRMED source_image:CONFIRMED sample_ready:CONFIRMED sample_file:WAITING "
            "quality_check:WAITING human_confirmation:WAITING");

  // The sample: identify, correct and plan the execution draft, then the first image.
  const json::Value sampled = sample(id);
  const std::string draft = "creative-execution-" + id;
  EXPECT_EQ(sampled.find("execution_draft_id")->as_string(), draft);
  ProductCreativeTask after_sample = task(id);
  EXPECT_EQ(after_sample.status, ProductCreativeStatus::kQualityCheck) << after_sample.last_error.value_or("");
  EXPECT_EQ(after_sample.image_tasks[0].status, "PASSED");
  EXPECT_EQ(after_sample.image_tasks[0].verification_status, ProductImageVerificationStatus::kPass);
  ASSERT_TRUE(after_sample.image_tasks[0].generated_path);
  // Stored as the listing draft stores it, relative to the asset folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(assets_dir() / *after_sample.image_tasks[0].generated_path))
      << *after_sample.image_tasks[0].generated_path;
  for (std::size_t i = 1; i < after_sample.image_tasks.size(); ++i) {
    EXPECT_EQ(after_sample.image_tasks[i].status, "READY");
  }
  EXPECT_EQ(column(draft, "status"), "SAMPLE_READY");
  EXPECT_EQ(*workflow_of(draft).find("facts_confirmed"), json::Value(true));
  EXPECT_EQ(rows("SELECT status FROM product_image_verifications WHERE task_id = ?1", {id}), "PASS\n");
  EXPECT_EQ(decisions(id),
            "GENERATING|人工已批准创作方案，开始调用既有首图样片链路\n"
            "QUALITY_CHECKING|真实素材已通过商品一致性与中文商业排版检查\n"
            "SAMPLE|图片已生成，等待人工确认首图或补充质量证据\n");
  EXPECT_EQ(receipts(), fmt::format("creative-command-{0}-sample|EXECUTING|已批准创作方案，正在调用既有首图生成链路\n"
                                    "creative-command-{0}-sample:1|CONFIRMED|"
                                    "真实图片文件已生成并通过质量检查，等待最终人工确认\n",
                                    id));
  EXPECT_EQ(creative_audit(),
            "product_engine.creative_task_created\nproduct_engine.creative_task_approved\n"
            "product_engine.creative_sample_started\nproduct_engine.creative_execution_finished\n");
  const std::string finished = rows(
      "SELECT detail_json FROM audit_events WHERE action = 'product_engine.creative_execution_finished'");
  EXPECT_NE(finished.find(R"("formalMaterialStatus":"BLOCKED_BY_QUALITY_OR_CONFIRMATION")"), std::string::npos);
  EXPECT_NE(finished.find(R"("stage":"SAMPLE","status":"QUALITY_CHECK")"), std::string::npos) << finished;

  EXPECT_EQ(acceptance(id),
            "WAITING product_facts:CONFIRMED source_image:CONFIRMED sample_ready:CONFIRMED sample_file:CONFIRMED "
            "quality_check:CONFIRMED human_confirmation:WAITING");

  // The seller confirms the sample: the draft's sample too.
  const json::Value confirmed = call("confirm_product_creative_sample", task_argument(id));
  EXPECT_EQ(confirmed.find("status")->as_string(), "READY");
  EXPECT_TRUE(confirmed.find("sample_confirmed_at")->is_string());
  EXPECT_EQ(column(draft, "status"), "SAMPLE_CONFIRMED");
  EXPECT_EQ(rows("SELECT reason FROM product_creative_decisions WHERE stage = 'SAMPLE_CONFIRMED'"),
            "人工确认通过首图样片，已解锁其余图片准备阶段\n");

  EXPECT_EQ(acceptance(id), all_confirmed);

  // The remaining images.
  const json::Value completed = call("start_product_creative_remaining", task_argument(id));
  const ProductCreativeTask done = task(id);
  EXPECT_EQ(statuses(done).substr(0, 10), "COMPLETED ") << statuses(done) << " " << done.last_error.value_or("");
  EXPECT_EQ(completed.find("status")->as_string(), status_text(done.status));
  for (const auto& image : done.image_tasks)
    EXPECT_EQ(image.verification_status, ProductImageVerificationStatus::kPass);
  EXPECT_EQ(rows("SELECT count(*) FROM product_image_verifications WHERE task_id = ?1", {id}),
            std::to_string(done.image_tasks.size()) + "\n");
  EXPECT_EQ(rows("SELECT reason FROM product_creative_decisions WHERE stage = 'REMAINING'"),
            "全部图片已取得真实文件并通过质量检查\n");
  EXPECT_EQ(rows("SELECT count(*) FROM execution_receipts WHERE command_id LIKE 'creative-command-%-remaining:%' "
                 "AND status = 'CONFIRMED'"),
            std::to_string(done.image_tasks.size() - 1) + "\n");
  const std::string last_finish = rows(
      "SELECT detail_json FROM audit_events WHERE action = 'product_engine.creative_execution_finished' "
      "ORDER BY rowid DESC LIMIT 1");
  EXPECT_NE(last_finish.find(R"("formalMaterialStatus":"WAITING_FINAL_REVIEW")"), std::string::npos);
  EXPECT_EQ(acceptance(id), all_confirmed);
}

// Every refusal of the two starts and the confirmation comes before the
// chain and stores nothing: the task's row is byte for byte as it was, also
// when the sample start had already chosen the first image's route.
TEST_F(CreativeExecutionTest, StartAndConfirmationRefusals) {
  const std::string id = create_task();
  const ProductCreativeTask approved = task(id);
  struct Case {
    const char* command;
    void (*arrange)(ProductCreativeTask&);
    const char* refusal;
  };
  const Case cases[] = {
      {"start_product_creative_sample",
       [](ProductCreativeTask& t) { t.approval_status = ProductCreativeApprovalStatus::kPending; },
       "创作方案尚未通过人工确认"},
      {"start_product_creative_sample",
       [](ProductCreativeTask& t) {
         t.approval_status = ProductCreativeApprovalStatus::kPending;
         t.store_id = " ";
       },
       "创作方案尚未通过人工确认"},
      {"start_product_creative_sample", [](ProductCreativeTask& t) { t.store_id = " "; },
       "创作任务未绑定店铺，不能调用旧品图执行链路"},
      {"start_product_creative_sample", [](ProductCreativeTask& t) { t.image_tasks.clear(); }, "没有可执行的首图任务"},
      {"start_product_creative_sample",
       [](ProductCreativeTask& t) {
         for (auto& image : t.product_dna.visual_identity.original_images) image.rights_confirmed = false;
       },
       "缺少可核验商品图片"},
      {"start_product_creative_sample", [](ProductCreativeTask& t) { t.image_tasks[0].status = "PASSED"; },
       "首图任务不在准备执行状态"},
      {"start_product_creative_remaining", [](ProductCreativeTask&) {}, "请先人工确认通过首图样片，再生成其余图片"},
      {"start_product_creative_remaining",
       [](ProductCreativeTask& t) {
         t.image_tasks[0].status = "PASSED";
         t.execution_draft_id = "creative-execution-" + t.task_id;
       },
       "请先人工确认通过首图样片，再生成其余图片"},
      {"start_product_creative_remaining",
       [](ProductCreativeTask& t) {
         for (auto& image : t.image_tasks) image.status = "GENERATED";
         t.image_tasks[0].status = "PASSED";
         t.sample_confirmed_at = "2026-01-01T00:00:00+00:00";
       },
       "没有等待生成的图片任务"},
      {"start_product_creative_remaining",
       [](ProductCreativeTask& t) {
         t.image_tasks[0].status = "PASSED";
         t.sample_confirmed_at = "2026-01-01T00:00:00+00:00";
       },
       "缺少旧品图执行草稿"},
      {"confirm_product_creative_sample", [](ProductCreativeTask&) {}, "首图尚未建立旧品图执行草稿"},
      {"confirm_product_creative_sample",
       [](ProductCreativeTask& t) {
         t.image_tasks.clear();
         t.execution_draft_id = "creative-execution-" + t.task_id;
       },
       "没有首图任务"},
      {"confirm_product_creative_sample",
       [](ProductCreativeTask& t) { t.execution_draft_id = "creative-execution-" + t.task_id; },
       "首图尚未取得真实文件和完整质检通过回执，不能解锁剩余图片"},
      {"confirm_product_creative_sample",
       [](ProductCreativeTask& t) {
         t.image_tasks[0].status = "PASSED";
         t.execution_draft_id = "never-made";
       },
       "商品草稿不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.refusal);
    ProductCreativeTask arranged = approved;
    c.arrange(arranged);
    save(arranged);
    const std::string decisions_before = decisions(id);
    const std::string row_before = task_row(id);
    EXPECT_EQ(call_error(c.command, task_argument(id)), c.refusal);
    EXPECT_EQ(task_row(id), row_before);
    EXPECT_EQ(decisions(id), decisions_before);
  }
  EXPECT_EQ(call_error("start_product_creative_sample", task_argument("creative-task-none")), "商品创作任务不存在");
  EXPECT_EQ(call_error("confirm_product_creative_sample", task_argument("creative-task-none")), "商品创作任务不存在");
  EXPECT_EQ(image_requests(), 0u);
  EXPECT_EQ(rows("SELECT count(*) FROM listing_drafts"), "0\n");
}

TEST_F(CreativeExecutionTest, AChainErrorIsRecordedAndNothingIsReportedAsGenerated) {
  const std::string id = create_task();
  // The product left the store: the listing chain refuses at its first step.
  exec("DELETE FROM products WHERE id = 'p1'");
  const std::string error = sample_error(id);
  EXPECT_EQ(error, "商品 p1 不存在或不属于店铺 s1");
  const ProductCreativeTask failed = task(id);
  EXPECT_EQ(failed.status, ProductCreativeStatus::kFailed);
  EXPECT_EQ(failed.last_error, error);
  EXPECT_EQ(failed.image_tasks[0].status, "FAILED");
  EXPECT_EQ(failed.image_tasks[0].quality_summary.back(), error);
  EXPECT_FALSE(failed.image_tasks[0].generated_path);
  EXPECT_EQ(failed.image_tasks[1].status, "READY");
  EXPECT_EQ(rows("SELECT stage, reason, json_extract(evidence_json, '$.errorType') FROM product_creative_decisions "
                 "WHERE task_id = ?1 ORDER BY rowid",
                 {id}),
            "GENERATING|人工已批准创作方案，开始调用既有首图样片链路|NULL\n"
            "SAMPLE|旧品图真实执行链路失败，V5 未伪造生成成功|EXECUTION_ERROR\n");
  EXPECT_EQ(rows("SELECT status, message FROM execution_receipts WHERE command_id LIKE 'creative-command-%' "
                 "ORDER BY rowid DESC LIMIT 1"),
            "FAILED|" + error + "\n");
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.formalMaterialStatus') FROM audit_events "
                 "WHERE action = 'product_engine.creative_execution_failed'"),
            "BLOCKED\n");
  EXPECT_EQ(rows("SELECT count(*) FROM product_image_verifications"), "0\n");
  EXPECT_TRUE(acceptance(id).starts_with("FAILED ")) << acceptance(id);

  // Once the product is back, the seller starts the sample again and the
  // chain makes it: a failed chain strands no task.
  exec("INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
       "VALUES ('p1', 's1', 'pp1', '象牌保温杯', 't', 't')");
  sample(id);
  const ProductCreativeTask again = task(id);
  EXPECT_NE(again.status, ProductCreativeStatus::kFailed) << again.last_error.value_or("");
  EXPECT_EQ(again.image_tasks[0].status, "PASSED") << statuses(again);
  EXPECT_TRUE(again.image_tasks[0].generated_path);
}

TEST_F(CreativeExecutionTest, FailuresOfTheRecordsThemselves) {
  // The start's side record fails: the stage is recorded as failed before
  // any chain call, with that record's error.
  const std::string first = create_task();
  exec("CREATE TRIGGER refuse_start BEFORE INSERT ON execution_receipts WHEN NEW.status = 'EXECUTING' "
       "BEGIN SELECT RAISE(ABORT, 'receipt refused'); END");
  const std::string start_error = sample_error(first);
  EXPECT_NE(start_error.find("receipt refused"), std::string::npos) << start_error;
  EXPECT_EQ(statuses(task(first)).substr(0, 16), "FAILED 1:FAILED ");
  EXPECT_EQ(task(first).last_error, start_error);
  EXPECT_EQ(rows("SELECT stage FROM product_creative_decisions WHERE task_id = ?1 ORDER BY rowid", {first}),
            "GENERATING\nSAMPLE\n");
  EXPECT_EQ(image_requests(), 0u);
  exec("DROP TRIGGER refuse_start");

  // The failure decision fails: both texts are answered, and what was
  // written before it (the failed task) stays.
  const std::string second = create_task();
  exec("DELETE FROM products WHERE id = 'p1'");
  exec("CREATE TRIGGER refuse_failure BEFORE INSERT ON product_creative_decisions WHEN NEW.stage = 'SAMPLE' "
       "BEGIN SELECT RAISE(ABORT, 'decision refused'); END");
  const std::string error = sample_error(second);
  EXPECT_TRUE(error.starts_with("商品 p1 不存在或不属于店铺 s1；失败记录写入失败：")) << error;
  EXPECT_NE(error.find("decision refused"), std::string::npos) << error;
  EXPECT_EQ(task(second).status, ProductCreativeStatus::kFailed);
  EXPECT_EQ(task(second).last_error, "商品 p1 不存在或不属于店铺 s1");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'product_engine.creative_execution_failed' "
                 "AND entity_id = ?1",
                 {second}),
            "0\n");
}

TEST_F(CreativeExecutionTest, AFailingAuditWriteInsideTheFinishStoresNothingOfIt) {
  const std::string id = create_task();
  exec("CREATE TRIGGER refuse_finish BEFORE INSERT ON audit_events "
       "WHEN NEW.action = 'product_engine.creative_execution_finished' "
       "BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  EXPECT_NE(sample_error(id).find("audit refused"), std::string::npos);
  const ProductCreativeTask left = task(id);
  EXPECT_EQ(statuses(left).substr(0, 24), "GENERATING 1:GENERATING ");
  EXPECT_EQ(rows("SELECT count(*) FROM product_image_verifications"), "0\n");
  EXPECT_EQ(rows("SELECT count(*) FROM product_creative_decisions WHERE stage <> 'GENERATING'"), "0\n");
  EXPECT_EQ(rows("SELECT count(*) FROM execution_receipts WHERE command_id LIKE 'creative-command-%:%'"), "0\n");
}

// One first-image rule: the sample is the image with the smallest number,
// the first of equals, whatever the numbers are.
TEST_F(CreativeExecutionTest, ASampleFinishesWhateverTheFirstImagesNumber) {
  struct Case {
    const char* name;
    void (*renumber)(ProductCreativeTask&);
  };
  const Case cases[] = {
      {"numbers from 2", [](ProductCreativeTask& t) { for (auto& image : t.image_tasks) image.image_number += 1; }},
      {"two images numbered 1", [](ProductCreativeTask& t) { t.image_tasks[1].image_number = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = create_task();
    ProductCreativeTask renumbered = task(id);
    c.renumber(renumbered);
    save(renumbered);
    sample(id);
    const ProductCreativeTask after = task(id);
    EXPECT_EQ(after.status, ProductCreativeStatus::kQualityCheck) << after.last_error.value_or("");
    EXPECT_EQ(after.image_tasks[0].status, "PASSED");
    EXPECT_EQ(after.image_tasks[1].status, "READY");
  }
}

TEST_F(CreativeExecutionTest, ARejectionMadeWhileTheSampleRunsStands) {
  const std::string id = create_task();
  delay_images([](std::size_t) { return std::chrono::milliseconds(2500); });
  auto running =
      std::async(std::launch::async, [&] { return run_command("start_product_creative_sample", task_argument(id)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (image_requests() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(image_requests(), 0u);
  call("reject_product_creative_task", task_argument(id));
  const auto finished = running.get();
  const ProductCreativeTask left = task(id);
  EXPECT_EQ(left.approval_status, ProductCreativeApprovalStatus::kRejected);
  EXPECT_EQ(left.status, ProductCreativeStatus::kFailed);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(rows("SELECT count(*) FROM product_image_verifications"), "0\n");
  EXPECT_EQ(rows("SELECT stage, json_extract(evidence_json, '$.gateTaskStatus') FROM product_creative_decisions "
                 "WHERE reason LIKE '%仅记录为决策%'"),
            "SAMPLE|QUALITY_CHECK\n");
  // The outcome did not become the task's: no first image counts as generated.
  EXPECT_EQ(left.image_tasks[0].generated_path, std::nullopt);
  EXPECT_TRUE(acceptance(id).starts_with("FAILED ")) << acceptance(id);
  // Nor does the image show as generating once the stage is over.
  EXPECT_EQ(left.image_tasks[0].status, "FAILED") << statuses(left);
  ASSERT_FALSE(left.image_tasks[0].quality_summary.empty());
  EXPECT_EQ(left.image_tasks[0].quality_summary.back(), kRejectedWhileGenerating);
}

// A rejection leaves the images to the stage that holds them: the remaining
// stage's images stop showing as generating when it ends, and when its
// process died, at the next opening of the home, once no run owns them. The
// rejection itself (status, approval, last error) stands, the passed sample
// stays as it was.
TEST_F(CreativeExecutionTest, ARejectedTasksImagesStopGeneratingWhenTheirStageEndsOrItsProcessIsGone) {
  const std::string id = create_task();
  sample(id);
  call("confirm_product_creative_sample", task_argument(id));
  const ProductCreativeImageTask passed = task(id).image_tasks[0];
  ASSERT_EQ(passed.status, "PASSED");
  const std::size_t before = image_requests();
  delay_images([](std::size_t) { return std::chrono::milliseconds(2500); });
  auto running = std::async(std::launch::async,
                            [&] { return run_command("start_product_creative_remaining", task_argument(id)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (image_requests() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(image_requests(), before);
  call("reject_product_creative_task", task_argument(id));
  const auto finished = running.get();
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  const ProductCreativeTask left = task(id);
  EXPECT_EQ(left.status, ProductCreativeStatus::kFailed);
  EXPECT_EQ(left.approval_status, ProductCreativeApprovalStatus::kRejected);
  EXPECT_EQ(left.image_tasks[0], passed);
  EXPECT_EQ(statuses(left).find("GENERATING"), std::string::npos) << statuses(left);

  // The same rejection with the stage's process gone: a live owner's images
  // are left to it, an ended one's are settled, once, with nothing else.
  ProductCreativeTask held = left;
  for (std::size_t i = 1; i < held.image_tasks.size(); ++i) {
    held.image_tasks[i].status = std::string(kImageGenerating);
    held.image_tasks[i].quality_summary.clear();
  }
  save(held);
  ASSERT_TRUE(db::set_run_mark(db_, creative_run_subject(id)));
  const std::string decided = decisions(id);
  ASSERT_TRUE(recover_interrupted_creative_runs(db_));
  EXPECT_EQ(task(id), held);
  exec("DELETE FROM run_marks");
  ASSERT_EQ(run_command("get_product_creative_tasks", "{}").exit_code, 0);
  ASSERT_TRUE(recover_interrupted_creative_runs(db_));
  const ProductCreativeTask settled = task(id);
  EXPECT_EQ(settled.status, ProductCreativeStatus::kFailed);
  EXPECT_EQ(settled.approval_status, ProductCreativeApprovalStatus::kRejected);
  EXPECT_EQ(settled.last_error, held.last_error);
  EXPECT_EQ(settled.image_tasks[0], passed);
  for (std::size_t i = 1; i < settled.image_tasks.size(); ++i) {
    EXPECT_EQ(settled.image_tasks[i].status, "FAILED") << statuses(settled);
    EXPECT_EQ(settled.image_tasks[i].quality_summary, std::vector<std::string>{std::string(kRejectedWhileGenerating)});
  }
  EXPECT_EQ(decisions(id), decided);
}

TEST_F(CreativeExecutionTest, AFirstImageWithoutAPassLeavesTheListingDraftUnconfirmed) {
  const std::string id = create_task();
  sample(id);
  ProductCreativeTask generated = task(id);
  ASSERT_EQ(generated.image_tasks[0].status, "PASSED");
  generated.image_tasks[0].status = "GENERATED";
  save(generated);
  EXPECT_EQ(call_error("confirm_product_creative_sample", task_argument(id)),
            "首图尚未取得真实文件和完整质检通过回执，不能解锁剩余图片");
  EXPECT_EQ(column("creative-execution-" + id, "status"), "SAMPLE_READY");
  EXPECT_FALSE(task(id).sample_confirmed_at);
}

// The whole road with the planner's six images: each image task ends with
// the picture made for its own purpose, and the comparison image, whose
// fact nobody confirmed, is never drawn and keeps the task from COMPLETED.
// On the way, a sample start refused in QUALITY_CHECK leaves the task's row
// byte for byte as it was.
TEST_F(CreativeExecutionTest, EachImageTaskGetsItsOwnPictureAndUnconfirmedFactsAreNeverDrawn) {
  const std::string id = create_task(/*approve=*/true, with_usage());
  const std::string draft = "creative-execution-" + id;
  sample(id);
  ASSERT_EQ(task(id).status, ProductCreativeStatus::kQualityCheck);
  const std::string row_before = task_row(id);
  EXPECT_EQ(sample_error(id), "首图任务不在准备执行状态");
  EXPECT_EQ(task_row(id), row_before);

  call("confirm_product_creative_sample", task_argument(id));
  call("start_product_creative_remaining", task_argument(id));

  // What the listing item that made each file was: its kind and screen.
  auto member = [](const json::Value& item, std::string_view key) {
    const json::Value* found = item.find(key);
    return found != nullptr && found->is_string() ? found->as_string() : std::string("<none>");
  };
  const json::Value plan = plan_of(draft);
  ASSERT_TRUE(plan.is_array()) << json::to_text(plan);
  std::map<std::string, std::string> made_by;
  for (const json::Value& item : plan.as_array()) {
    made_by[member(item, "outputPath")] = member(item, "kind") + "/" + member(item, "layoutTemplate");
  }
  const ProductCreativeTask done = task(id);
  std::string pictures;
  for (const auto& image : done.image_tasks) {
    pictures += fmt::format("{} {} {}\n", image.usage, image.status,
                            image.generated_path ? made_by[*image.generated_path] : image.failure_reason.value_or("-"));
  }
  EXPECT_EQ(pictures,
            "main PASSED main/hero_minimal\n"
            "feature PASSED detail/detail_feature\n"
            "scene PASSED scene/scene_caption\n"
            "dimension PASSED detail/dimension_diagram\n"
            "comparison READY 所需事实未确认（confirmed_comparison），该图片暂不生成，不计入正式素材\n"
            "steps PASSED detail/detail_scene\n");
  EXPECT_EQ(done.status, ProductCreativeStatus::kQualityCheck) << done.last_error.value_or("");
  const std::string last_finish = rows(
      "SELECT json_extract(detail_json, '$.formalMaterialStatus') FROM audit_events "
      "WHERE action = 'product_engine.creative_execution_finished' ORDER BY rowid DESC LIMIT 1");
  EXPECT_EQ(last_finish, "BLOCKED_BY_QUALITY_OR_CONFIRMATION\n");
}

// After a rejection the sample cannot be confirmed: the task and its
// listing draft stay as they were, and nothing unlocks the remaining images.
TEST_F(CreativeExecutionTest, ARejectionStandsAgainstTheSampleConfirmation) {
  const std::string id = create_task();
  const std::string draft = "creative-execution-" + id;
  sample(id);
  call("reject_product_creative_task", task_argument(id));
  const std::string task_before = task_row(id);
  const std::string draft_before = whole_row(draft);
  EXPECT_EQ(call_error("confirm_product_creative_sample", task_argument(id)), "创作方案已被驳回，不能确认首图样片");
  EXPECT_EQ(task_row(id), task_before);
  EXPECT_EQ(whole_row(draft), draft_before);
  EXPECT_EQ(column(draft, "status"), "SAMPLE_READY");
  EXPECT_EQ(call_error("start_product_creative_remaining", task_argument(id)), "创作方案尚未通过人工确认");
  const std::size_t drawn = image_requests();
  EXPECT_FALSE(generate_error(draft, "remaining").empty());
  EXPECT_EQ(image_requests(), drawn);
}

// The confirmation's last write refused (the disk full, or the process
// ended there): the command answers the error and has changed nothing, the
// execution draft's sample included, so the seller's next confirmation
// goes through and the remaining images can follow.
TEST_F(CreativeExecutionTest, AConfirmationWhoseLastWriteFailsChangesNothingAndCanBeMadeAgain) {
  const std::string id = create_task();
  const std::string draft = "creative-execution-" + id;
  sample(id);
  ASSERT_EQ(column(draft, "status"), "SAMPLE_READY");
  const std::string task_before = task_row(id);
  const std::string draft_before = whole_row(draft);
  exec("CREATE TRIGGER refuse_confirmation BEFORE INSERT ON audit_events "
       "WHEN NEW.action = 'product_engine.creative_sample_confirmed' "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  EXPECT_EQ(call_error("confirm_product_creative_sample", task_argument(id)), "database or disk is full");
  EXPECT_EQ(task_row(id), task_before);
  EXPECT_EQ(whole_row(draft), draft_before);
  exec("DROP TRIGGER refuse_confirmation");

  const json::Value confirmed = call("confirm_product_creative_sample", task_argument(id));
  EXPECT_TRUE(confirmed.find("sample_confirmed_at") != nullptr && confirmed.find("sample_confirmed_at")->is_string());
  EXPECT_EQ(column(draft, "status"), "SAMPLE_CONFIRMED");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'listing_sample.confirmed'"), "1\n");
}

// A first image whose picture left the disk after the gate passed it
// (deleted by hand, emptied by a crash, cut short by a copy of the home) is
// not confirmed unseen: the refusal names it, the task and its draft stay
// as they were, and once the picture is whole again the confirmation goes
// through.
TEST_F(CreativeExecutionTest, AFirstImageWhosePictureIsGoneIsNotConfirmed) {
  const std::string id = create_task();
  const std::string draft = "creative-execution-" + id;
  sample(id);
  const fs::path picture = assets_dir() / *task(id).image_tasks.at(0).generated_path;
  const std::string whole = lumora::testing::read_bytes(picture);
  const struct {
    const char* name;
    std::optional<std::string> left;  // the file's bytes; none when deleted
  } cases[] = {{"deleted", std::nullopt}, {"emptied", ""}, {"cut short", whole.substr(0, whole.size() / 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(picture);
    if (c.left) lumora::testing::write_bytes(picture, *c.left);
    const std::string task_before = task_row(id);
    const std::string draft_before = whole_row(draft);
    // (the image library's own warning may stand before it on the tool's stderr)
    EXPECT_EQ(lumora::testing::last_line(call_error("confirm_product_creative_sample", task_argument(id))),
              "「主图-01」的图片文件已不在本机或已损坏，未确认；请重新生成或单独调整这张图片后再确认");
    EXPECT_EQ(task_row(id), task_before);
    EXPECT_EQ(whole_row(draft), draft_before);
  }
  lumora::testing::write_bytes(picture, whole);
  call("confirm_product_creative_sample", task_argument(id));
  EXPECT_EQ(column(draft, "status"), "SAMPLE_CONFIRMED");
  EXPECT_TRUE(task(id).sample_confirmed_at);
}

// The listing's own confirmation, called on a creative task's execution
// draft, is refused with the draft untouched: the creative gate's verdict
// and the task's confirmation come with the creative command alone, which
// then still goes through.
TEST_F(CreativeExecutionTest, TheListingConfirmationLeavesACreativeExecutionDraftToItsTask) {
  const std::string id = create_task();
  const std::string draft = "creative-execution-" + id;
  sample(id);
  ASSERT_EQ(column(draft, "status"), "SAMPLE_READY");
  const std::string draft_before = whole_row(draft);
  const std::string input = json::to_text(
      json::Value::object({{"input", json::Value::object({{"draft_id", json::Value(" " + draft + " ")}})}}));
  EXPECT_EQ(call_error("confirm_listing_sample", input), listing::kCreativeDraftSampleElsewhere);
  EXPECT_EQ(whole_row(draft), draft_before);

  const json::Value confirmed = call("confirm_product_creative_sample", task_argument(id));
  EXPECT_TRUE(confirmed.find("sample_confirmed_at") != nullptr && confirmed.find("sample_confirmed_at")->is_string());
  EXPECT_EQ(column(draft, "status"), "SAMPLE_CONFIRMED");
}


// A stage killed at each durable write of its pictures (the writer's stop
// points) leaves its task GENERATING with an owner that is gone: the next
// opening records the stage's failure with its reason, the same start
// command makes the images again, passed ones stay, and the execution
// draft's folder holds only pictures its row names.
class InterruptedCreativeRunTest : public CreativeExecutionTest {
 protected:
  void kill_at(std::string_view command, const std::string& id, std::string_view step, std::string_view pattern) {
    const fs::path overrides = home_.path() / "stop.json";
    auto settings = json::parse(lumora::testing::read_bytes(overrides_));
    ASSERT_TRUE(settings);
    settings->as_object()["test.stop_at"] = json::Value(step);
    settings->as_object()["test.stop_file"] = json::Value(pattern);
    lumora::testing::write_bytes(overrides, json::to_text(*settings));
    ::setenv("LUMORA_RESOURCE_DIR", resources_.c_str(), 1);
    // Another process opening the home while the stage's process still
    // lives leaves the stage alone: its owner mark names a living run.
    std::optional<ProductCreativeTask> while_running;
    bool left_alone = false;
    ASSERT_TRUE(lumora::testing::kill_invoke_when_stopped(
        home_.path(), std::string(command), task_argument(id), overrides, [&] {
          while_running = task(id);
          left_alone = run_command("get_product_creative_tasks", "{}").exit_code == 0 && task(id) == *while_running;
        }));
    EXPECT_TRUE(left_alone) << statuses(task(id));
    ASSERT_TRUE(while_running);
    EXPECT_EQ(while_running->status, ProductCreativeStatus::kGenerating);
    const auto reopened = run_command("get_product_creative_tasks", "{}");
    ASSERT_EQ(reopened.exit_code, 0) << reopened.err;
  }

  // Files of the draft's picture folder that its stored row does not name.
  std::vector<std::string> unnamed_pictures(const std::string& draft) {
    const std::string named = column(draft, "image_plan_json") + column(draft, "raw_input_json");
    std::vector<std::string> unnamed;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(assets_dir() / "generated" / draft, error)) {
      const std::string name = entry.path().filename().string();
      if (named.find(name) == std::string::npos) unnamed.push_back(name);
    }
    return unnamed;
  }
};

constexpr std::array<std::string_view, 3> kWriteSteps = {"fsync", "rename", "folder_fsync"};

TEST_F(InterruptedCreativeRunTest, AKilledSampleAndAKilledRemainingStageAreMadeAgainByTheirStart) {
  for (std::string_view step : kWriteSteps) {
    SCOPED_TRACE(step);
    const std::string id = whole_task();
    const std::string draft = "creative-execution-" + id;
    // The sample, killed at the model layer of its picture.
    ASSERT_NO_FATAL_FAILURE(kill_at("start_product_creative_sample", id, step, "*-model.png"));
    ProductCreativeTask left = task(id);
    EXPECT_EQ(statuses(left).substr(0, 16), "FAILED 1:FAILED ") << statuses(left);
    EXPECT_EQ(left.last_error, std::string(kCreativeRunInterrupted));
    EXPECT_TRUE(is_retryable_image_failure(left.image_tasks[0]));

    sample(id);
    ProductCreativeTask sampled = task(id);
    EXPECT_EQ(sampled.status, ProductCreativeStatus::kQualityCheck) << sampled.last_error.value_or("");
    ASSERT_EQ(sampled.image_tasks[0].status, "PASSED");
    EXPECT_EQ(unnamed_pictures(draft), std::vector<std::string>{});
    call("confirm_product_creative_sample", task_argument(id));

    // The remaining images, killed at their first finished picture.
    ASSERT_NO_FATAL_FAILURE(kill_at("start_product_creative_remaining", id, step, "*[0-9a-f].png"));
    left = task(id);
    EXPECT_EQ(left.status, ProductCreativeStatus::kFailed);
    EXPECT_EQ(left.last_error, std::string(kCreativeRunInterrupted));
    EXPECT_EQ(left.image_tasks[0], sampled.image_tasks[0]) << "the passed sample stays as it was";

    call("start_product_creative_remaining", task_argument(id));
    const ProductCreativeTask done = task(id);
    EXPECT_EQ(statuses(done).substr(0, 10), "COMPLETED ") << statuses(done) << " " << done.last_error.value_or("");
    EXPECT_EQ(done.image_tasks[0], sampled.image_tasks[0]);
    EXPECT_EQ(unnamed_pictures(draft), std::vector<std::string>{});
  }
}

// The sample killed at random instants: the kill delay is drawn from a seed
// the trace names, spread over the time one sample left alone takes.
// Wherever it fell, the next opening leaves the task as approved (killed
// before the stage began), finished, or failed with the interruption as its
// retryable reason, never GENERATING; the start command then makes the
// sample, and the draft's folder holds only pictures its row names.
TEST_F(InterruptedCreativeRunTest, ASampleKilledAnywhereIsMadeAgainByItsStart) {
  constexpr int kRounds = 4;
  ::setenv("LUMORA_RESOURCE_DIR", resources_.c_str(), 1);
  const std::string timed = create_task();
  const auto started = std::chrono::steady_clock::now();
  sample(timed);
  const auto span =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(task(timed).status, ProductCreativeStatus::kQualityCheck);

  lumora::testing::RandomKillDelays delays(span);
  for (int round = 0; round < kRounds; ++round) {
    const auto draw = delays.next(round);
    SCOPED_TRACE(draw.trace);
    const std::string id = create_task();
    const std::string draft = "creative-execution-" + id;
    const std::string approved = task_row(id);
    const auto ended = lumora::testing::kill_invoke_after(home_.path(), "start_product_creative_sample",
                                                          task_argument(id), overrides_, draw.delay);
    ASSERT_TRUE(ended.started);
    ASSERT_TRUE(ended.killed || ended.exit_code == 0) << ended.exit_code;
    const auto reopened = run_command("get_product_creative_tasks", "{}");
    ASSERT_EQ(reopened.exit_code, 0) << reopened.err;

    const ProductCreativeTask left = task(id);
    if (left.status == ProductCreativeStatus::kQualityCheck) {
      EXPECT_EQ(unnamed_pictures(draft), std::vector<std::string>{});
      continue;  // the sample ended before the kill
    }
    if (left.status == ProductCreativeStatus::kFailed) {
      EXPECT_EQ(left.last_error, std::string(kCreativeRunInterrupted));
      EXPECT_TRUE(is_retryable_image_failure(left.image_tasks[0])) << statuses(left);
    } else {
      EXPECT_EQ(task_row(id), approved) << "killed before the stage began: " << statuses(left);
    }
    sample(id);
    const ProductCreativeTask sampled = task(id);
    EXPECT_EQ(sampled.status, ProductCreativeStatus::kQualityCheck) << sampled.last_error.value_or("");
    EXPECT_EQ(sampled.image_tasks[0].status, "PASSED");
    EXPECT_EQ(unnamed_pictures(draft), std::vector<std::string>{});
  }
}

// Opening a home records an abandoned stage only when, inside the failure's
// own write transaction, its owner is gone: while the decision is made no
// other process can write (a new start setting its mark waits), a live
// owner's stage is left to it, and an abandoned one becomes the stage's
// failure with the interruption as its reason.
TEST_F(CreativeExecutionTest, RecoveryDecidesOnTheOwnerInsideItsWriteTransaction) {
  const std::string id = create_task();
  ProductCreativeTask running = task(id);
  running.status = ProductCreativeStatus::kGenerating;
  running.image_tasks[0].status = std::string(kImageGenerating);
  save(running);

  db::DbConnection other = lumora::testing::open_file(paths_.database_path);
  lumora::testing::exec(other, "PRAGMA busy_timeout = 0");
  bool other_could_write = true;
  const FailureStageChoice watch = [&](const ProductCreativeTask* stored) -> Result<std::optional<std::string_view>> {
    EXPECT_TRUE(stored != nullptr && stored->status == ProductCreativeStatus::kGenerating);
    other_could_write = sqlite3_exec(other.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (other_could_write) sqlite3_exec(other.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return std::nullopt;
  };
  EXPECT_EQ(record_creative_failure_when(db_, running, watch, kCreativeRunInterrupted), false);
  EXPECT_FALSE(other_could_write) << "the decision is made under the write lock";
  EXPECT_EQ(task(id).status, ProductCreativeStatus::kGenerating) << "no stage chosen, nothing recorded";

  // This process holds the mark: its stage is left to it.
  ASSERT_TRUE(db::set_run_mark(db_, creative_run_subject(id)));
  const std::string decided = decisions(id);
  ASSERT_TRUE(recover_interrupted_creative_runs(db_));
  EXPECT_EQ(task(id).status, ProductCreativeStatus::kGenerating);
  EXPECT_EQ(decisions(id), decided);

  // Without a live owner the stage is recorded as failed, once.
  exec("DELETE FROM run_marks");
  ASSERT_TRUE(recover_interrupted_creative_runs(db_));
  ASSERT_TRUE(recover_interrupted_creative_runs(db_));
  const ProductCreativeTask recovered = task(id);
  EXPECT_EQ(recovered.status, ProductCreativeStatus::kFailed);
  EXPECT_EQ(recovered.last_error, std::string(kCreativeRunInterrupted));
  EXPECT_TRUE(is_retryable_image_failure(recovered.image_tasks[0]));
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'product_engine.creative_execution_failed' "
                 "AND entity_id = ?1",
                 {id}),
            "1\n");
}

TEST_F(CreativeExecutionTest, ARemainingImageThatMetAServerErrorIsMadeAgainAloneByTheNextStart) {
  const std::string id = sample_confirmed_whole_task();
  const std::string draft = "creative-execution-" + id;
  queue_image_answer(FakeAnswer::error(503, "service unavailable"));

  call("start_product_creative_remaining", task_argument(id));
  const ProductCreativeTask failed = task(id);
  std::vector<std::size_t> failing;
  for (std::size_t i = 0; i < failed.image_tasks.size(); ++i) {
    if (failed.image_tasks[i].status == "FAILED") failing.push_back(i);
  }
  ASSERT_EQ(failing.size(), 1u) << statuses(failed);
  EXPECT_TRUE(is_retryable_image_failure(failed.image_tasks[failing[0]]))
      << failed.image_tasks[failing[0]].failure_reason.value_or("");
  EXPECT_EQ(column(draft, "status"), "QUALITY_BLOCKED");

  const std::size_t before = image_requests();
  call("start_product_creative_remaining", task_argument(id));
  EXPECT_EQ(image_requests() - before, 1u) << "only the failed image is requested again";
  const ProductCreativeTask done = task(id);
  EXPECT_EQ(statuses(done).substr(0, 10), "COMPLETED ") << statuses(done) << " " << done.last_error.value_or("");
  for (std::size_t i = 0; i < done.image_tasks.size(); ++i) {
    if (i != failing[0]) {
      EXPECT_EQ(done.image_tasks[i].generated_path, failed.image_tasks[i].generated_path) << i;
    }
  }
  EXPECT_EQ(column(draft, "status"), "READY_FOR_REVIEW");
}

// The set the chain finished, whose outcome the task could not store (the
// finish's write refused, as on a full disk; a process ending there leaves
// the same), is taken by the next start as the chain left it: no picture is
// asked for again, and the task does not fail for ever on the chain's
// refusal of a finished set.
TEST_F(CreativeExecutionTest, ARemainingSetFinishedBeforeTheTaskTookItIsReadBackByTheNextStart) {
  const std::string id = sample_confirmed_whole_task();
  const std::string draft = "creative-execution-" + id;

  exec("CREATE TRIGGER refuse_finish BEFORE INSERT ON audit_events "
       "WHEN NEW.action = 'product_engine.creative_execution_finished' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_EQ(call_error("start_product_creative_remaining", task_argument(id)), "disk full");
  exec("DROP TRIGGER refuse_finish");
  ASSERT_EQ(column(draft, "status"), "READY_FOR_REVIEW");
  call("get_product_creative_tasks", "{}");  // the next opening settles the stage
  const ProductCreativeTask left = task(id);
  EXPECT_EQ(left.status, ProductCreativeStatus::kFailed) << statuses(left);
  EXPECT_EQ(left.last_error, std::string(kCreativeRunInterrupted));

  const std::size_t before = image_requests();
  call("start_product_creative_remaining", task_argument(id));
  EXPECT_EQ(image_requests(), before) << "the finished set is not drawn again";
  const ProductCreativeTask done = task(id);
  EXPECT_EQ(statuses(done).substr(0, 10), "COMPLETED ") << statuses(done) << " " << done.last_error.value_or("");
  const auto plan = json::parse(column(draft, "image_plan_json"));
  ASSERT_TRUE(plan && plan->is_array());
  for (std::size_t i = 1; i < done.image_tasks.size(); ++i) {
    const ProductCreativeImageTask& image = done.image_tasks[i];
    ASSERT_TRUE(image.generated_path) << i;
    EXPECT_TRUE(fs::is_regular_file(assets_dir() / *image.generated_path)) << *image.generated_path;
    const bool named = std::ranges::any_of(plan->as_array(), [&](const json::Value& item) {
      const json::Value* path = item.find("outputPath");
      return path != nullptr && path->is_string() && path->as_string() == *image.generated_path;
    });
    EXPECT_TRUE(named) << "the picture the draft holds for image " << image.image_number;
  }
}

// A creative task draws its pictures through its execution draft and names
// the ones its gate judged: none of them is drawn behind it through the
// listing commands on that draft, neither the sample redrawn before the
// seller confirms it nor the remaining images after. Each refusal leaves
// the draft's row, the task's row and the folder as they were and asks the
// image model nothing; the seller confirms the picture the task names, and
// the task still makes its remaining images itself.
TEST_F(CreativeExecutionTest, TheTasksPicturesAreNotDrawnBehindItThroughItsExecutionDraft) {
  const std::string id = whole_task();
  sample(id);
  const std::string draft = "creative-execution-" + id;
  const fs::path folder = (assets_dir() / *task(id).image_tasks.at(0).generated_path).parent_path();
  const auto files = [&] {
    std::string names;
    for (const auto& entry : fs::directory_iterator(folder)) names += entry.path().filename().string() + " ";
    return names;
  };
  const auto refused = [&](std::string_view command, const std::string& arguments) {
    SCOPED_TRACE(command);
    const std::string row = whole_row(draft);
    const std::string task_before = task_row(id);
    const std::string files_before = files();
    const std::size_t requests = image_requests();
    EXPECT_EQ(call_error(command, arguments), listing::kCreativeDraftImagesElsewhere);
    EXPECT_EQ(whole_row(draft), row);
    EXPECT_EQ(task_row(id), task_before);
    EXPECT_EQ(files(), files_before);
    EXPECT_EQ(image_requests(), requests);
  };

  refused("adjust_listing_image",
          json::to_text(json::Value::object({{"input", json::Value::object({{"draft_id", draft},
                                                                            {"kind", "main"},
                                                                            {"index", 1},
                                                                            {"instruction", "背景换成暖色木纹桌面"}})}})));
  call("confirm_product_creative_sample", task_argument(id));
  const json::Value plan = plan_of(draft);
  const json::Value* first = nullptr;
  for (const json::Value& item : plan.as_array()) {
    if (item.find("kind")->as_string() == "main" && json::to_text(*item.find("index")) == "1") first = &item;
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->find("outputRef")->as_string(), *task(id).image_tasks.at(0).generated_asset);

  refused("generate_listing_images", stage_input(" " + draft, "remaining"));
  call("start_product_creative_remaining", task_argument(id));
  EXPECT_EQ(statuses(task(id)).substr(0, 10), "COMPLETED ") << statuses(task(id));
}


// A sample the creative gate passed after an automatic repair keeps the
// failed first picture as its earlier version. Through the execution draft,
// a restore would put that picture in place of the one the task names,
// identifying or planning the draft again would drop the task's pictures
// from it, and a reference research would move it back to the reference
// stage; each would hold the draft where neither the task's confirmation
// nor a new sample could ever take it. Each is refused and
// changes nothing, and the task's confirmation still confirms the picture
// it names.
TEST_F(CreativeExecutionTest, TheTasksSampleIsNotUndoneThroughItsExecutionDraft) {
  const std::string id = whole_task();
  queue_review(FakeAnswer::chat(
      R"({"same_product":false,"product_consistency_confidence":0.2,"unexpected_text":true,"brief_match":false,)"
      R"("layout_quality":false,"text_safe":false,"score":20,"issues":["不是同一件商品"]})"));
  sample(id);
  const std::string draft = "creative-execution-" + id;
  const json::Value sampled = plan_of(draft);
  const json::Value* versions = sampled.as_array().at(0).find("previousVersions");
  ASSERT_TRUE(versions != nullptr && versions->is_array() && !versions->as_array().empty())
      << "the repair keeps the failed first picture";

  const std::string draft_input = fmt::format(R"("id":"{}","store_id":"s1","source_images":["{}"])", draft, kSellerPhotoRef);
  const struct {
    std::string_view command;
    std::string arguments;
    std::string_view error;
  } refused[] = {
      {"restore_listing_image_version",
       fmt::format(R"({{"input":{{"draft_id":"{}","kind":"main","index":1}}}})", draft),
       listing::kCreativeDraftImagesElsewhere},
      {"generate_listing_draft", fmt::format(R"({{"input":{{{}}}}})", draft_input),
       listing::kCreativeDraftImagesElsewhere},
      {"research_listing_references", fmt::format(R"({{"input":{{"draft_id":"{}"}}}})", draft),
       listing::kCreativeDraftImagesElsewhere},
      {"generate_listing_draft",
       fmt::format(R"({{"input":{{{},"workflow_action":"plan","facts_confirmed":true,"product_name":"象牌保温杯",)"
                   R"("category":"保温杯","main_image_count":5,"detail_image_count":3,"target_platform":"jd"}}}})",
                   draft_input),
       listing::kCreativeDraftImagesElsewhere},
      // Rejected, the draft would refuse the task's sample confirmation.
      {"review_listing_draft", fmt::format(R"({{"input":{{"id":"{}","decision":"reject"}}}})", draft),
       listing::kCreativeDraftReviewedWithTask},
      // Deleted, the draft would take the task's pictures and the draft its
      // next stage draws through.
      {"delete_listing_draft", fmt::format(R"({{"draftId":"{}"}})", draft), listing::kCreativeDraftDeletedWithTask},
  };
  const auto pictures = [&] {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(assets_dir() / "generated" / draft, error)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  const std::set<std::string> pictures_before = pictures();
  ASSERT_FALSE(pictures_before.empty());
  for (const auto& [command, arguments, error] : refused) {
    SCOPED_TRACE(arguments);
    const std::string row = whole_row(draft);
    const std::string task_before = task_row(id);
    EXPECT_EQ(call_error(command, arguments), error);
    EXPECT_EQ(whole_row(draft), row);
    EXPECT_EQ(task_row(id), task_before);
  }
  EXPECT_EQ(pictures(), pictures_before);

  call("confirm_product_creative_sample", task_argument(id));
  EXPECT_EQ(column(draft, "status"), "SAMPLE_CONFIRMED");
  EXPECT_EQ(plan_of(draft).as_array().at(0).find("outputRef")->as_string(), *task(id).image_tasks.at(0).generated_asset);
}

}  // namespace
}  // namespace lumora::product_creative
