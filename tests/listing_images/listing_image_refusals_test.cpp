// Every refusal of the listing image generation and retry commands, through
// lumora-invoke: the exact text, the draft row exactly as before, no audit
// event and not one image or vision request.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "listing/draft_guard.h"
#include "support/listing_images_fixture.h"

namespace lumora::listing_images {
namespace {

using testing::ListingImagesHome;

// Sends the two commands arguments they must turn down and proves that a rejection changes
// nothing. Each case is one Refusal: expect_refused snapshots the draft with state_of, runs the
// command, compares the error text and then compares a second snapshot. The tables follow the
// order in which the commands check their input, so the media settings are filled in partway
// through a test and later cases reach the checks behind them. Request counts are read once at the
// end and so cover all the cases in that test.
struct Refusal {
  std::string name;
  std::string command;    // "generate_listing_images" or "retry_listing_images"
  std::string arguments;  // the command's arguments as JSON text
  std::string expected;
  std::string draft_id = "d";  // the row compared before and after
};

class ListingImageRefusalsTest : public ListingImagesHome {
 protected:
  // Built through the JSON library rather than by joining text, so an id with quotes or blanks
  // would still be escaped correctly.
  std::string retry_arguments(std::string_view draft_id) {
    return json::to_text(json::Value::object({{"draftId", draft_id}}));
  }
  // The audit count covers all listing drafts, not just this one, so an event written under
  // another draft's id would show up too. Cases about a blank or missing id keep the default "d"
  // and so compare a row that does exist.
  std::string state_of(std::string_view draft_id) {
    return whole_row(draft_id) + rows("SELECT count(*) FROM audit_events WHERE entity_type = 'listing_draft'");
  }
  // Uses EXPECT, so one wrong refusal does not hide the rest of the table. The case name is the
  // only thing that tells entries apart in the failure output.
  void expect_refused(const std::vector<Refusal>& refusals) {
    for (const Refusal& refusal : refusals) {
      const std::string before = state_of(refusal.draft_id);
      EXPECT_EQ(call_error(refusal.command, refusal.arguments), refusal.expected) << refusal.name;
      EXPECT_EQ(state_of(refusal.draft_id), before) << refusal.name;
    }
  }

  const std::string sample_ = plan_item("main", 1, "NOT_REQUESTED");
  // The status alone does not pass a sample: the "gate-missing" draft has the same GENERATED item
  // without qualityGate and is refused.
  const std::string passed_sample_ = plan_item("main", 1, "GENERATED", R"("qualityGate":"PASSED")");
  // The human confirmation lives in the raw input, apart from the gate result in the plan. The
  // remaining images need both.
  const std::string confirmed_ = workflow_raw_input(R"("sample_review":{"status":"CONFIRMED"})");
};

TEST_F(ListingImageRefusalsTest, GenerationRefusesBeforeAnyModelCallAndWritesNothing) {
  const std::string plan = "[" + sample_ + "," + plan_item("main", 2, "NOT_REQUESTED") + "]";
  const std::string set_plan = "[" + passed_sample_ + "," + plan_item("main", 2, "WAITING_FOR_SAMPLE") + "]";
  // Each draft is meant to fail one check and to get past those before it, so its status, raw
  // input and plan have to fit together. Changing one of them can move a case to an earlier
  // refusal.
  seed_draft("d", "STRATEGY_READY", workflow_raw_input(), plan);
  seed_draft("ready", "SAMPLE_READY", workflow_raw_input(), plan);
  seed_draft("no-json", "STRATEGY_READY", "{", plan);
  seed_draft("old", "STRATEGY_READY", R"({"source_images":[]})", plan);
  // The flag is the text "true", not the boolean, and must count as unconfirmed.
  seed_draft("unconfirmed", "STRATEGY_READY", R"({"_listing_workflow":{"facts_confirmed":"true"}})", plan);
  // The only source image is a blank string, which counts as no photo, and the reference research
  // is merely SEARCHED. Facts, sample and plan are in order, so the photo check is what stops this
  // draft.
  seed_draft("no-source", "SAMPLE_CONFIRMED",
             R"({"source_images":[" "],"_listing_workflow":{"facts_confirmed":true,)"
             R"("reference_research":{"status":"SEARCHED"},"sample_review":{"status":"CONFIRMED"}}})",
             set_plan);
  seed_draft("corrupt", "STRATEGY_READY", workflow_raw_input(), "[{");
  seed_draft("object-plan", "STRATEGY_READY", workflow_raw_input(), R"({"items":[]})");
  seed_draft("no-sample", "SAMPLE_CONFIRMED", confirmed_, "[" + plan_item("main", 2, "NOT_REQUESTED") + "]");
  // An index written as 1.0 does not match the sample's index 1. The sample stage then finds
  // nothing it may draw and answers with the same text as for a sample drawn twice.
  seed_draft("fraction-sample", "STRATEGY_READY", workflow_raw_input(),
             R"([{"kind":"main","index":1.0,"status":"NOT_REQUESTED"}])");
  seed_draft("unreviewed", "SAMPLE_CONFIRMED", workflow_raw_input(), set_plan);
  seed_draft("gate-missing", "SAMPLE_CONFIRMED", confirmed_,
             "[" + plan_item("main", 1, "GENERATED") + "," + plan_item("main", 2, "NOT_REQUESTED") + "]");
  seed_draft("facts", "SAMPLE_CONFIRMED", confirmed_,
             "[" + passed_sample_ + "," + plan_item("detail", 1, "HUMAN_FACTS_REQUIRED") + "]");
  seed_draft("reference", "STRATEGY_READY", workflow_raw_input(),
             "[" + plan_item("main", 1, "REFERENCE_REQUIRED") + "]");
  // A retryCount of 2 uses up the two allowed attempts, even though the draft status
  // SAMPLE_BLOCKED itself permits another sample run.
  seed_draft("twice", "SAMPLE_BLOCKED", workflow_raw_input(),
             "[" + plan_item("main", 1, "QUALITY_FAILED", R"("retryCount":2,"outputPath":"old.png")") + "]");
  // None of the three images after the sample can be drawn: one is finished, one waits for a
  // reference and one has used up its retries. The set is therefore empty rather than partly
  // runnable.
  seed_draft("all-done", "SAMPLE_CONFIRMED", confirmed_,
             "[" + passed_sample_ + "," + plan_item("main", 2, "GENERATED", R"("qualityGate":"PASSED")") + "," +
                 plan_item("main", 3, "REFERENCE_REQUIRED") + "," + plan_item("main", 4, "RETRY_LIMIT_REACHED") +
                 "]");
  // The tail is the parser's own message for the same broken text, so this test pins the prefix
  // but not the parser's wording.
  const std::string corrupt_text = "商品草稿图片计划损坏: " + json::parse("[{").error().text();

  // Checks that come before the settings: no media service configured yet.
  expect_refused({
      {"blank id", "generate_listing_images", stage_input(" \t", "sample"), "商品草稿 ID不能为空"},
      {"unknown stage", "generate_listing_images", stage_input("d", "set"), "图片生成阶段只能是首图样片或剩余整套"},
      {"missing draft", "generate_listing_images", stage_input(" nope ", "sample"), "商品草稿 nope 不存在"},
      {"sample again", "generate_listing_images", stage_input("ready", "sample"),
       "当前状态为 SAMPLE_READY，只有策划完成后才能生成首图样片", "ready"},
      {"set before confirmation", "generate_listing_images", stage_input("d", "remaining"),
       "请先在软件中确认通过硬质检的首图样片，再生成剩余图片"},
      {"raw input not JSON", "generate_listing_images", stage_input("no-json", "sample"),
       "该草稿缺少新版事实确认记录，请先重新识别商品", "no-json"},
      {"no workflow", "generate_listing_images", stage_input("old", "sample"),
       "该草稿缺少新版事实确认记录，请先重新识别商品", "old"},
      {"facts not confirmed", "generate_listing_images", stage_input("unconfirmed", "sample"),
       "商品事实尚未确认，禁止调用生图模型", "unconfirmed"},
      {"no photo, references unconfirmed", "generate_listing_images", stage_input("no-source", "remaining"),
       "没有用户上传的商品实拍图，也没有已确认有使用权的同型号参考图；请补充其中一种后再生成整套图片",
       "no-source"},
      {"no media key", "generate_listing_images", stage_input("d", "sample"), "尚未配置视觉/生图 API 密钥"},
  });

  // Must come after the first table, whose last case needs the key to be absent.
  configure_media();
  // Each statement sets one column to a single space, which shows that a blank value counts as not
  // configured.
  const std::vector<std::pair<std::string, std::string>> settings_cases = {
      {"UPDATE settings SET vision_model = ' ' WHERE id = 1",
       "尚未配置视觉质检模型；不能生成后冒充已通过商品一致性检查"},
      {"UPDATE settings SET media_base_url = ' ' WHERE id = 1", "视觉/生图接口地址或生图模型尚未配置"},
      {"UPDATE settings SET image_model = ' ' WHERE id = 1", "视觉/生图接口地址或生图模型尚未配置"},
  };
  // Taken straight after configure_media, as the reference for the restore inside the loop.
  const std::string settings = rows("SELECT media_base_url, vision_model, image_model FROM settings");
  for (const auto& [sql, expected] : settings_cases) {
    exec(sql);
    // The SQL text doubles as the case name, so a failure shows which column was blanked.
    expect_refused({{sql, "generate_listing_images", stage_input("d", "sample"), expected}});
    exec(fmt::format("UPDATE settings SET media_base_url = '{}', vision_model = 'fake-vision', "
                     "image_model = 'fake-image' WHERE id = 1",
                     media_.base_url("/v1")));
  }
  // The restore above spells the values out by hand. If they differed from what configure_media
  // wrote, the cases below could be refused over settings instead of their plans.
  ASSERT_EQ(rows("SELECT media_base_url, vision_model, image_model FROM settings"), settings);

  expect_refused({
      {"plan not JSON", "generate_listing_images", stage_input("corrupt", "sample"), corrupt_text, "corrupt"},
      {"plan not a list", "generate_listing_images", stage_input("object-plan", "sample"),
       "商品草稿图片计划不是有效列表", "object-plan"},
      {"set without a sample", "generate_listing_images", stage_input("no-sample", "remaining"), "首图样片不存在",
       "no-sample"},
      {"sample run without a sample", "generate_listing_images", stage_input("fraction-sample", "sample"),
       "首图样片已达到最多两次生成上限，请调整资料或分镜后再开始新版本", "fraction-sample"},
      {"sample not confirmed", "generate_listing_images", stage_input("unreviewed", "remaining"),
       "首图样片尚未完成商品一致性、乱码与分镜质检后的人工确认，剩余图片不会生成", "unreviewed"},
      {"sample without a gate", "generate_listing_images", stage_input("gate-missing", "remaining"),
       "首图样片尚未完成商品一致性、乱码与分镜质检后的人工确认，剩余图片不会生成", "gate-missing"},
      {"details wait for facts", "generate_listing_images", stage_input("facts", "remaining"),
       "有 1 张详情图缺少合规事实，请先补充商品资料；本次未调用生图模型", "facts"},
      {"sample without a confirmed reference", "generate_listing_images", stage_input("reference", "sample"),
       "首图样片缺少已确认的商品参考图，请先完成参考图确认；本次未调用生图模型", "reference"},
      {"sample drawn twice", "generate_listing_images", stage_input("twice", "sample"),
       "首图样片已达到最多两次生成上限，请调整资料或分镜后再开始新版本", "twice"},
      {"nothing left for the set", "generate_listing_images", stage_input("all-done", "remaining"),
       "没有需要生成的剩余图片", "all-done"},
  });

  // Another command holds the draft.
  auto guard = listing::DraftGuard::take(paths_.local_data_dir, "d");
  // An assertion, because without the guard the command would not meet the busy check and could go
  // on to call the models.
  ASSERT_TRUE(guard) << guard.error();
  expect_refused(
      {{"draft busy", "generate_listing_images", stage_input("d", "sample"), listing::draft_busy_text("d")}});
  EXPECT_EQ(image_requests(), 0u);
  EXPECT_EQ(review_requests(), 0u);
}

TEST_F(ListingImageRefusalsTest, RetryRefusesWorkflowDraftsAndEmptyRetries) {
  // One failed image is something to retry, so drafts with this plan are refused for other reasons
  // than an empty list.
  const std::string failed = R"([{"kind":"main","index":1,"status":"FAILED"}])";
  seed_draft("d", "NEEDS_REVIEW", R"({"source_images":[]})", failed);
  seed_draft("null-workflow", "NEEDS_REVIEW", R"({"_listing_workflow":null})", failed);
  seed_draft("corrupt", "NEEDS_REVIEW", "{}", "[");
  // Raw input that is not JSON does not stop a retry, which gets as far as the plan. There a
  // finished image, one lacking facts, one still GENERATING and a bare string "FAILED" are all
  // passed over.
  seed_draft("nothing", "NEEDS_REVIEW", "not json",
             R"([{"kind":"main","index":1,"status":"GENERATED"},)"
             R"({"kind":"detail","index":1,"status":"HUMAN_FACTS_REQUIRED"},)"
             R"({"kind":"detail","index":2,"status":"GENERATING"},"FAILED"])");
  // Generation reports a plan that is not a list as invalid; retry treats it as having nothing to
  // retry, despite the FAILED status inside.
  seed_draft("object-plan", "NEEDS_REVIEW", "{}", R"({"status":"FAILED"})");
  const std::string corrupt_text = "商品草稿图片计划损坏: " + json::parse("[").error().text();

  // The last case uses a workflow draft on purpose: the missing key is reported before the
  // workflow is looked at.
  expect_refused({
      {"blank id", "retry_listing_images", retry_arguments(" "), "商品草稿 ID不能为空"},
      {"missing draft", "retry_listing_images", retry_arguments("nope"), "商品草稿 nope 不存在"},
      {"no media key before the workflow test", "retry_listing_images", retry_arguments("null-workflow"),
       "尚未在系统设置配置视觉/生图 API 密钥", "null-workflow"},
  });
  configure_media();
  // With the model name empty, the next two cases fix the order: the workflow draft is still
  // refused for its workflow, and only the plain draft gets to the model check.
  exec("UPDATE settings SET image_model = '' WHERE id = 1");
  expect_refused({
      {"workflow member present, even null", "retry_listing_images", retry_arguments("null-workflow"),
       "新版zezo必须按首图样片和整套质检阶段生成，不能使用旧批量重试入口", "null-workflow"},
      {"no image model", "retry_listing_images", retry_arguments("d"), "视觉/生图接口地址或生图模型尚未配置"},
  });
  // Put back so that the following cases reach the plan.
  exec("UPDATE settings SET image_model = 'fake-image' WHERE id = 1");
  expect_refused({
      {"plan not JSON", "retry_listing_images", retry_arguments("corrupt"), corrupt_text, "corrupt"},
      {"nothing to retry", "retry_listing_images", retry_arguments("nothing"),
       "没有可重试的失败或待模型图片；需补合规事实的详情图请先补录资料", "nothing"},
      {"plan not a list", "retry_listing_images", retry_arguments("object-plan"),
       "没有可重试的失败或待模型图片；需补合规事实的详情图请先补录资料", "object-plan"},
  });
  auto guard = listing::DraftGuard::take(paths_.local_data_dir, "d");
  ASSERT_TRUE(guard) << guard.error();
  expect_refused({{"draft busy", "retry_listing_images", retry_arguments("d"), listing::draft_busy_text("d")}});
  // Counts from the start of the test, so a request made by an earlier case would fail here as
  // well.
  EXPECT_EQ(image_requests(), 0u);
}

}  // namespace
}  // namespace lumora::listing_images
