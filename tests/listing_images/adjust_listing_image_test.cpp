// The single-image adjustment through lumora-invoke against the fake media
// and text services: rules mode and the text model, one new image and one
// new version, the status table, a failed regeneration that saves nothing,
// the version cap with restores swapping back, every refusal with nothing
// written, and a draft changed meanwhile that is not overwritten.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "common/text.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "listing/draft_guard.h"
#include "listing/draft_row_check.h"
#include "listing/plan_item_versions.h"
#include "support/listing_images_fixture.h"
#include "listing_images/quality_gate.h"
#include "listing_images/rendering_home.h"
#include "support/db_probe.h"
#include "support/file_probe.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;
using testing::FakeAnswer;

// A review that meets the gate. It also judges the product, which matters to the test that sends
// the seller's photo along.
constexpr std::string_view kPassingReview =
    R"({"same_product":true,"product_consistency_confidence":0.95,"unexpected_text":false,"brief_match":true,)"
    R"("layout_quality":true,"text_safe":true,"grounding_score":90,"shadow_contact_score":90,)"
    R"("lighting_match_score":90,"material_blend_score":90,"score":92,"issues":[]})";
// Shares its flags and its 90-point scores with the passing review, but has a total of 60, names
// an issue and gives no verdict on the product.
constexpr std::string_view kFailingReview =
    R"({"brief_match":true,"layout_quality":true,"text_safe":true,"grounding_score":90,"shadow_contact_score":90,)"
    R"("lighting_match_score":90,"material_blend_score":90,"score":60,"issues":["背景杂乱"]})";

// Prepares a home with fake services in rules mode, where image and review requests succeed by
// default. A test seeds a draft directly in the database, changes the answers it cares about, runs
// the command through lumora-invoke, then reads the draft, the audit events and the picture folder
// back. Most checks compare stored values, as the command's own answer says little about what was
// saved.
class AdjustListingImage : public testing::ListingImagesHome {
 protected:
  void SetUp() override {
    testing::ListingImagesHome::SetUp();
    // A fatal assertion inside a called function leaves just that function, so the flag is tested
    // after each step to keep the set-up from going on with half a home.
    if (HasFatalFailure()) return;
    configure_media();
    if (HasFatalFailure()) return;
    use_rules_mode();
    answer_images(800, 800);
    answer_review(kPassingReview);
    workflow_ = workflow_raw_input(R"("stage":"SAMPLE_READY","schema_version":4)");
    // The path must agree with the outputRef and outputPath that generated() writes, since the
    // items name this file as their current picture.
    old_output_ = assets_dir() / "generated" / "d" / "main-01-old.png";
    fs::create_directories(old_output_.parent_path());
    const auto png = imaging::encode_png(imaging::RgbaImage(64, 64, {120, 90, 60, 255}));
    ASSERT_TRUE(png) << png.error();
    lumora::testing::write_bytes(old_output_, *png);
  }

  void use_rules_mode() { exec("UPDATE settings SET ai_provider = 'rules' WHERE id = 1"); }
  // The revision is the content of the chat answer, which the command reads as JSON. The provider
  // must change too: in rules mode the text service is not asked.
  void use_text_model(std::string_view revision) {
    exec("UPDATE settings SET ai_provider = 'openai_compatible' WHERE id = 1");
    text_.on("POST", "/chat/completions", FakeAnswer::chat(revision));
  }
  void answer_review(std::string_view review) { answer_reviews(FakeAnswer::chat(review)); }

  // A generated item that passed its gate, drawn by the model (no photo),
  // with its image in listing-assets.
  json::Value generated(std::string_view kind, std::int64_t index, std::string_view headline = "静音办公") const {
    // The item has neither previousVersions nor backgroundPrompt, so a test that finds one of them
    // knows the adjustment wrote it.
    return json::Value::object({{"kind", kind},
                                {"index", index},
                                {"status", "GENERATED"},
                                {"qualityGate", "PASSED"},
                                {"qualityScore", 90},
                                {"qualityWarnings", json::Value::array()},
                                {"width", 800},
                                {"height", 800},
                                {"layoutTemplate", "hero_minimal"},
                                {"prompt", "桌面办公场景"},
                                {"headline", headline},
                                {"supportingCopy", "点击无声"},
                                {"renderStrategy", "MODEL_GENERATED"},
                                {"preserveSourcePixels", false},
                                {"outputRef", "asset://listing-assets/generated/d/main-01-old.png"},
                                {"outputPath", old_output_.string()},
                                {"generatedAt", "2026-01-01T00:00:00.000Z"}});
  }
  // Takes the item by value, so the caller's item keeps its old member and can be used for several
  // variants.
  static json::Value with(json::Value item, std::string_view key, json::Value value) {
    item[key] = std::move(value);
    return item;
  }

  void seed(std::string_view id, const json::Value& plan, std::string_view raw_input = {},
            std::string_view reasons = "[]", std::string_view status = "SAMPLE_READY") {
    // An empty raw input stands for the workflow draft. A test that wants a draft without a
    // workflow therefore passes "{}" and not an empty text.
    seed_draft(id, status, raw_input.empty() ? std::string_view(workflow_) : raw_input, json::to_text(plan), reasons,
               "LOCAL_RULES");
  }
  static std::string input(std::string_view id, std::string_view kind, std::int64_t index,
                           std::string_view instruction = "背景换成暖色木纹桌面") {
    // The command expects its arguments nested under "input".
    return json::to_text(json::Value::object(
        {{"input", json::Value::object(
                       {{"draft_id", id}, {"kind", kind}, {"index", index}, {"instruction", instruction}})}}));
  }
  json::Value adjust(std::string_view id, std::string_view kind, std::int64_t index,
                     std::string_view instruction = "背景换成暖色木纹桌面") {
    return call("adjust_listing_image", input(id, kind, index, instruction));
  }
  std::string adjust_error(std::string_view arguments) { return call_error("adjust_listing_image", arguments); }

  // Returns a copy because the plan it is taken from ends with this statement.
  json::Value item_of(std::string_view id, std::size_t position) { return plan_of(id).as_array().at(position); }
  static std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
  // Joins all columns of all drafts with the number of draft audit events. Equal texts before and
  // after a command show that neither a draft nor an event was written. Settings are not part of
  // it, so a test may change those between the two readings.
  std::string written_state() {
    return rows("SELECT * FROM listing_drafts ORDER BY id") +
           rows("SELECT count(*) FROM audit_events WHERE entity_type = 'listing_draft'");
  }

  // Also used as a marker: the status test compares a case's raw input with it to tell workflow
  // drafts from older ones.
  std::string workflow_;
  fs::path old_output_;
};

// Follows one successful adjustment through all it stores: the item, its archived version, both
// picture files, the draft row, the workflow and the audit event. The second plan item waits for
// the sample, which keeps the draft in SAMPLE_READY.
TEST_F(AdjustListingImage, RulesModeRegeneratesTheOneImageAndKeepsTheOldAsAVersion) {
  const std::string long_headline = "一二三四五六七八九十一二三四五六七八九十";  // 20 characters
  const json::Value plan =
      json::Value::array({generated("main", 1, long_headline),
                          json::Value::object({{"kind", "detail"}, {"index", 1}, {"status", "WAITING_FOR_SAMPLE"}})});
  // The first reason contains the reminder phrase and is replaced by the new run's result; the
  // second does not and has to survive.
  seed("d", plan, {}, R"(["旧的电商素材质检提醒","保留的原因"])");

  // The ID, kind and instruction are padded and the kind is in capitals. The stored values checked
  // below are trimmed, and the audit event says "main".
  const json::Value answer = call("adjust_listing_image", input(" d ", " MAIN ", 1, "  背景换成暖色木纹桌面 "));
  ASSERT_TRUE(answer.find("listing_drafts")) << json::to_text(answer);
  EXPECT_EQ(text_.request_count(), 0u);
  EXPECT_EQ(image_requests(), 1u);
  EXPECT_EQ(review_requests(), 1u);

  const json::Value item = item_of("d", 0);
  const json::Value& versions = *item.find("previousVersions");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(*versions.as_array()[0].find("instruction"), json::Value("背景换成暖色木纹桌面"));
  EXPECT_EQ(*versions.as_array()[0].find("outputPath"), json::Value(old_output_.string()));
  EXPECT_EQ(*versions.as_array()[0].find("qualityGate"), json::Value("PASSED"));
  const std::string new_output = item.find("outputPath")->as_string();
  EXPECT_NE(new_output, old_output_.string());
  // The seeded path is absolute while the new one is relative, so it is joined to the asset folder
  // before the file is looked up. The old picture's file must remain as well, as the archived
  // version still points to it.
  EXPECT_TRUE(new_output.starts_with("generated/")) << "stored relative to the asset folder: " << new_output;
  EXPECT_TRUE(fs::is_regular_file(paths_.listing_assets_dir() / new_output)) << new_output;
  EXPECT_TRUE(fs::is_regular_file(old_output_));
  // In rules mode the new prompt is the old one, a space, and a fixed sentence around the trimmed
  // instruction.
  EXPECT_EQ(*item.find("prompt"),
            json::Value("桌面办公场景 本次只调整这一张图：背景换成暖色木纹桌面。必须保持同一真实商品、品牌、型号、包装和可见结构，"
                        "不得生成营销文字、乱码或新事实。"));
  // The 20-character headline is cut to 18, counted in characters and not in bytes.
  EXPECT_EQ(*item.find("headline"), json::Value(truncate_chars(long_headline, 18)));
  EXPECT_EQ(*item.find("supportingCopy"), json::Value("点击无声"));
  EXPECT_EQ(*item.find("lastAdjustment"), json::Value("背景换成暖色木纹桌面"));
  EXPECT_EQ(item.find("backgroundPrompt"), nullptr);
  EXPECT_EQ(*item.find("status"), json::Value("GENERATED"));
  EXPECT_EQ(*item.find("qualityGate"), json::Value("PASSED"));
  // The item has no seller photo to compare with, so the check records FACTS_ONLY even though the
  // review said same_product is true.
  EXPECT_EQ(*item.find("qualityChecks")->find("sameProduct"), json::Value("FACTS_ONLY"));
  EXPECT_EQ(item_of("d", 1), plan.as_array()[1]);

  // The last column compares updated_at with the seeded "t0" and gives 1 when it changed, which
  // avoids depending on the clock.
  EXPECT_EQ(rows("SELECT status, generation_mode, review_required, ifnull(reviewer, 'NULL'), "
                 "ifnull(review_note, 'NULL'), updated_at != 't0' FROM listing_drafts WHERE id = 'd'"),
            "SAMPLE_READY|LOCAL_RULES+IMAGE_ADJUST:DIRECT_IMAGE_MODEL|1|NULL|NULL|1\n");
  const json::Value workflow = workflow_of("d");
  EXPECT_EQ(*workflow.find("stage"), json::Value("SAMPLE_READY"));
  EXPECT_EQ(*workflow.find("next_action"), json::Value("检查调整结果并继续当前阶段"));
  EXPECT_EQ(*workflow.find("schema_version"), json::Value(4));

  auto detail = json::parse(rows("SELECT detail_json FROM audit_events WHERE action = 'listing_image.adjusted' "
                                 "AND entity_type = 'listing_draft' AND entity_id = 'd'"));
  ASSERT_TRUE(detail);
  // How many reminders there are depends on local checks of the drawn picture, so the number is
  // taken from the event and used for the reason text. With 0 just the kept reason remains; with 2
  // a second reason follows that speaks of 2 reminders.
  const std::uint64_t reminders = detail->find("qualityWarnings")->as_unsigned();
  json::Value expected = json::Value::object({{"kind", "main"},
                                              {"index", 1},
                                              {"instruction", "背景换成暖色木纹桌面"},
                                              {"planningMode", "DIRECT_IMAGE_MODEL"},
                                              {"qualityWarnings", reminders},
                                              {"hardQualityPassed", true},
                                              {"qualityIssues", *item.find("qualityWarnings")},
                                              {"platformCall", false}});
  EXPECT_EQ(*detail, expected);
  const std::string reminder_reason =
      fmt::format("单图调整后有 {} 项电商素材质检提醒，请在发布前人工确认", reminders);
  EXPECT_EQ(column("d", "review_reasons_json"),
            reminders == 0 ? R"(["保留的原因"])" : json::to_text(json::Value::array({"保留的原因", reminder_reason})));
}

// Covers the three outcomes of planning: a revision from the text model, a later adjustment by
// rules on the same draft, and a text model that fails.
TEST_F(AdjustListingImage, TextModelRevisionAndTheModeChain) {
  // Each field tests one rule: the padded addition is trimmed, the headline of 25 characters is
  // cut to 18, and the blank supporting copy leaves the old one in place.
  use_text_model(R"({"prompt_addition":"  暖色木纹台面  ","headline":"一二三四五六七八九十一二三四五六七八九十一二三四五",)"
                 R"("supporting_copy":" "})");
  seed("d", json::Value::array({generated("main", 1)}));
  call("adjust_listing_image", input("d", "main", 1));
  EXPECT_EQ(text_.request_count(), 1u);
  json::Value item = item_of("d", 0);
  EXPECT_EQ(*item.find("headline"), json::Value("一二三四五六七八九十一二三四五六七八"));
  EXPECT_EQ(*item.find("supportingCopy"), json::Value("点击无声"));
  // The model's addition takes the place of the seller's instruction in the sentence; the
  // instruction itself does not follow here.
  EXPECT_TRUE(item.find("prompt")->as_string().starts_with("桌面办公场景 本次只调整这一张图：暖色木纹台面。"));
  EXPECT_EQ(item.find("backgroundPrompt"), nullptr);
  EXPECT_EQ(column("d", "generation_mode"), "LOCAL_RULES+IMAGE_ADJUST:AI_VISUAL_DIRECTOR");
  // The plan has one image and it passed, so the set is complete and the draft moves on from
  // SAMPLE_READY.
  EXPECT_EQ(column("d", "status"), "READY_FOR_REVIEW");

  // Back in rules mode the next adjustment appends its own suffix.
  exec("UPDATE settings SET ai_provider = 'rules' WHERE id = 1");
  call("adjust_listing_image", input("d", "main", 1, "再亮一点"));
  // The suffix is added to the mode already stored, so two adjustments leave two suffixes in the
  // order they were made.
  EXPECT_EQ(column("d", "generation_mode"),
            "LOCAL_RULES+IMAGE_ADJUST:AI_VISUAL_DIRECTOR+IMAGE_ADJUST:DIRECT_IMAGE_MODEL");
  EXPECT_EQ(item_of("d", 0).find("previousVersions")->size(), 2u);
  EXPECT_EQ(text_.request_count(), 1u);

  // A planning failure outside rules mode ends the command.
  exec("UPDATE settings SET ai_provider = 'openai_compatible' WHERE id = 1");
  text_.on("POST", "/chat/completions", FakeAnswer::error(500, "down"));
  // Taken after the two successful adjustments, so it holds their results; the failing call has to
  // leave exactly these behind. There is no silent change to rules mode when the text model fails.
  const std::string before = written_state();
  const std::string error = adjust_error(input("d", "main", 1));
  EXPECT_TRUE(error.find("500") != std::string::npos) << error;
  EXPECT_EQ(written_state(), before);
}

// Uses a draft that went through the real steps, so the plan has the shape generation writes and
// not the one generated() imitates.
TEST_F(AdjustListingImage, AdjustsAnImageOfASetMadeByTheSellersOwnSteps) {
  const std::string id = make_confirmed_draft();
  use_rules_mode();
  generate(id, "remaining");
  ASSERT_EQ(column(id, "status"), "READY_FOR_REVIEW") << column(id, "review_reasons_json");
  const json::Value before = plan_of(id);
  // The counters run on from the preparation, so the adjustment is measured by the difference.
  const std::size_t images = image_requests();
  const std::size_t texts = text_.request_count();

  adjust(id, "detail", 2, "把文字区域留得更宽一些");
  EXPECT_EQ(image_requests(), images + 1);
  EXPECT_EQ(text_.request_count(), texts);
  const json::Value after = plan_of(id);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const json::Value& item = after.as_array()[i];
    // Kind and index together identify an item; every other item must equal its earlier value as a
    // whole.
    if (*item.find("kind") == json::Value("detail") && *item.find("index") == json::Value(2)) {
      EXPECT_EQ(item.find("previousVersions")->size(), 1u);
      EXPECT_NE(*item.find("outputPath"), *before.as_array()[i].find("outputPath"));
      EXPECT_EQ(*item.find("qualityGate"), json::Value("PASSED"));
    } else {
      EXPECT_EQ(item, before.as_array()[i]) << i;
    }
  }
  EXPECT_EQ(column(id, "status"), "READY_FOR_REVIEW");
  EXPECT_EQ(*workflow_of(id).find("stage"), json::Value("READY_FOR_REVIEW"));
  // Only the ending is checked, because the part before it comes from the steps that made the
  // draft.
  EXPECT_TRUE(column(id, "generation_mode").ends_with("+IMAGE_ADJUST:DIRECT_IMAGE_MODEL"));
}

// When the seller's pixels are kept, the product is laid over a generated background. The
// adjustment then goes into backgroundPrompt, and the review can compare the result with the
// photo.
TEST_F(AdjustListingImage, KeepingTheSellersPixelsAdjustsOnlyTheBackground) {
  json::Value composite = generated("main", 1);
  // The photo reference has to be set together with preserveSourcePixels: without a readable photo
  // the command refuses this mode, as the test of failed regenerations shows.
  composite["sourceRef"] = testing::kSellerPhotoRef;
  composite["preserveSourcePixels"] = true;
  composite["renderStrategy"] = "SOURCE_COMPOSITE";
  composite["backgroundPrompt"] = "浅色石材台面";
  seed("d", json::Value::array({composite}));
  // Replaces the default answer with a light scene as the background for the composite.
  answer_image_bytes(testing::png_bytes(testing::light_scene(800, 800)));
  adjust("d", "main", 1, "换成木纹台面");

  const json::Value item = item_of("d", 0);
  const std::string background = item.find("backgroundPrompt")->as_string();
  EXPECT_TRUE(background.starts_with("浅色石材台面 本次只调整背景：换成木纹台面。继续生成无字、真实、高级的商业摄影环境"))
      << background;
  EXPECT_TRUE(background.ends_with("不得退化成空白渐变、空椭圆展台、无意义光晕或廉价占位模板。")) << background;
  EXPECT_EQ(*item.find("preservationMode"), json::Value("SOURCE_COMPOSITE"));
  // The seller's photo goes with the review, so identity is judged.
  ASSERT_NE(item.find("qualityChecks"), nullptr);
  const json::Value& checks = *item.find("qualityChecks");
  // The review's own verdict is stored here, in contrast to FACTS_ONLY for an item drawn without a
  // photo.
  EXPECT_EQ(*checks.find("sameProduct"), json::Value(true));
  EXPECT_EQ(*checks.find("preservationMode"), json::Value("SOURCE_COMPOSITE"));
  EXPECT_EQ(checks.find("sourceTextRegions")->size(), 1u);
  EXPECT_EQ(review_requests(), 1u);
  // Whether the fusion check passes depends on the composed picture. The test runs the same check
  // on the stored item and requires the warning exactly when it fails.
  const bool fusion_passed = check_commercial_fusion(item);
  const std::string warnings = json::to_text(*item.find("qualityWarnings"));
  EXPECT_EQ(warnings.find("调整后商品融合层没有通过接地、接触阴影、光线与材质检查") == std::string::npos, fusion_passed)
      << warnings;
}

// A table of what status and reasons follow from the review and from the rest of the set. A failed
// main image gives SAMPLE_BLOCKED and a failed detail QUALITY_BLOCKED; a passed one gives
// READY_FOR_REVIEW once the set is complete, but QUALITY_BLOCKED while another image is still
// failed.
TEST_F(AdjustListingImage, StatusFollowsTheCheckAndTheSet) {
  // The inner call returns a changed copy, which the outer call changes again, so both the gate
  // and the status say the image failed.
  const json::Value failed_detail =
      with(with(generated("detail", 2), "qualityGate", "FAILED"), "status", "QUALITY_FAILED");
  const json::Value waiting = json::Value::object({{"kind", "detail"}, {"index", 3}, {"status", "WAITING_FOR_SAMPLE"}});
  const struct Case {
    std::string name;
    json::Value plan;
    std::string_view kind;
    std::int64_t index;
    std::string_view review;  // "" for no vision model
    // These are views, so they need text that outlives the loop: literals, or the fixture's
    // workflow_.
    std::string_view raw_input;
    std::string_view reasons;
    std::string_view status;
    std::string_view reasons_after;
  } cases[] = {
      {"passed complete set", json::Value::array({generated("main", 1), generated("detail", 1)}), "detail", 1,
       kPassingReview, workflow_, "[]", "READY_FOR_REVIEW", "[]"},
      // The run's reasons of the image stage no longer hold once every image passed.
      {"passed, completing a blocked set",
       json::Value::array({generated("main", 1), with(failed_detail, "index", json::Value(1))}), "detail", 1,
       kPassingReview, workflow_, R"(["图片阶段：有 1 张未通过硬质检","人工复核","图片阶段：单图调整结果未通过硬质检"])",
       "READY_FOR_REVIEW", R"(["人工复核"])"},
      {"passed sample, set not done", json::Value::array({generated("main", 1), waiting}), "main", 1, kPassingReview,
       workflow_, "[]", "SAMPLE_READY", "[]"},
      {"passed detail, another failed",
       json::Value::array({generated("main", 1), generated("detail", 1), failed_detail}),
       "detail", 1, kPassingReview, workflow_, "[]", "QUALITY_BLOCKED", "[]"},
      {"failed sample", json::Value::array({generated("main", 1)}), "main", 1, kFailingReview, workflow_, "[]",
       "SAMPLE_BLOCKED", R"(["图片阶段：单图调整结果未通过硬质检"])"},
      {"failed detail", json::Value::array({generated("main", 1), generated("detail", 1)}), "detail", 1, kFailingReview,
       workflow_, "[]", "QUALITY_BLOCKED", R"(["图片阶段：单图调整结果未通过硬质检"])"},
      {"no vision model", json::Value::array({generated("main", 1)}), "main", 1, "", workflow_, "[]",
       "SAMPLE_BLOCKED", R"(["图片阶段：单图调整结果未通过硬质检"])"},
      {"review does not complete", json::Value::array({generated("main", 1), generated("detail", 1)}), "detail", 1,
       R"({"score":"80"})", workflow_, "[]", "QUALITY_BLOCKED", R"(["图片阶段：单图调整结果未通过硬质检"])"},
      {"older draft, no reasons", json::Value::array({generated("main", 1)}), "main", 1, kFailingReview, "{}",
       R"(["x电商素材质检提醒"])", "DRAFT", "[]"},
      {"older draft with a reason", json::Value::array({generated("main", 1)}), "main", 1, kFailingReview,
       R"({"product_name":"鼠标"})", R"(["人工复核"])", "NEEDS_REVIEW", R"(["人工复核"])"},
      {"older draft, raw input unreadable", json::Value::array({generated("main", 1)}), "main", 1, kFailingReview, "{x",
       "[]", "DRAFT", "[]"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a draft of its own, so a status left by one row cannot influence the next.
    const std::string id = "d" + std::to_string(++n);
    seed(id, c.plan, c.raw_input, c.reasons);
    // A model name of one space counts as no vision model. The name is written in every round,
    // which also restores it after such a row.
    exec(fmt::format("UPDATE settings SET vision_model = '{}' WHERE id = 1", c.review.empty() ? " " : "fake-vision"));
    if (!c.review.empty()) answer_review(c.review);
    const std::size_t reviews = review_requests();
    call("adjust_listing_image", input(id, c.kind, c.index));
    EXPECT_EQ(column(id, "status"), c.status);
    const std::string reasons = column(id, "review_reasons_json");
    // Local reminders of the new image may add their own reason first.
    EXPECT_TRUE(reasons == c.reasons_after || reasons.find("电商素材质检提醒，请在发布前人工确认") != std::string::npos)
        << reasons;
    // Reminders may lengthen the list, so the image stage reason is looked for separately: present
    // when the row expects it, absent otherwise. This also shows that old reasons of that stage go
    // away after a pass while "人工复核" stays.
    if (c.reasons_after.find("图片阶段") != std::string::npos) {
      EXPECT_NE(reasons.find("图片阶段：单图调整结果未通过硬质检"), std::string::npos) << reasons;
    } else {
      EXPECT_EQ(reasons.find("图片阶段"), std::string::npos) << reasons;
    }
    if (c.reasons.find("人工复核") != std::string::npos) {
      EXPECT_NE(reasons.find("人工复核"), std::string::npos) << reasons;
    }
    const bool workflow = c.raw_input == workflow_;
    // Only workflow drafts are sent to the review. For an older draft the failing answer is
    // prepared but not fetched, so the difference is 0 and the status depends on its reasons:
    // DRAFT, or NEEDS_REVIEW when "人工复核" remains.
    EXPECT_EQ(review_requests() - reviews, workflow && !c.review.empty() ? 1u : 0u);
    // The function returns a pointer into a plan that ends with this statement, so the item is
    // copied at once.
    const json::Value adjusted = *listing::find_plan_item(c.kind, c.index, plan_of(id).as_array());
    if (!workflow) {
      // An older draft's input is written back as it was, an unreadable one
      // included.
      EXPECT_EQ(column(id, "raw_input_json"), c.raw_input);
      EXPECT_EQ(adjusted.find("qualityGate"), nullptr);
    } else if (c.review.empty()) {
      // Without a vision model no gate result is written, yet the image does not count as passed:
      // the status is blocked and the next action asks for another adjustment.
      EXPECT_EQ(adjusted.find("qualityGate"), nullptr);
      EXPECT_EQ(*workflow_of(id).find("next_action"), json::Value("查看硬质检问题并再次调整"));
    } else {
      EXPECT_EQ(*adjusted.find("qualityGate"), json::Value(c.review == kPassingReview ? "PASSED" : "FAILED"));
      EXPECT_EQ(*workflow_of(id).find("stage"), json::Value(c.status));
      // A review that did not complete writes its text beside the local
      // warnings and no record of checks.
      const std::string warnings = json::to_text(*adjusted.find("qualityWarnings"));
      // This row's score is a text instead of a number, so the review cannot be completed. The
      // item is marked FAILED all the same.
      const bool incomplete = c.review.starts_with(R"({"score":"80")");
      EXPECT_EQ(warnings.find("视觉硬质检未完成：图片视觉质检") != std::string::npos, incomplete) << warnings;
      EXPECT_EQ(adjusted.find("qualityChecks") == nullptr, incomplete);
    }
  }
}

// Three ways to end without one usable new picture: an answer that is no image, a refusal before
// the request, and a run that makes more than the one image asked for. The error begins by saying
// the old image was kept, and the stored state must bear that out.
TEST_F(AdjustListingImage, FailedRegenerationSavesNothing) {
  seed("d", json::Value::array({generated("main", 1)}));
  seed("two", json::Value::array({generated("main", 1),
                                  json::Value::object({{"kind", "detail"},
                                                       {"index", 1},
                                                       {"status", "READY_TO_GENERATE"},
                                                       {"width", 800}, {"height", 800}})}));
  const std::string before = written_state();

  // The service answers bytes that are no image: the item's own error is
  // the cause.
  answer_image_bytes("not an image");
  std::string error = adjust_error(input("d", "main", 1));
  EXPECT_TRUE(error.starts_with("单图调整失败，原图已保留：模型返回内容不是可用图片: ")) << error;
  EXPECT_EQ(written_state(), before);

  // Keeping the product's own pixels needs its photo: refused before any call.
  seed("no-photo", json::Value::array({with(generated("main", 1), "preserveSourcePixels", true)}));
  // Read again because the seeding just above added a draft; the earlier text would no longer
  // match.
  const std::string with_no_photo = written_state();
  const std::size_t calls = image_requests();
  EXPECT_EQ(adjust_error(input("no-photo", "main", 1)),
            "单图调整失败，原图已保留：原图保真模式缺少可读取的商品参考图");
  EXPECT_EQ(image_requests(), calls);
  EXPECT_EQ(written_state(), with_no_photo);

  // A second item waiting to be generated makes two images, not one.
  answer_images(800, 800);
  // The item marked READY_TO_GENERATE is picked up by the same run. Both pictures can be drawn,
  // but the command accepts one new image and saves neither.
  error = adjust_error(input("two", "main", 1));
  EXPECT_EQ(error, "单图调整失败，原图已保留：生图模型没有返回可用的新图片");
  EXPECT_EQ(written_state(), with_no_photo);
  // All three runs ended before their review.
  EXPECT_EQ(review_requests(), 0u);
}

// Starts from an item that already has the ten versions allowed. One more adjustment pushes out
// the oldest together with its files, and two restores in a row must return to the adjusted image.
TEST_F(AdjustListingImage, TenVersionsAtMostAndRestoresSwapBack) {
  // Each archived version's picture and model layer lie in the draft's folder.
  json::Array versions;
  // Collects the file names expected at the end, beginning with the current picture, which becomes
  // the newest version.
  std::set<std::string> kept_files = {old_output_.filename().string()};
  for (int i = 1; i <= 10; ++i) {
    const std::string name = fmt::format("main-01-v{}", i);
    for (const std::string& file : {name + ".png", name + "-model.png"}) {
      lumora::testing::write_bytes(old_output_.parent_path() / file, "png");
      // Version 1 is left out of the expected names, as it is the one to be dropped: ten old
      // versions and the new one make eleven.
      if (i > 1) kept_files.insert(file);
    }
    versions.push_back(json::Value::object({{"instruction", "v" + std::to_string(i)},
                                            {"outputPath", "generated/d/" + name + ".png"},
                                            {"modelLayerPath", "generated/d/" + name + "-model.png"}}));
  }
  seed("d", json::Value::array({with(generated("main", 1), "previousVersions", versions)}));
  call("adjust_listing_image", input("d", "main", 1, "第十一次调整"));
  const json::Value adjusted = item_of("d", 0);
  const json::Array& kept = adjusted.find("previousVersions")->as_array();
  ASSERT_EQ(kept.size(), 10u);
  // The list runs from oldest to newest, so v2 is now in front and the picture just replaced is at
  // the back.
  EXPECT_EQ(*kept.front().find("instruction"), json::Value("v2"));
  EXPECT_EQ(*kept.back().find("instruction"), json::Value("第十一次调整"));
  EXPECT_EQ(*kept.back().find("outputPath"), json::Value(old_output_.string()));
  // The dropped version's two files went with it; every other version's
  // files and the new picture stay.
  for (const std::string_view key : {"outputPath", "modelLayerPath"}) {
    // The new item's model layer may be absent or no text, so a path is added only when there is
    // one.
    if (const json::Value* path = adjusted.find(key); path && path->is_string()) {
      kept_files.insert(fs::path(path->as_string()).filename().string());
    }
  }
  // Comparing the whole set catches both a file left behind and one deleted by mistake.
  EXPECT_EQ(files_in(old_output_.parent_path()), kept_files);

  const std::string restore = R"({"input":{"draft_id":"d","kind":"main","index":1}})";
  // A restore exchanges the current image with the newest version, so the adjusted image is kept
  // as a version and the second restore can bring it back.
  call("restore_listing_image_version", restore);
  const json::Value restored = item_of("d", 0);
  EXPECT_EQ(*restored.find("outputPath"), json::Value(old_output_.string()));
  EXPECT_EQ(*restored.find("prompt"), json::Value("桌面办公场景"));
  call("restore_listing_image_version", restore);
  // Two restores give back every versioned key of the adjusted image.
  const auto versioned = [](const json::Value& item) {
    // A snapshot holds just the keys a version stores. The archive time is removed because the two
    // snapshots are taken at different moments.
    json::Value snapshot = listing::snapshot_plan_item_version(item, "");
    snapshot.as_object().erase("archivedAt");
    return snapshot;
  };
  const json::Value again = item_of("d", 0);
  EXPECT_EQ(versioned(again), versioned(adjusted));
  EXPECT_EQ(*again.find("status"), json::Value("GENERATED"));
  // Swapping takes one version out and puts one in, so the count stays at ten.
  EXPECT_EQ(again.find("previousVersions")->size(), 10u);
}

// Goes through the refusals in the arguments, the plan, the settings, the draft lock and the key.
// The state and the request counters are compared once at the end, so one slip anywhere in the
// test shows up there.
TEST_F(AdjustListingImage, RefusalsWriteNothingAndCallNothing) {
  // Three details that cannot be adjusted: one with status FAILED, one with a blank picture path,
  // and one whose index 4.0 is not the integer 4 and so is not found.
  seed("d", json::Value::array({generated("main", 1), with(generated("detail", 1), "status", "FAILED"),
                                with(generated("detail", 2), "outputPath", " "),
                                with(generated("detail", 3), "index", 4.0)}));
  seed("bad-plan", json::Value(), workflow_);
  // The broken text is written afterwards, since seed() can store only a plan that is a JSON
  // value.
  exec("UPDATE listing_drafts SET image_plan_json = '[' WHERE id = 'bad-plan'");
  seed("object-plan", json::Value::object({{"kind", "main"}}));
  seed("own-model", json::Value::array({generated("main", 1)}), R"({"image_model":" own-model "})");
  std::string chinese_500;
  // 500 of these characters take 1500 bytes. The limit counts characters: this text passes it and
  // fails later on the unknown draft, while one more character, or 501 plain letters, is refused.
  for (int i = 0; i < 500; ++i) chinese_500 += "字";
  const struct {
    std::string arguments;
    std::string error;  // a prefix for the JSON reader's text
  } cases[] = {
      {input(" \u3000", "main", 1), "商品草稿 ID不能为空"},
      {input("d", " ", 1), "图片类型不能为空"},
      {input("d", "banner", 1), "图片类型只能是主图、详情图或场景图"},
      {input("d", "main", 0), "图片编号必须大于 0"},
      {input("d", "main", -3), "图片编号必须大于 0"},
      {input("d", "main", 1, " \n"), "修改要求不能为空"},
      {input("d", "main", 1, chinese_500 + "字"), "单图修改要求不能超过 500 个字"},
      {input("d", "main", 1, std::string(501, 'a')), "单图修改要求不能超过 500 个字"},
      {input("nope", "main", 1, chinese_500), "商品草稿 nope 不存在"},
      {input("bad-plan", "main", 1), "商品草稿图片计划损坏: "},
      {input("object-plan", "main", 1), "商品草稿图片计划不是有效列表"},
      {input("d", "scene", 2), "找不到场景图 2"},
      {input("d", "detail", 4), "找不到详情图 4"},
      {input("d", "Main", 2), "找不到主图 2"},
      {input("d", "detail", 1), "只有已生成或被质检拦截的图片才能单独调整"},
      {input("d", "detail", 2), "只有已生成或被质检拦截的图片才能单独调整"},
  };
  const std::string before = written_state();
  for (const auto& c : cases) {
    const std::string error = adjust_error(c.arguments);
    EXPECT_TRUE(error.starts_with(c.error)) << c.arguments << ": " << error;
  }

  // Settings and keys: the image model may come from the draft itself.
  exec("UPDATE settings SET image_model = ' ' WHERE id = 1");
  EXPECT_EQ(adjust_error(input("d", "main", 1)), "视觉/生图接口地址或生图模型尚未配置");
  EXPECT_EQ(adjust_error(input("own-model", "scene", 1)), "找不到场景图 1");
  // With the model back in place, the blank address alone must give the same message, also for a
  // draft that brings its own model.
  exec(fmt::format("UPDATE settings SET image_model = 'fake-image', media_base_url = ' ' WHERE id = 1"));
  EXPECT_EQ(adjust_error(input("own-model", "main", 1)), "视觉/生图接口地址或生图模型尚未配置");
  // Restored so that the refusals below are reached and not hidden by this one.
  exec(fmt::format("UPDATE settings SET media_base_url = '{}' WHERE id = 1", media_.base_url("/v1")));

  // The guard stays held until the test ends, which is why the key check further down uses the
  // other draft.
  auto held = listing::DraftGuard::take(paths_.local_data_dir, "d");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(adjust_error(input("d", "main", 1)), "商品草稿 d 正在处理中，请稍后再试");

  {
    // The block closes the application again before the command runs in its own process.
    auto opened = app::open_application(paths_);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(command::apply_key_change(*opened->state, command::ApiKeyKind::kMedia, {.clear = true}));
  }
  EXPECT_EQ(adjust_error(input("own-model", "main", 1)), "尚未在系统设置配置视觉/生图 API 密钥");

  // Compared with the text read before the table. The changes to the settings and the key in
  // between do not appear in it.
  EXPECT_EQ(written_state(), before);
  EXPECT_EQ(media_.request_count() + text_.request_count(), 0u);
}

// The command reads the draft, spends time on the image and then saves. If the row changed in
// between, the save must be refused, or an approval given meanwhile would be lost.
TEST_F(AdjustListingImage, DraftChangedMeanwhileIsNotOverwritten) {
  seed("d", json::Value::array({generated("main", 1)}));
  // Another writer changes the draft while the image is being drawn.
  const fs::path database = paths_.database_path;
  // The hook is used for its moment and not for a delay: it runs while the image request is being
  // answered, after the command has read the draft, and returns 0 milliseconds. It captures a copy
  // of the path and opens its own connection, as a separate writer would.
  delay_images([database](std::size_t) {
    auto other = lumora::testing::open_file(database);
    lumora::testing::exec(other, "UPDATE listing_drafts SET status = 'APPROVED', updated_at = 't9' WHERE id = 'd'");
    return std::chrono::milliseconds(0);
  });
  const std::string error = adjust_error(input("d", "main", 1));
  EXPECT_EQ(error, listing::kDraftChangedMeanwhile);
  // The other writer's status and time stand, and the generation mode has no adjustment suffix.
  EXPECT_EQ(rows("SELECT status, updated_at, generation_mode FROM listing_drafts WHERE id = 'd'"),
            "APPROVED|t9|LOCAL_RULES\n");
  EXPECT_EQ(item_of("d", 0).find("previousVersions"), nullptr);
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'listing_image.adjusted'"), "0\n");
  // The picture drawn for the refused save is not left behind.
  EXPECT_EQ(files_in(old_output_.parent_path()), std::set<std::string>{old_output_.filename().string()});
}

}  // namespace
}  // namespace lumora::listing_images
