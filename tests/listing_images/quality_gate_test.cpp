// The hard quality gate against a fake vision service: review answers
// around every threshold with the exact warnings, the commercial fusion
// rule, which items a stage reviews, reviews that do not complete, and a
// source photo that does not resolve stopping the gate midway.
#include "listing_images/quality_gate.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;
using testing::FakeAnswer;

constexpr std::string_view kPhotoRef = "asset://listing-assets/photos/source.png";
// A review every test of which passes.
constexpr std::string_view kGoodReview =
    R"("same_product":true,"product_consistency_confidence":0.9,"unexpected_text":false,"brief_match":true,)"
    R"("layout_quality":true,"text_safe":true,"grounding_score":80,"shadow_contact_score":80,)"
    R"("lighting_match_score":80,"material_blend_score":80)";

// EXPECT rather than ASSERT, because ASSERT needs a function returning void. Text that does not
// parse marks the test failed and a default value is handed on.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The members of `base` with `changes` laid over them, as answer text.
std::string review(std::string_view changes, std::string_view base = kGoodReview) {
  // Both arguments are member lists without braces. In the format string "{{" and "}}" give
  // literal braces around the inserted text, so `"score":90` becomes `{"score":90}`.
  json::Value answer = parse(fmt::format("{{{}}}", base));
  const json::Value changed = parse(fmt::format("{{{}}}", changes));
  // A key already in the base is replaced and a new one is added, but none can be removed. A case
  // that needs a member missing has to pass another base or write its whole answer out.
  for (const auto& [key, value] : changed.as_object()) answer[key] = value;
  return json::to_text(answer);
}

// An absent member, a value that is not a list and an empty list all come back as an empty vector,
// so a comparison with {} does not tell them apart.
std::vector<std::string> texts_of(const json::Value* list) {
  std::vector<std::string> texts;
  if (list == nullptr || !list->is_array()) return texts;
  for (const json::Value& text : list->as_array()) texts.push_back(text.as_string());
  return texts;
}

// Each test gets its own fixture object, hence a fresh folder and a fresh fake service with its
// request count at zero.
class QualityGate : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(assets_ / "photos");
    fs::create_directories(assets_ / "generated" / "d");
    // The two files hold plain text instead of picture data. That is enough here, since the gate's
    // requests are only searched for the base64 form of these bytes.
    testing::write_bytes(assets_ / "photos" / "source.png", "seller-photo");
    testing::write_bytes(output_, "final-image");
  }

  // A generated first main image with a local score of 82 and no gate yet.
  json::Value item(std::string_view kind = "main", std::int64_t index = 1) const {
    // There is deliberately no "qualityGate" or "sourceRef" member: the item counts as not yet
    // reviewed and is judged on the product facts until a test adds a photo.
    return json::Value::object({{"kind", kind},
                                {"index", index},
                                {"status", "GENERATED"},
                                {"outputPath", output_.string()},
                                {"prompt", "桌面场景"},
                                {"headline", "静音办公"},
                                {"qualityScore", 82},
                                {"qualityWarnings", json::Value::array()}});
  }

  ai_tasks::VisionService vision(std::string_view model = "fake-vision") const {
    return {vision_.base_url("/v1"), std::string(model), "media-key"};
  }

  // The plan is taken by reference and changed in place. Tests read the outcome from the plan
  // itself and use the returned counts only for totals, so a test that needs the earlier state
  // copies it first.
  Result<QualityGateCounts> gate(json::Value& plan, std::string_view stage = "sample",
                                 std::string_view model = "fake-vision") {
    return review_listing_image_quality(plan, stage, vision(model), assets_, "罗技 M330 鼠标");
  }

  std::size_t vision_requests() const { return vision_.request_count(); }

  // Declaration order matters: assets_ is built from home_ and output_ from assets_, and members
  // are initialized in the order they are declared.
  testing::TempDir home_;
  fs::path assets_ = home_ / "listing-assets";
  fs::path output_ = assets_ / "generated" / "d" / "main-01.png";
  testing::FakeOpenAiServer vision_;
};

TEST_F(QualityGate, ReviewAnswersAroundEachThreshold) {
  // Grounding 70 and edge 72 are the lowest passing values: CommercialFusionRule shows 69 and 71
  // failing. These stored scores are judged apart from the ones in the vision answer, which have
  // their own limit of 65.
  const std::string composite =
      R"({"preservationMode":"SOURCE_COMPOSITE","commercialFusionQuality":{"groundingScore":70,)"
      R"("shadowContactScore":68,"lightingMatchScore":65,"materialBlendScore":70,"edgeIntegrityScore":72,)"
      R"("issues":[]}})";
  const struct Case {
    std::string name;
    // Assigned key by key, so "{}" leaves the item as it is and a null "qualityScore" stays in the
    // item as null. The blank "sourceRef" is a space and an ideographic space; the raw string
    // leaves the escape for the JSON parser to decode.
    std::string changes;  // members laid over the item
    // Two cases spell the whole object out because review() cannot leave a member out. Absence is
    // not treated alike for all members: without "brief_match" the image fails, while the 65-point
    // case has no "unexpected_text" and still passes.
    std::string answer;   // the vision model's content
    std::string_view gate;
    // May be listed in any order, as the loop sorts it. A low review score brings no text of its
    // own: at 74 the list holds just the item's earlier warning and the model's issue.
    std::vector<std::string> warnings;
    // The lower of the local and the reviewed score: 82 with 90 gives 82, 82 with 75 gives 75, and
    // 70 with 90 gives 70. A local score that is null or fractional counts as 0, so even 82.0 ends
    // at 0 and fails the local check.
    std::int64_t score;
  } cases[] = {
      {"passes", "{}", review(R"("score":90)"), "PASSED", {}, 82},
      {"passes with photo at 0.85", fmt::format(R"({{"sourceRef":"{}"}})", kPhotoRef),
       review(R"("score":90,"product_consistency_confidence":0.85)"), "PASSED", {}, 82},
      {"photo at 0.8499", fmt::format(R"({{"sourceRef":"{}"}})", kPhotoRef),
       review(R"("score":90,"product_consistency_confidence":0.8499)"), "FAILED", {"生成图与原始商品身份或外观不一致"}, 82},
      {"photo not the same product", fmt::format(R"({{"sourceRef":"{}"}})", kPhotoRef),
       review(R"("score":90,"same_product":false)"), "FAILED", {"生成图与原始商品身份或外观不一致"}, 82},
      {"blank sourceRef judges on facts", R"({"sourceRef":" \u3000"})",
       review(R"("score":90,"same_product":false,"product_consistency_confidence":0.1)"), "PASSED", {}, 82},
      {"score 75 passes", "{}", review(R"("score":75)"), "PASSED", {}, 75},
      {"score 74 adds no text", R"({"qualityWarnings":["曝光偏暗"]})",
       review(R"("score":74,"issues":["背景略杂"])"), "FAILED", {"曝光偏暗", "背景略杂"}, 74},
      {"brief_match missing", "{}",
       R"({"same_product":true,"product_consistency_confidence":0.9,"layout_quality":true,"text_safe":true,)"
       R"("grounding_score":80,"shadow_contact_score":80,"lighting_match_score":80,"material_blend_score":80,)"
       R"("score":90})",
       "FAILED", {"图片没有完成本张分镜目标"}, 82},
      {"local 70 passes", R"({"qualityScore":70})", review(R"("score":90)"), "PASSED", {}, 70},
      {"local 69", R"({"qualityScore":69})", review(R"("score":90)"), "FAILED", {"本地尺寸、曝光、清晰度或构图质检未通过"}, 69},
      {"no local score", R"({"qualityScore":null})", review(R"("score":90)"), "FAILED",
       {"本地尺寸、曝光、清晰度或构图质检未通过"}, 0},
      {"fractional local score", R"({"qualityScore":82.0})", review(R"("score":90)"), "FAILED",
       {"本地尺寸、曝光、清晰度或构图质检未通过"}, 0},
      {"fusion scores at 65 pass", "{}",
       review(R"("score":90)", R"("same_product":true,"brief_match":true,"layout_quality":true,"text_safe":true,)"
                               R"("grounding_score":65,"shadow_contact_score":65,"lighting_match_score":65,)"
                               R"("material_blend_score":65)"),
       "PASSED", {}, 82},
      {"every review flag and score fails", "{}",
       R"({"unexpected_text":true,"grounding_score":64,"shadow_contact_score":64,"lighting_match_score":64,)"
       R"("material_blend_score":64,"score":90})",
       "FAILED",
       {"商品与背景的光源方向或色温不一致", "商品仍有悬浮感，未自然落在台面", "商品材质反射与环境融合不足",
        "图片没有完成本张分镜目标", "本地文字存在可读性、截断或溢出风险", "画面出现额外文字、伪字符或乱码",
        "画面层次、主体落地或场景关系不合格", "底部接触阴影与商品轮廓不自然"},
       82},
      {"composite at the fusion thresholds", composite, review(R"("score":90)"), "PASSED", {}, 82},
      {"composite without its record", R"({"preservationMode":"SOURCE_COMPOSITE"})", review(R"("score":90)"),
       "FAILED", {"商品融合层没有通过接地、接触阴影、光线与材质检查"}, 82},
      {"warnings sorted and kept once", R"({"qualityWarnings":["乙","甲",7]})",
       review(R"("score":90,"issues":["甲","丙"],"text_safe":false)"), "FAILED",
       {"丙", "乙", "本地文字存在可读性、截断或溢出风险", "甲"}, 82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value one = item();
    const json::Value changes = parse(c.changes);
    for (const auto& [key, value] : changes.as_object()) one[key] = value;
    json::Value plan = json::Value::array({one});
    // Registered again for each case on the same route. The table relies on the newest answer
    // replacing the one before it.
    vision_.on("POST", "/chat/completions", FakeAnswer::chat(c.answer));
    // A failing ASSERT leaves the whole test function, so the cases after it would not run; the
    // EXPECT lines below let the loop go on.
    auto counts = gate(plan);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->reviewed, 1u);
    // An image the review rejects is still a completed review. Only reviews that yield no usable
    // answer count as errors, so this stays 0 for the FAILED cases too.
    EXPECT_EQ(counts->review_errors, 0u);
    const json::Value& reviewed = plan.as_array()[0];
    EXPECT_EQ(json::to_text(*reviewed.find("qualityGate")), json::to_text(json::Value(c.gate)));
    EXPECT_EQ(json::to_text(*reviewed.find("status")),
              json::to_text(json::Value(c.gate == "PASSED" ? "GENERATED" : "QUALITY_FAILED")));
    // Only the expected list is sorted, so the gate has to deliver its own list in order. The
    // order is by UTF-8 bytes, which puts 丙 before 乙, then 本, then 甲. In that last case 甲 comes
    // from both the item and the review but appears once, and the number 7 is dropped.
    std::vector<std::string> expected = c.warnings;
    std::ranges::sort(expected);
    EXPECT_EQ(texts_of(reviewed.find("qualityWarnings")), expected);
    EXPECT_EQ(json::to_text(*reviewed.find("qualityScore")), std::to_string(c.score));
    // The record is written whether the image passes or fails.
    ASSERT_NE(reviewed.find("qualityChecks"), nullptr);
  }
}

TEST_F(QualityGate, RecordsTheChecksOfTheReview) {
  json::Value with_photo = item();
  with_photo["sourceRef"] = kPhotoRef;
  with_photo["preservationMode"] = "UNCONTROLLED_REFERENCE_EDIT";
  with_photo["sourceTextRegions"] =
      parse(R"([{"x":1,"y":2,"width":30,"height":40,"source":"SOURCE_PRODUCT_PIXELS"}])");
  // Shares the answer with the first item but has no photo, so "same_product":false does not count
  // against it and it passes.
  json::Value facts_only = item("main", 2);
  facts_only["sourceTextRegions"] = parse(R"([{"x":1}])");  // unreadable: no regions
  json::Value plan = json::Value::array({with_photo, facts_only});
  // One standing answer serves both requests; what differs between the two records therefore comes
  // from the items.
  vision_.on("POST", "/chat/completions", FakeAnswer::chat(review(R"("score":88,"same_product":false)")));
  ASSERT_TRUE(gate(plan, "remaining"));

  json::Value checks = *plan.as_array()[0].find("qualityChecks");
  // Copied out before the erase below. The length of 24 and the final Z fit a UTC time with
  // milliseconds, in the shape YYYY-MM-DDTHH:MM:SS.mmmZ.
  const std::string reviewed_at = checks.find("reviewedAt")->as_string();
  EXPECT_EQ(reviewed_at.size(), 24u);
  EXPECT_TRUE(reviewed_at.ends_with("Z")) << reviewed_at;
  // The time changes with each run, so it is taken out of this copy and the rest can be compared
  // as one exact text. The expected text has its keys in alphabetical order, so the comparison
  // also depends on that order.
  checks.as_object().erase("reviewedAt");
  EXPECT_EQ(json::to_text(checks),
            R"({"briefMatch":true,"consistencyConfidence":0.9,"groundingScore":80,"layoutQuality":true,)"
            R"("lightingMatchScore":80,"materialBlendScore":80,"preservationMode":"UNCONTROLLED_REFERENCE_EDIT",)"
            R"("reviewedLayer":"FINAL_COMPOSITE","sameProduct":false,"shadowContactScore":80,)"
            R"("sourceTextRegions":[{"height":40,"source":"SOURCE_PRODUCT_PIXELS","width":30,"x":1,"y":2}],)"
            R"("textSafe":true,"unexpectedText":false})");

  const json::Value& second = *plan.as_array()[1].find("qualityChecks");
  // With no photo to compare against, the model's own false is not recorded; this fixed text takes
  // its place.
  EXPECT_EQ(*second.find("sameProduct"), json::Value("FACTS_ONLY"));
  // The item names no preservation mode, and the record falls back to this one.
  EXPECT_EQ(*second.find("preservationMode"), json::Value("MODEL_GENERATED"));
  EXPECT_EQ(*second.find("sourceTextRegions"), json::Value::array());
  EXPECT_EQ(*plan.as_array()[1].find("qualityGate"), json::Value("PASSED"));

  // The photo went with the first review only, before the exported image.
  const auto requests = vision_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("c2VsbGVyLXBob3Rv"), std::string::npos);  // "seller-photo"
  EXPECT_EQ(requests[1].body.find("c2VsbGVyLXBob3Rv"), std::string::npos);
}

TEST_F(QualityGate, CommercialFusionRule) {
  // The scores are spliced in as bare JSON text, which lets a case write 70.0 or 256 as well as
  // 70. Shadow, lighting and material stay at 68, 65 and 70, so only the varied argument can
  // change the outcome.
  const auto record = [](std::string_view grounding, std::string_view edge, std::string_view issues = "[]") {
    return fmt::format(R"({{"groundingScore":{},"shadowContactScore":68,"lightingMatchScore":65,)"
                       R"("materialBlendScore":70,"edgeIntegrityScore":{},"issues":{}}})",
                       grounding, edge, issues);
  };
  // Only the exact upper-case mode calls for a record; any other mode, or none, passes without
  // one. The record needs whole-number scores, so 70.0 fails although 70 passes, and 256 fails as
  // well. "issues" must be present as a list of texts: [1] or no list fails, while a text in it
  // does not block a pass.
  const struct {
    std::string mode;    // JSON, or "" for none
    std::string stored;  // JSON, or "" for none
    bool passes;
  } cases[] = {
      {R"("MODEL_GENERATED")", "", true},
      {"", "", true},
      {"null", "", true},
      {R"("source_composite")", "", true},
      {R"("SOURCE_COMPOSITE")", "", false},
      {R"("SOURCE_COMPOSITE")", "null", false},
      {R"("SOURCE_COMPOSITE")", record("70", "72"), true},
      {R"("SOURCE_COMPOSITE")", record("70", "71"), false},
      {R"("SOURCE_COMPOSITE")", record("69", "72"), false},
      {R"("SOURCE_COMPOSITE")", record("70.0", "72"), false},
      {R"("SOURCE_COMPOSITE")", record("256", "72"), false},
      {R"("SOURCE_COMPOSITE")", record("70", "72", "[1]"), false},
      {R"("SOURCE_COMPOSITE")", record("100", "100", R"(["细节"])"), true},
      {R"("SOURCE_COMPOSITE")", R"({"groundingScore":90,"shadowContactScore":90,"lightingMatchScore":90,)"
                                R"("materialBlendScore":90,"edgeIntegrityScore":90})", false},
  };
  for (const auto& c : cases) {
    json::Value one = json::Value::object();
    // An empty string leaves the member out, whereas "null" stores a null. The table tries both
    // for each member, and the rule treats them the same.
    if (!c.mode.empty()) one["preservationMode"] = parse(c.mode);
    if (!c.stored.empty()) one["commercialFusionQuality"] = parse(c.stored);
    EXPECT_EQ(check_commercial_fusion(one), c.passes) << c.mode << " " << c.stored;
  }
  // A value that is not an object has no mode asking for a record, so it passes.
  EXPECT_TRUE(check_commercial_fusion(json::Value("not an item")));
}

TEST_F(QualityGate, StageDecidesWhichItemsAreReviewed) {
  // Builds the same nine entries on each call, so a later stage can start from an unreviewed plan.
  // The checks below go by position, so entries must not be reordered without changing the index
  // lists.
  const auto plan_of_every_kind = [&] {
    json::Value gated_null = item("detail", 1);
    // A null gate counts as no gate. The same holds for the number gate further down, while the
    // text "FAILED" counts as reviewed and keeps its item out.
    gated_null["qualityGate"] = nullptr;
    json::Value gated_failed = item("detail", 2);
    gated_failed["qualityGate"] = "FAILED";
    json::Value failed = item("detail", 3);
    failed["status"] = "FAILED";
    json::Value fractional = item("main", 1);
    // A fractional 1.0 does not make this the first main image: the sample stage leaves it alone,
    // though the remaining stage takes it.
    fractional["index"] = 1.0;
    json::Value gated_number = item("scene", 1);
    gated_number["qualityGate"] = 1;
    return json::Value::array({item("main", 2), item("main", 1), gated_null, gated_failed, failed, fractional,
                               gated_number, "not an item", json::Value::object()});
  };
  vision_.on("POST", "/chat/completions", FakeAnswer::chat(review(R"("score":90)")));

  // The sample stage takes the first main image only.
  json::Value plan = plan_of_every_kind();
  // A full copy taken before the gate writes into the plan; it shows that skipped entries stay
  // exactly as they were.
  const json::Value before = plan;
  auto counts = gate(plan, "sample");
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->reviewed, 1u);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i == 1) continue;
    EXPECT_EQ(plan.as_array()[i], before.as_array()[i]) << i;
  }
  EXPECT_EQ(*plan.as_array()[1].find("qualityGate"), json::Value("PASSED"));
  // Once gated it is never reviewed again; the whole set is "remaining" only.
  counts = gate(plan, "sample");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->reviewed, 0u);
  // The capital letter matters. Four entries (0, 2, 5 and 6) are still open at this point, so a
  // stage read as "remaining" would give 4 instead of 0.
  counts = gate(plan, "Remaining");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->reviewed, 0u);

  // Rebuilt so that position 1 is open again; otherwise the count below would be 4.
  plan = plan_of_every_kind();
  counts = gate(plan, "remaining");
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->reviewed, 5u);  // main 2, main 1, the null gate, 1.0, the number gate
  const std::size_t reviewed[] = {0, 1, 2, 5, 6};
  for (std::size_t i : reviewed) EXPECT_EQ(*plan.as_array()[i].find("qualityGate"), json::Value("PASSED")) << i;
  // `before` comes from the first build, but both builds hold equal entries, so it still serves as
  // the untouched state. The four are an existing "FAILED" gate, a failed status, a plain text and
  // an empty object.
  for (std::size_t i : {3, 4, 7, 8}) EXPECT_EQ(plan.as_array()[i], before.as_array()[i]) << i;
  // The count runs through the whole test: 1 from the first sample call, 0 from the next two and 5
  // from the remaining stage.
  EXPECT_EQ(vision_requests(), 6u);
}

TEST_F(QualityGate, ReviewThatDoesNotCompleteFailsTheItemAlone) {
  json::Value first = item("main", 1);
  // An old warning and an old record, to show what an incomplete review does to each: the warnings
  // are replaced and the record is kept.
  first["qualityWarnings"] = parse(R"(["旧提醒"])");
  first["qualityChecks"] = parse(R"({"old":true})");
  json::Value plan = json::Value::array({first, item("main", 2), item("main", 3)});
  // The score is a text, not a number, so the answer arrives with HTTP 200 but cannot be used.
  // Queued answers are used in turn and items are reviewed in plan order, so this one meets the
  // first item, the 503 the second and the good one the third.
  vision_.enqueue("POST", "/chat/completions", FakeAnswer::chat(review(R"("score":"80")")));
  vision_.enqueue("POST", "/chat/completions", FakeAnswer::error(503, "busy"));
  vision_.enqueue("POST", "/chat/completions", FakeAnswer::chat(review(R"("score":90)")));
  auto counts = gate(plan, "remaining");
  ASSERT_TRUE(counts) << counts.error();
  // Reviews that did not complete are included here, so reviewed minus review_errors gives the one
  // that did.
  EXPECT_EQ(counts->reviewed, 3u);
  EXPECT_EQ(counts->review_errors, 2u);
  for (std::size_t i : {0, 1}) {
    const json::Value& failed = plan.as_array()[i];
    EXPECT_EQ(*failed.find("status"), json::Value("QUALITY_FAILED"));
    EXPECT_EQ(*failed.find("qualityGate"), json::Value("FAILED"));
    // The local score of 82 does not survive; an image without a completed review ends at 0.
    EXPECT_EQ(*failed.find("qualityScore"), json::Value(0));
    const auto warnings = texts_of(failed.find("qualityWarnings"));
    // Exactly one text, so the old warning is gone. A completed review behaves differently and
    // merges the earlier warnings with its own.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("视觉硬质检未完成：")) << warnings[0];
  }
  EXPECT_EQ(texts_of(plan.as_array()[1].find("qualityWarnings"))[0],
            "视觉硬质检未完成：图片视觉质检返回 HTTP 503 Service Unavailable: busy");
  // The earlier record stays: a review that did not complete writes none.
  EXPECT_EQ(*plan.as_array()[0].find("qualityChecks"), parse(R"({"old":true})"));
  EXPECT_EQ(*plan.as_array()[2].find("qualityGate"), json::Value("PASSED"));

  // Without a vision model nothing is sent and every item carries the text.
  plan = json::Value::array({item()});
  // Earlier requests of this test are already counted, so the check compares with this figure
  // instead of 0.
  const std::size_t sent = vision_requests();
  counts = gate(plan, "sample", " ");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->review_errors, 1u);
  EXPECT_EQ(texts_of(plan.as_array()[0].find("qualityWarnings")),
            std::vector<std::string>{"视觉硬质检未完成：尚未配置视觉质检模型"});
  EXPECT_EQ(vision_requests(), sent);
}

TEST_F(QualityGate, UnresolvedSourcePhotoStopsTheGate) {
  // A JSON text that merely looks like a list; the gate does not parse it and refuses it like the
  // single object below.
  json::Value plan_text("[]");
  EXPECT_EQ(gate(plan_text).error(), "商品草稿图片计划不是有效列表");
  json::Value object_plan = item();
  const json::Value object_before = object_plan;
  EXPECT_EQ(gate(object_plan).error(), "商品草稿图片计划不是有效列表");
  EXPECT_EQ(object_plan, object_before);

  // A link inside listing-assets to a file outside it, and a sibling folder
  // whose name begins the same way.
  fs::create_directories(home_ / "listing-assets2");
  testing::write_bytes(home_ / "listing-assets2" / "x.png", "outside");
  // The link's own path lies inside the folder and its target outside, so the refusal needs the
  // link to be followed. The shared name beginning matters too: a bare text prefix test would take
  // "listing-assets2" for a path in "listing-assets".
  fs::create_symlink(home_ / "listing-assets2" / "x.png", assets_ / "photos" / "link.png");
  const struct {
    std::string ref;
    // Compared as a beginning only, because the last case's text goes on after its colon.
    std::string error;
  } cases[] = {
      {"asset://listing-assets/photos/link.png", "商品图片引用不在本地素材目录内"},
      {"asset://listing-assets/../listing-assets2/x.png", "商品图片引用包含不安全路径"},
      {"/tmp/x.png", "当前只允许使用软件已导入的本地商品图片作为参考图"},
      {"asset://listing-assets/photos/gone.png", "商品图片引用已失效: "},
  };
  vision_.on("POST", "/chat/completions", FakeAnswer::chat(review(R"("score":90)")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    json::Value second = item("main", 2);
    // The bad reference sits between two good items, so the outcome shows both what was done
    // before the stop and what was never reached.
    second["sourceRef"] = c.ref;
    json::Value plan = json::Value::array({item("main", 1), second, item("main", 3)});
    const json::Value before = plan;
    const std::size_t sent = vision_requests();
    auto counts = gate(plan, "remaining");
    // Unlike a review that fails, which is noted on its item, a photo that cannot be resolved ends
    // the call with an error.
    ASSERT_FALSE(counts);
    EXPECT_TRUE(counts.error().starts_with(c.error)) << counts.error();
    // The first item's result stays in the plan although the call failed; nothing is rolled back,
    // so a caller is left with a partly reviewed plan.
    EXPECT_EQ(*plan.as_array()[0].find("qualityGate"), json::Value("PASSED"));
    EXPECT_EQ(plan.as_array()[1], before.as_array()[1]);
    EXPECT_EQ(plan.as_array()[2], before.as_array()[2]);
    // Only the first item was sent. The second stopped before its request and the third was not
    // reached.
    EXPECT_EQ(vision_requests(), sent + 1);
  }
}

}  // namespace
}  // namespace lumora::listing_images
