// The creative quality gate over plan items as the listing images leave
// them: the outcome of each image, its summary lines and issues, what is
// written into its image task, the task's status and last error, the
// decisions; the controlled-reference test and the error classification.
#include "product_creative/creative_quality_gate.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "product_creative/runnable_task.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::product_creative {
namespace {

using testing::runnable_task;
namespace fs = std::filesystem;

// Gives the tests an asset root, listing-assets, holding one file, and a second real file next to
// that root. Tests start from an item that passes, break one or more properties of it, and turn it
// into evidence with evidence() before handing it to the gate.
class CreativeQualityGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates listing-assets along with generated, so assets() exists as a folder before any
    // evidence is read.
    fs::create_directories(assets() / "generated");
    lumora::testing::write_bytes(assets() / "generated" / "a.png", "png");
    // Lies outside the asset root but really exists, so a case that points here is rejected for
    // its place and not because the file is missing.
    lumora::testing::write_bytes(home_ / "outside.png", "png");
  }

  fs::path assets() const { return home_ / "listing-assets"; }

  // A plan item that passes every check.
  json::Value passing_item() const {
    // The output path is added afterwards because it depends on the temporary folder of the
    // running test. The values sit clear of the limits: confidence 0.9 against 0.85 and score 88
    // against 75, so changing one field moves the result for that field alone.
    auto item = json::parse(R"({"outputRef":"asset://listing-assets/generated/a.png","qualityGate":"PASSED",
        "qualityChecks":{"sameProduct":true,"consistencyConfidence":0.9,"unexpectedText":false,
                         "textSafe":true,"layoutQuality":true},
        "qualityScore":88,"generationRoute":"SOURCE_COMPOSITE","actualModel":"image-1"})");
    json::Value value = *item;
    value.as_object()["outputPath"] = (assets() / "generated" / "a.png").string();
    return value;
  }

  // Evidence comes from the real plan item reader and is not built by hand. The cases therefore
  // cover its defaults and conversions together with the gate, such as a score of 250 read as 100.
  // The asset root is passed in as the boundary that output files must stay within.
  CreativeQualityEvidence evidence(const json::Value& item, std::uint32_t number = 1) const {
    return listing_images::read_plan_item_outcome(item, number, assets());
  }

  lumora::testing::TempDir home_;
};

// Returns a reference into the item, so callers erase or overwrite single checks in place.
json::Value& checks_of(json::Value& item) { return item.as_object()["qualityChecks"]; }

TEST_F(CreativeQualityGateTest, OutcomeOfOneImage) {
  using V = ProductImageVerificationStatus;
  // The expected texts are compared in full with the stored issues, so a change of wording or
  // punctuation in the gate must be repeated here.
  constexpr std::string_view kNoFile = "未找到真实图片文件，禁止标记生成成功";
  constexpr std::string_view kHardGate = "旧品图硬质检未通过，禁止进入正式素材";
  constexpr std::string_view kNoReceipt = "没有可用的商品一致性回执，需人工复核";
  constexpr std::string_view kLowConfidence = "商品一致性置信度低于 85%";
  constexpr std::string_view kLowScore = "综合视觉评分低于 75 分";
  // One change to a passing item and what the gate must make of it. The issues are compared as an
  // ordered list, so new entries must be written in UTF-8 byte order: 中 (E4) comes before 没 (E6),
  // which comes before 画 (E7).
  struct Case {
    std::string name;
    std::function<void(json::Value&)> change;
    V verification;
    std::vector<std::string_view> issues;  // in stored (byte) order
  };
  // The pairs around a limit fix which side it belongs to: 0.85 passes and 0.849 fails, 75 passes
  // and 74 fails. A missing consistency receipt alone gives a warning, but together with a failed
  // check the image is FAILED and the receipt text stays among the issues.
  const std::vector<Case> cases = {
      {"every check passes", [](auto&) {}, V::kPass, {}},
      {"no qualityGate", [](auto& i) { i.as_object().erase("qualityGate"); }, V::kFailed, {kHardGate}},
      {"lower-case passed", [](auto& i) { i.as_object()["qualityGate"] = "passed"; }, V::kFailed, {kHardGate}},
      {"no consistency receipt", [](auto& i) { checks_of(i).as_object().erase("sameProduct"); }, V::kWarning,
       {kNoReceipt}},
      {"same product without confidence",
       [](auto& i) { checks_of(i).as_object().erase("consistencyConfidence"); }, V::kFailed, {kLowConfidence}},
      {"confidence 0.85 passes", [](auto& i) { checks_of(i).as_object()["consistencyConfidence"] = 0.85; },
       V::kPass, {}},
      {"confidence 0.849 fails", [](auto& i) { checks_of(i).as_object()["consistencyConfidence"] = 0.849; },
       V::kFailed, {kLowConfidence}},
      {"not the same product", [](auto& i) { checks_of(i).as_object()["sameProduct"] = false; }, V::kFailed,
       {"生成图片与已确认商品外观或身份不一致"}},
      {"stray text", [](auto& i) { checks_of(i).as_object()["unexpectedText"] = true; }, V::kFailed,
       {"检测到额外文字、伪字符或乱码"}},
      {"text not safe", [](auto& i) { checks_of(i).as_object()["textSafe"] = false; }, V::kFailed,
       {"中文文字存在不可读、截断或安全区溢出风险"}},
      {"layout failed", [](auto& i) { checks_of(i).as_object()["layoutQuality"] = false; }, V::kFailed,
       {"画面主体层次或商业版式未通过检查"}},
      {"score 75 passes", [](auto& i) { i.as_object()["qualityScore"] = 75; }, V::kPass, {}},
      {"score 74 fails", [](auto& i) { i.as_object()["qualityScore"] = 74; }, V::kFailed, {kLowScore}},
      {"score 250 counts as 100", [](auto& i) { i.as_object()["qualityScore"] = 250; }, V::kPass, {}},
      {"score 80.0 counts as 0", [](auto& i) { i.as_object()["qualityScore"] = 80.0; }, V::kFailed, {kLowScore}},
      {"no qualityChecks object",
       [](auto& i) { i.as_object()["qualityChecks"] = json::Value::array(); }, V::kFailed,
       {"中文文字存在不可读、截断或安全区溢出风险", kNoReceipt, "画面主体层次或商业版式未通过检查"}},
      {"output outside the folder",
       [this](auto& i) { i.as_object()["outputPath"] = (home_ / "outside.png").string(); }, V::kFailed, {kNoFile}},
      {"output names the folder",
       [this](auto& i) { i.as_object()["outputPath"] = (assets() / "generated").string(); }, V::kFailed, {kNoFile}},
      {"output file missing",
       [this](auto& i) { i.as_object()["outputPath"] = (assets() / "gone.png").string(); }, V::kFailed, {kNoFile}},
      {"warnings kept, repeated and gate texts once, a blank error dropped",
       [](auto& i) {
         // The number 7 leaves no issue, the repeated text is stored once, and the last entry
         // equals a text the gate raises itself.
         i.as_object()["qualityWarnings"] = *json::parse(R"(["背景偏暗", 7, "背景偏暗", "综合视觉评分低于 75 分"])");
         i.as_object()["error"] = "  ";
         // A score of 10 makes the gate add the low-score text that the warnings already hold. Two
         // issues remain in the end, which shows that duplicates are merged across both sources.
         i.as_object()["qualityScore"] = 10;
       },
       V::kFailed, {kLowScore, "背景偏暗"}},
      {"an error text alone never blocks", [](auto& i) { i.as_object()["error"] = "渲染较慢"; }, V::kPass,
       {"渲染较慢"}},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one case's change cannot leak into the next.
    json::Value item = passing_item();
    c.change(item);
    ProductCreativeTask task = runnable_task({1});
    task.image_tasks[0].status = "GENERATING";
    auto result = apply_creative_quality_gate(task, std::vector{evidence(item)}, "SAMPLE");
    // Stops the test here if the count is wrong, since the next lines index the first element.
    ASSERT_EQ(result.verifications.size(), 1u) << c.name;
    const auto& verification = result.verifications[0];
    const auto& image = result.task.image_tasks[0];
    EXPECT_EQ(verification.status, c.verification) << c.name;
    EXPECT_EQ(verification.issues, std::vector<std::string>(c.issues.begin(), c.issues.end())) << c.name;
    EXPECT_EQ(image.verification_status, c.verification) << c.name;
    // A warning leaves the image GENERATED: it has a picture but has not passed, so it still waits
    // for a person.
    const std::string_view image_status = c.verification == V::kPass      ? "PASSED"
                                          : c.verification == V::kWarning ? "GENERATED"
                                                                          : "FAILED";
    EXPECT_EQ(image.status, image_status) << c.name;
    // Issues alone do not make a failure reason. The warning case and the passing case with an
    // error text both carry issues, yet their reason stays empty.
    EXPECT_EQ(image.failure_reason.has_value(), c.verification == V::kFailed) << c.name;
    // Whether a file was accepted is derived from the expected issues. An image that fails for
    // another reason, such as score 74, still keeps its path and generation time; without an
    // accepted file both stay empty.
    const bool real_file = std::ranges::find(c.issues, kNoFile) == c.issues.end();
    EXPECT_EQ(image.generated_path.has_value(), real_file) << c.name;
    EXPECT_EQ(image.generated_at.has_value(), real_file) << c.name;
  }
}

TEST_F(CreativeQualityGateTest, SummaryLinesAndWhatTheImageTaskKeeps) {
  json::Value item = passing_item();
  checks_of(item).as_object()["consistencyConfidence"] = 0.905;  // 90.5 % rounds to 90
  item.as_object()["qualityWarnings"] = *json::parse(R"(["背景偏暗"])");
  ProductCreativeTask task = runnable_task({1});
  // Left over from an earlier run; the passing result must clear it.
  task.image_tasks[0].failure_reason = "earlier";
  auto result = apply_creative_quality_gate(task, std::vector{evidence(item)}, "SAMPLE");

  // The five lines stand in byte order too, with the consistency line second. The rounding test
  // below relies on that position.
  const std::vector<std::string> checks = {"中文商业排版：可读且在安全区内", "商品一致性：一致 (90%)",
                                           "旧品图硬质检：PASSED", "真实图片文件：已确认", "综合视觉评分：88"};
  EXPECT_EQ(result.verifications[0].checks, checks);
  EXPECT_EQ(result.verifications[0].asset_ref, "asset://listing-assets/generated/a.png");
  EXPECT_EQ(result.verifications[0].task_id, "creative-task-t");
  EXPECT_TRUE(result.verifications[0].id.starts_with("product-image-check-"));
  // The id is the prefix followed by 32 more characters.
  EXPECT_EQ(result.verifications[0].id.size(), std::string("product-image-check-").size() + 32);

  const auto& image = result.task.image_tasks[0];
  // The image's summary is the check lines followed by the issues, so a warning shows up there
  // even when the image passes.
  std::vector<std::string> summary = checks;
  summary.push_back("背景偏暗");
  EXPECT_EQ(image.quality_summary, summary);
  EXPECT_EQ(image.generated_asset, "asset://listing-assets/generated/a.png");
  EXPECT_EQ(image.generated_path, (assets() / "generated" / "a.png").string());
  EXPECT_EQ(image.generation_route, "SOURCE_COMPOSITE");
  EXPECT_EQ(image.actual_model, "image-1");
  EXPECT_FALSE(image.failure_reason.has_value());

  // A bare item: every default, the failed hard check and no receipt.
  auto bare = evidence(json::Value::object(), 1);
  // An empty item counts as failing and not as unknown: no file, score 0, confidence 0 and a hard
  // check that reads FAILED.
  EXPECT_EQ(creative_quality_checks(bare),
            (std::vector<std::string>{"中文商业排版：存在文字或版式风险", "商品一致性：未完成 (0%)",
                                      "旧品图硬质检：FAILED", "真实图片文件：缺失", "综合视觉评分：0"}));
  // Judges the task returned by the first run, whose asset, path and model are already set. A
  // fresh task would not show whether old values are cleared.
  auto judged = apply_creative_quality_gate(result.task, std::vector{bare}, "SAMPLE");
  const auto& failed = judged.task.image_tasks[0];
  EXPECT_FALSE(failed.generated_asset.has_value());  // cleared though the earlier run set it
  EXPECT_FALSE(failed.generated_path.has_value());
  EXPECT_EQ(failed.generation_route, "UNKNOWN");
  EXPECT_FALSE(failed.actual_model.has_value());  // a blank model is none
  // The image's reason joins all six issues with a full-width semicolon, in stored order. It is
  // not cut short, unlike the task's last error, which stops at three.
  EXPECT_EQ(failed.failure_reason, "中文文字存在不可读、截断或安全区溢出风险；旧品图硬质检未通过，禁止进入正式素材；"
                                   "未找到真实图片文件，禁止标记生成成功；没有可用的商品一致性回执，需人工复核；"
                                   "画面主体层次或商业版式未通过检查；综合视觉评分低于 75 分");
}

// 0.125 and 0.375 are exact in binary, so they give true halves: 12.5 goes down to the even 12 and
// 37.5 goes up to the even 38. Rounding halves up would print 13 for the first.
TEST_F(CreativeQualityGateTest, ConsistencyPercentRoundsHalvesToEven) {
  struct Case {
    double confidence;
    std::string line;
  };
  for (const auto& c : std::vector<Case>{{0.125, "商品一致性：一致 (12%)"},
                                         {0.375, "商品一致性：一致 (38%)"},
                                         {0.0, "商品一致性：一致 (0%)"},
                                         {1.0, "商品一致性：一致 (100%)"}}) {
    json::Value item = passing_item();
    checks_of(item).as_object()["consistencyConfidence"] = c.confidence;
    auto checks = creative_quality_checks(evidence(item));
    // The word 一致 follows sameProduct and not the confidence, which is why even 0% reads as
    // consistent here. The confidence limit belongs to the gate, which this call does not run.
    EXPECT_EQ(checks[1], c.line) << c.confidence;
  }
}

TEST_F(CreativeQualityGateTest, DecisionsOfEachImageAndTheStage) {
  json::Value failing = passing_item();
  failing.as_object()["qualityScore"] = 10;
  failing.as_object().erase("actualModel");
  ProductCreativeTask task = runnable_task({1, 2});
  auto result = apply_creative_quality_gate(task, std::vector{evidence(passing_item(), 1), evidence(failing, 2)},
                                            "REMAINING");
  // One decision for each of the two images, in the order of the evidence, then one that closes
  // the stage.
  ASSERT_EQ(result.decisions.size(), 3u);
  const auto& first = result.decisions[0];
  // Image decisions carry this fixed stage; the closing one carries the stage passed by the
  // caller.
  EXPECT_EQ(first.stage, "QUALITY_CHECKING");
  EXPECT_EQ(first.reason, "真实素材已通过商品一致性与中文商业排版检查");
  // Compares the whole text, so the keys must come out in alphabetical order without spaces.
  // Doubled braces are literal braces for fmt. The path is inserted as it is, so the match needs a
  // temporary path without characters that JSON escapes.
  EXPECT_EQ(json::to_text(first.evidence),
            fmt::format(R"({{"actualModel":"image-1","assetPath":"{}",)"
                        R"("assetRef":"asset://listing-assets/generated/a.png",)"
                        R"("generationRoute":"SOURCE_COMPOSITE","imageNumber":1,"issues":[],"qualityScore":88,)"
                        R"("verificationStatus":"PASS"}})",
                        (assets() / "generated" / "a.png").string()));
  EXPECT_EQ(result.decisions[1].reason, "真实素材未通过检查，已禁止进入正式素材");
  // A missing model is recorded as an empty string; the key itself stays in the evidence.
  EXPECT_EQ(result.decisions[1].evidence.find("actualModel")->as_string(), "");
  EXPECT_EQ(result.decisions[1].evidence.find("verificationStatus")->as_string(), "FAILED");
  const auto& closing = result.decisions[2];
  EXPECT_EQ(closing.stage, "REMAINING");
  EXPECT_EQ(closing.reason, "存在未通过质量检查的图片，未进入正式素材");
  EXPECT_EQ(json::to_text(closing.evidence),
            R"({"failedCount":1,"outcomeCount":2,"passedCount":1,"taskStatus":"FAILED"})");
  // Taken from the second image, whose score of 10 is its one issue.
  EXPECT_EQ(result.task.last_error, "综合视觉评分低于 75 分");
}

TEST_F(CreativeQualityGateTest, TaskStatusAndLastError) {
  json::Value passing = passing_item();
  json::Value waiting = passing_item();
  // Without a receipt the image ends as a warning, which stands for an image awaiting review.
  checks_of(waiting).as_object().erase("sameProduct");
  json::Value many_issues = passing_item();
  // Together these changes give four issues. In byte order they are the hard check, the stray
  // text, 甲 and the low score, so a limit of three drops the low score.
  many_issues.as_object()["qualityGate"] = "BLOCKED";
  checks_of(many_issues).as_object()["unexpectedText"] = true;
  many_issues.as_object()["qualityScore"] = 3;
  many_issues.as_object()["qualityWarnings"] = *json::parse(R"(["甲"])");

  // The task's status follows from all its images, including those that get no evidence in this
  // run. The earlier statuses therefore matter as much as the items.
  struct Case {
    std::string name;
    std::vector<std::string> statuses_before;  // of images 1, 2, 3
    std::vector<std::pair<json::Value, std::uint32_t>> items;
    ProductCreativeStatus status;
    std::optional<std::string> last_error;
    std::string closing_reason;
  };
  // A FAILED image from an earlier stage keeps the task failed although both new images pass. As
  // the new evidence has no issue to quote, the last error is then a general text. An image
  // awaiting review leaves the last error empty despite its issue.
  const std::vector<Case> cases = {
      {"sample passed, others waiting", {"GENERATING", "READY", "READY"}, {{passing, 1}},
       ProductCreativeStatus::kQualityCheck, std::nullopt, "图片已生成，等待人工确认首图或补充质量证据"},
      {"every image passed", {"PASSED", "GENERATING", "GENERATING"}, {{passing, 2}, {passing, 3}},
       ProductCreativeStatus::kCompleted, std::nullopt, "全部图片已取得真实文件并通过质量检查"},
      {"one waits for review", {"PASSED", "GENERATING", "GENERATING"}, {{passing, 2}, {waiting, 3}},
       ProductCreativeStatus::kQualityCheck, std::nullopt, "图片已生成，等待人工确认首图或补充质量证据"},
      {"an earlier stage's failure keeps the task failed", {"FAILED", "GENERATING", "GENERATING"},
       {{passing, 2}, {passing, 3}}, ProductCreativeStatus::kFailed, "至少一张图片未通过真实质量检查",
       "存在未通过质量检查的图片，未进入正式素材"},
      {"only the first three issues", {"PASSED", "GENERATING", "GENERATING"}, {{many_issues, 2}, {many_issues, 3}},
       ProductCreativeStatus::kFailed, "旧品图硬质检未通过，禁止进入正式素材；检测到额外文字、伪字符或乱码；甲",
       "存在未通过质量检查的图片，未进入正式素材"},
      {"no evidence at all", {"GENERATING", "READY", "READY"}, {}, ProductCreativeStatus::kQualityCheck,
       std::nullopt, "图片已生成，等待人工确认首图或补充质量证据"},
  };
  for (const auto& c : cases) {
    ProductCreativeTask task = runnable_task({1, 2, 3});
    // Expects three earlier statuses in each case, one for each image of the task.
    for (std::size_t i = 0; i < 3; ++i) task.image_tasks[i].status = c.statuses_before[i];
    task.status = ProductCreativeStatus::kGenerating;
    // Must be gone afterwards: replaced when the task fails, emptied otherwise.
    task.last_error = "stale";
    std::vector<CreativeQualityEvidence> list;
    for (const auto& [item, number] : c.items) list.push_back(evidence(item, number));
    auto result = apply_creative_quality_gate(task, list, "REMAINING");
    EXPECT_EQ(result.task.status, c.status) << c.name;
    EXPECT_EQ(result.task.last_error, c.last_error) << c.name;
    EXPECT_EQ(result.decisions.back().reason, c.closing_reason) << c.name;
    // The closing decision is written even with no evidence, so an empty list still yields one.
    EXPECT_EQ(result.decisions.size(), list.size() + 1) << c.name;
  }
  // A task without image tasks rests in QUALITY_CHECK.
  auto empty = apply_creative_quality_gate(runnable_task({}), std::vector{evidence(passing, 1)}, "SAMPLE");
  // "Every image passed" is trivially true for an empty list, so this guards against such a task
  // being reported as COMPLETED.
  EXPECT_EQ(empty.task.status, ProductCreativeStatus::kQualityCheck);
  EXPECT_EQ(empty.verifications.size(), 1u);  // evidence matching no image task is still judged
}

TEST_F(CreativeQualityGateTest, WhichImageTaskEvidenceUpdates) {
  json::Value failing = passing_item();
  failing.as_object()["qualityScore"] = 0;
  // Two images share the number 1, so a number alone cannot tell them apart.
  ProductCreativeTask task = runnable_task({1, 1, 2});
  for (auto& image : task.image_tasks) image.status = "GENERATING";

  // By number: the first of two images numbered 1, and nothing for 9.
  auto by_number =
      apply_creative_quality_gate(task, std::vector{evidence(passing_item(), 1), evidence(failing, 9)}, "SAMPLE");
  EXPECT_EQ(by_number.task.image_tasks[0].status, "PASSED");
  EXPECT_EQ(by_number.task.image_tasks[1].status, "GENERATING");
  // Evidence for number 9 changes no image but still yields a verification.
  EXPECT_EQ(by_number.verifications.size(), 2u);

  // By the positions the stage selection names: the second image numbered 1
  // is a remaining image of its own.
  const std::vector<std::size_t> positions = {1, 2};
  // The positions are zero-based indexes into image_tasks. The failing evidence numbered 1 must
  // land on index 1, though index 0 has the same number and would be found first by number.
  auto by_position = apply_creative_quality_gate(
      task, std::vector{evidence(failing, 1), evidence(passing_item(), 2)}, "REMAINING", positions);
  EXPECT_EQ(by_position.task.image_tasks[0].status, "GENERATING");
  EXPECT_EQ(by_position.task.image_tasks[1].status, "FAILED");
  EXPECT_EQ(by_position.task.image_tasks[2].status, "PASSED");
}

TEST_F(CreativeQualityGateTest, ControlledAssetReference) {
  // The folder name begins with the root's name, so comparing paths as plain text would take it
  // for the inside. The file in it exists, so a refusal cannot come from a missing file.
  fs::create_directories(home_ / "listing-assets2");
  lumora::testing::write_bytes(home_ / "listing-assets2" / "x.png", "png");
  // By its spelling this path is inside the root and its target exists. The link has to be
  // resolved to notice that it leads out.
  fs::create_symlink(home_ / "outside.png", assets() / "link-out.png");
  struct Case {
    std::string reference;
    bool controlled;
  };
  // Surrounding blanks, doubled slashes and backslashes are accepted. A "." or ".." segment is
  // refused even where the path would end at a.png again, and the scheme must be in lower case.
  const std::vector<Case> cases = {
      {"asset://listing-assets/generated/a.png", true},
      {"  asset://listing-assets/generated/a.png\t", true},
      {"asset://listing-assets/generated//./a.png", true},
      {"asset://listing-assets/generated\\a.png", true},
      {"asset://listing-assets/", false},
      {"asset://listing-assets/generated", false},  // a folder
      {"asset://listing-assets/missing.png", false},
      {"asset://listing-assets/../outside.png", false},
      {"asset://listing-assets/generated/../generated/a.png", false},
      {"asset://listing-assets/./generated/a.png", false},
      {"asset://listing-assets/" + (assets() / "generated" / "a.png").string(), false},  // absolute
      {"asset://listing-assets/C:/a.png", false},
      {"asset://listing-assets/link-out.png", false},  // a link that leaves the folder
      {"asset://listing-assets/../listing-assets2/x.png", false},
      {"ASSET://listing-assets/generated/a.png", false},
      {(assets() / "generated" / "a.png").string(), false},  // a plain path is no reference
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_reference_is_controlled(c.reference, assets()), c.controlled) << c.reference;
  }
}

// The groups are tried in order and the first match wins, so a message with words of two groups
// gets the earlier type. A message that fits no group, the empty one included, falls back to
// EXECUTION_ERROR.
TEST(ExecutionErrorType, FirstMatchingGroupAfterLowerCasing) {
  struct Case {
    std::string message;
    std::string_view type;
  };
  // "Quota" and "OutputPath" are written with capitals on purpose: they match because the message
  // is lower-cased first.
  const std::vector<Case> cases = {
      {"图片模型返回空结果", "MODEL_ERROR"},
      {"HTTP 429 Too Many Requests", "MODEL_ERROR"},
      {"API 文件上传失败", "MODEL_ERROR"},  // the model group is tested first
      {"Quota exceeded", "MODEL_ERROR"},
      {"写入 listing-assets 失败", "FILE_ERROR"},
      {"missing OutputPath", "FILE_ERROR"},
      {"路径不可用", "FILE_ERROR"},
      {"商品一致性不足", "QUALITY_ERROR"},
      {"综合评分过低", "QUALITY_ERROR"},
      {"旧品图识别阶段没有返回执行草稿", "EXECUTION_ERROR"},
      {"", "EXECUTION_ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_execution_error(c.message), c.type) << c.message;
}

}  // namespace
}  // namespace lumora::product_creative
