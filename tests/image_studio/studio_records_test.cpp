// The studio records: a full task written byte for byte in declared order,
// every member read back from what it wrote, the reading rules of each
// member (keyed and positional forms, defaults, the exact error texts), the
// stored status texts and the task id.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "image_studio/studio_records.h"

namespace lumora::image_studio {
namespace {

ImageStudioTask full_task() {
  ImageStudioTask task;
  task.id = "image-studio-0123456789abcdef0123456789abcdef";
  task.store_id = "s1";
  task.platform = "淘宝";
  task.product_name = "象牌保温杯";
  task.source_image_path = "/photos/cup.png";
  task.source_image_ref = "asset://listing-assets/cup.png";
  task.source_images = {
      {.path = "/photos/cup.png",
       .asset_ref = "asset://listing-assets/cup.png",
       .angle = "front",
       .rights_confirmed = true,
       .source = "user_photo"},
      {.path = "/refs/side.jpg", .angle = "side", .source = "auto_reference", .source_domain = "shop.example.com"},
  };
  task.facts = ImageStudioFacts{.product_name = "象牌保温杯",
                                .category = "保温杯",
                                .brand = "象牌",
                                .model = "X3",
                                .material = "316不锈钢",
                                .function = "保温",
                                .usage = "饮水",
                                .selling_points = {"12小时保温"},
                                .dimensions = "500ml",
                                .unknown_facts = {"model"},
                                .confidence = 1.0,
                                .color = "黑色",
                                .components = {"杯盖"},
                                .functions = {"保冷"},
                                .usage_scenes = {"办公室"},
                                .structure = "双层真空",
                                .structure_source = "官方说明书"};
  task.plan = {{.index = 1,
                .kind = "main",
                .purpose = "首图",
                .scene = "浅色桌面，柔光",
                .composition = "居中",
                .visual_focus = "杯身",
                .headline = "12小时保温",
                .supporting_copy = "316内胆",
                .aspect_ratio = "1:1",
                .required_angle = "front",
                .avoid = "水印",
                .claim = "长效保温",
                .evidence = "实测12小时",
                .visual_kind = "实拍场景",
                .status = "PLANNED"}};
  task.status = ImageStudioStatus::kSampleReview;
  task.sample_asset = ImageStudioAsset{.kind = "main",
                                       .index = 1,
                                       .asset_ref = "asset://listing-assets/generated/image-studio/cup/main-1.png",
                                       .output_path = "/out/main-1.png",
                                       .quality = "质检通过",
                                       .provenance = "user_photo",
                                       .source_label = "你的实拍图"};
  task.remaining_assets = {{.kind = "detail_page",
                            .index = 100,
                            .error = "生成失败",
                            .provenance = "generated",
                            .consistency_note = "背景失败"}};
  task.missing_angles = {"back", "side"};
  task.counts = default_image_studio_counts();
  task.knowledge = {.identity_source = "实拍图识别 + 客户确认",
                    .research_queries = {"象牌 X3"},
                    .materials = {{.angle = "side",
                                   .kind = "整机实拍",
                                   .provenance = ImageStudioProvenance::kEcommerce,
                                   .source_label = "电商公开资料",
                                   .source_domain = "shop.example.com",
                                   .local_path = "/refs/side.jpg",
                                   .confidence = 0.75}},
                    .field_sources = {{"model", "公开资料"}, {"brand", "实拍图识别 / 客户确认"}},
                    .research_note = "找到 1 张",
                    .researched_at = "2026-01-02T03:04:05.123456700+00:00"};
  task.plan_note = "本地规则";
  task.created_at = "2026-01-02T03:04:05+00:00";
  task.updated_at = "2026-01-02T03:04:05.123+00:00";
  return task;
}

constexpr std::string_view kFullTaskText =
    R"({"id":"image-studio-0123456789abcdef0123456789abcdef","storeId":"s1","platform":"淘宝",)"
    R"("productName":"象牌保温杯","sourceImagePath":"/photos/cup.png","sourceImageRef":"asset://listing-assets/cup.png",)"
    R"("sourceImages":[{"path":"/photos/cup.png","assetRef":"asset://listing-assets/cup.png","angle":"front",)"
    R"("rightsConfirmed":true,"source":"user_photo","sourceDomain":null},{"path":"/refs/side.jpg","assetRef":null,)"
    R"("angle":"side","rightsConfirmed":false,"source":"auto_reference","sourceDomain":"shop.example.com"}],)"
    R"("facts":{"productName":"象牌保温杯","category":"保温杯","brand":"象牌","model":"X3","material":"316不锈钢",)"
    R"("function":"保温","usage":"饮水","sellingPoints":["12小时保温"],"dimensions":"500ml","unknownFacts":["model"],)"
    R"("confidence":1.0,"color":"黑色","components":["杯盖"],"functions":["保冷"],"usageScenes":["办公室"],)"
    R"("structure":"双层真空","structureSource":"官方说明书"},)"
    R"("plan":[{"index":1,"kind":"main","purpose":"首图","scene":"浅色桌面，柔光","composition":"居中",)"
    R"("visualFocus":"杯身","headline":"12小时保温","supportingCopy":"316内胆","aspectRatio":"1:1",)"
    R"("requiredAngle":"front","avoid":"水印","claim":"长效保温","evidence":"实测12小时","visualKind":"实拍场景",)"
    R"("status":"PLANNED"}],"status":"SAMPLE_REVIEW",)"
    R"("sampleAsset":{"kind":"main","index":1,"assetRef":"asset://listing-assets/generated/image-studio/cup/main-1.png",)"
    R"("outputPath":"/out/main-1.png","quality":"质检通过","error":null,"confirmed":false,"provenance":"user_photo",)"
    R"("sourceLabel":"你的实拍图","consistencyNote":null},"sampleConfirmed":false,)"
    R"("remainingAssets":[{"kind":"detail_page","index":100,"assetRef":null,"outputPath":null,"quality":null,)"
    R"("error":"生成失败","confirmed":false,"provenance":"generated","sourceLabel":"","consistencyNote":"背景失败"}],)"
    R"("missingAngles":["back","side"],"counts":{"main":5,"scene":2,"selling":1,"detail":2,"sku":1},)"
    R"("knowledge":{"identitySource":"实拍图识别 + 客户确认","researchQueries":["象牌 X3"],)"
    R"("materials":[{"angle":"side","kind":"整机实拍","provenance":"ecommerce","sourceLabel":"电商公开资料",)"
    R"("sourceDomain":"shop.example.com","localPath":"/refs/side.jpg","note":"","confidence":0.75}],)"
    R"("fieldSources":{"brand":"实拍图识别 / 客户确认","model":"公开资料"},"researchNote":"找到 1 张",)"
    R"("researchedAt":"2026-01-02T03:04:05.123456700+00:00"},"planNote":"本地规则","error":null,)"
    R"("createdAt":"2026-01-02T03:04:05+00:00","updatedAt":"2026-01-02T03:04:05.123+00:00"})";

template <class Member>
void expect_reads_back(const Member& member) {
  const std::string text = member_text(member);
  auto read = member_from_text<Member>(text);
  ASSERT_TRUE(read) << read.error() << " in " << text;
  EXPECT_EQ(*read, member) << text;
  EXPECT_EQ(member_text(*read), text);
}

TEST(StudioRecords, AFullTaskIsWrittenByteForByteAndEveryMemberReadsBack) {
  const ImageStudioTask task = full_task();
  EXPECT_EQ(image_studio_task_text(task), kFullTaskText);

  expect_reads_back(task.source_images);
  expect_reads_back(task.facts);
  expect_reads_back(task.plan);
  expect_reads_back(task.sample_asset);
  expect_reads_back(task.remaining_assets);
  expect_reads_back(task.missing_angles);
  expect_reads_back(task.counts);
  expect_reads_back(task.knowledge);
}

TEST(StudioRecords, AnEmptyTaskWritesEveryKeyWithNullsForAbsentMembers) {
  ImageStudioTask task;
  task.id = "image-studio-x";
  EXPECT_EQ(image_studio_task_text(task),
            R"({"id":"image-studio-x","storeId":"","platform":"","productName":"","sourceImagePath":null,)"
            R"("sourceImageRef":null,"sourceImages":[],"facts":null,"plan":[],"status":"IMPORTED",)"
            R"("sampleAsset":null,"sampleConfirmed":false,"remainingAssets":[],"missingAngles":[],)"
            R"("counts":{"main":0,"scene":0,"selling":0,"detail":0,"sku":0},)"
            R"("knowledge":{"identitySource":"","researchQueries":[],"materials":[],"fieldSources":{},)"
            R"("researchNote":"","researchedAt":null},"planNote":null,"error":null,"createdAt":"","updatedAt":""})");
}

// What a member reader gives for a text: the member written back, or the
// reading error.
using Reread = std::string (*)(std::string_view);

// The reader's position (" at line L column C") is left out.
template <class Member>
std::string reread_text(std::string_view text) {
  auto read = member_from_text<Member>(text);
  if (read) return member_text(*read);
  static const std::regex position(" at line [0-9]+ column [0-9]+$");
  return "error: " + std::regex_replace(read.error(), position, "");
}

// The same through a parsed value, as a command argument arrives.
template <class Member>
std::string reread_value(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return "unparsable test input";
  auto read = member_from_value<Member>(*value);
  return read ? member_text(*read) : "error: " + read.error();
}

struct ReadingCase {
  std::string_view name;
  Reread reread;
  std::string_view input;
  std::string_view expected;  // the member written back, or "error: " and its text
};

constexpr std::string_view kFactsDefaults =
    R"({"productName":"杯","category":"c","brand":"b","model":"m","material":"钢","function":"f","usage":"u",)"
    R"("sellingPoints":["s"],"dimensions":null,"unknownFacts":["brand"],"confidence":0.2,"color":"",)"
    R"("components":[],"functions":[],"usageScenes":[],"structure":"","structureSource":""})";
constexpr std::string_view kPlanItemDefaults =
    R"({"index":2,"kind":"scene","purpose":"p","scene":"s","composition":"c","visualFocus":"v","headline":"h",)"
    R"("supportingCopy":"c","aspectRatio":"3:4","requiredAngle":"","avoid":"","claim":"","evidence":"",)"
    R"("visualKind":"","status":"PLANNED"})";
constexpr std::string_view kEmptySourceImage =
    R"({"path":null,"assetRef":null,"angle":"","rightsConfirmed":false,"source":"","sourceDomain":null})";
constexpr std::string_view kBareAsset =
    R"({"kind":"main","index":1,"assetRef":null,"outputPath":null,"quality":null,"error":null,"confirmed":false,)"
    R"("provenance":"","sourceLabel":"","consistencyNote":null})";
constexpr std::string_view kBareMaterial =
    R"({"angle":"back","kind":"整机实拍","provenance":"official","sourceLabel":"官网","sourceDomain":null,)"
    R"("localPath":null,"note":"","confidence":0.0})";
constexpr std::string_view kEmptyKnowledge =
    R"({"identitySource":"","researchQueries":[],"materials":[],"fieldSources":{},"researchNote":"",)"
    R"("researchedAt":null})";

const ReadingCase kReadingCases[] = {
    // Facts.
    {"facts without the later keys", &reread_text<ImageStudioFacts>,
     R"({"productName":"杯","category":"c","brand":"b","model":"m","material":"钢","function":"f","usage":"u",)"
     R"("sellingPoints":["s"],"dimensions":null,"unknownFacts":["brand"],"confidence":0.2})",
     kFactsDefaults},
    {"facts without dimensions, an extra key skipped", &reread_text<ImageStudioFacts>,
     R"({"productName":"杯","category":"c","brand":"b","model":"m","material":"钢","function":"f","usage":"u",)"
     R"("extra":{"deep":[1,{"x":null}]},"sellingPoints":["s"],"unknownFacts":["brand"],"confidence":0.2})",
     kFactsDefaults},
    {"facts without confidence", &reread_text<ImageStudioFacts>,
     R"({"productName":"杯","category":"c","brand":"b","model":"m","material":"钢","function":"f","usage":"u",)"
     R"("sellingPoints":["s"],"dimensions":null,"unknownFacts":["brand"]})",
     "error: missing field `confidence`"},
    {"facts with a null brand", &reread_text<ImageStudioFacts>, R"({"productName":"杯","brand":null})",
     "error: invalid type: null, expected a string"},
    {"facts with a key twice", &reread_text<ImageStudioFacts>, R"({"brand":"a","brand":"b"})",
     "error: duplicate field `brand`"},
    {"facts as eleven values", &reread_text<ImageStudioFacts>,
     R"(["杯","c","b","m","钢","f","u",["s"],null,["brand"],0.2])", kFactsDefaults},
    {"facts as ten values", &reread_text<ImageStudioFacts>, R"(["杯","c","b","m","钢","f","u",["s"],null,["brand"]])",
     "error: invalid length 10, expected struct ImageStudioFacts with 17 elements"},
    {"facts as eighteen values", &reread_text<ImageStudioFacts>,
     R"(["杯","c","b","m","钢","f","u",["s"],null,["brand"],0.2,"",[],[],[],"","",1])",
     "error: trailing characters"},
    // Plan items.
    {"plan item without the optional texts", &reread_text<ImageStudioPlanItem>,
     R"({"index":2,"kind":"scene","purpose":"p","scene":"s","composition":"c","visualFocus":"v","headline":"h",)"
     R"("supportingCopy":"c","aspectRatio":"3:4","status":"PLANNED"})",
     kPlanItemDefaults},
    {"plan item without status", &reread_text<ImageStudioPlanItem>,
     R"({"index":2,"kind":"scene","purpose":"p","scene":"s","composition":"c","visualFocus":"v","headline":"h",)"
     R"("supportingCopy":"c","aspectRatio":"3:4"})",
     "error: missing field `status`"},
    {"plan item as fourteen values", &reread_text<ImageStudioPlanItem>,
     R"([2,"scene","p","s","c","v","h","c","3:4","","","","",""])",
     "error: invalid length 14, expected struct ImageStudioPlanItem with 15 elements"},
    {"plan item with a negative index", &reread_text<ImageStudioPlanItem>, R"({"index":-1})",
     "error: invalid value: integer `-1`, expected u32"},
    {"plan list with one bad item", &reread_text<std::vector<ImageStudioPlanItem>>,
     R"([{"index":1,"kind":"main","purpose":"p","scene":"s","composition":"c","visualFocus":"v","headline":"h",)"
     R"("supportingCopy":"c","aspectRatio":"1:1","status":"PLANNED"},{"index":2}])",
     "error: missing field `kind`"},
    // Source images.
    {"source image as an empty object", &reread_text<ImageStudioSourceImage>, "{}", kEmptySourceImage},
    {"source image as an empty array", &reread_text<ImageStudioSourceImage>, "[]", kEmptySourceImage},
    {"source image as two values", &reread_text<ImageStudioSourceImage>, R"(["/p.png",null])",
     R"({"path":"/p.png","assetRef":null,"angle":"","rightsConfirmed":false,"source":"","sourceDomain":null})"},
    // Counts.
    {"counts without sku", &reread_text<ImageStudioCounts>, R"({"main":1,"scene":1,"selling":1,"detail":1})",
     "error: missing field `sku`"},
    {"counts holding -1", &reread_text<ImageStudioCounts>, R"({"main":-1,"scene":1,"selling":1,"detail":1,"sku":1})",
     "error: invalid value: integer `-1`, expected u32"},
    {"counts holding 2.5", &reread_text<ImageStudioCounts>, R"({"main":2.5,"scene":1,"selling":1,"detail":1,"sku":1})",
     "error: invalid type: floating point `2.5`, expected u32"},
    {"counts as four values", &reread_text<ImageStudioCounts>, "[1,2,3,4]",
     "error: invalid length 4, expected struct ImageStudioCounts with 5 elements"},
    {"counts as five values", &reread_text<ImageStudioCounts>, "[1,2,3,4,4294967295]",
     R"({"main":1,"scene":2,"selling":3,"detail":4,"sku":4294967295})"},
    // Assets.
    {"asset with only kind and index", &reread_text<ImageStudioAsset>, R"({"kind":"main","index":1})", kBareAsset},
    {"asset as six values", &reread_text<ImageStudioAsset>, R"(["main",1,null,null,null,null])", kBareAsset},
    {"asset as five values", &reread_text<ImageStudioAsset>, R"(["main",1,null,null,null])",
     "error: invalid length 5, expected struct ImageStudioAsset with 10 elements"},
    {"asset keeps any provenance text", &reread_text<ImageStudioAsset>,
     R"({"kind":"main","index":1,"provenance":"Official"})",
     R"({"kind":"main","index":1,"assetRef":null,"outputPath":null,"quality":null,"error":null,"confirmed":false,)"
     R"("provenance":"Official","sourceLabel":"","consistencyNote":null})"},
    // Materials.
    {"material without note and confidence", &reread_text<ImageStudioMaterial>,
     R"({"angle":"back","kind":"整机实拍","provenance":"official","sourceLabel":"官网"})", kBareMaterial},
    {"material as four values", &reread_text<ImageStudioMaterial>, R"(["back","整机实拍","official","官网"])",
     kBareMaterial},
    {"material as three values", &reread_text<ImageStudioMaterial>, R"(["back","整机实拍","official"])",
     "error: invalid length 3, expected struct ImageStudioMaterial with 8 elements"},
    {"material with a capital provenance", &reread_text<ImageStudioMaterial>,
     R"({"angle":"back","kind":"整机实拍","provenance":"Official","sourceLabel":"官网"})",
     "error: unknown variant `Official`, expected one of `user_photo`, `official`, `ecommerce`, `video`, "
     "`public_web`, `ai_inferred`, `generated`"},
    // Knowledge.
    {"knowledge as an empty object", &reread_text<ImageStudioKnowledge>, "{}", kEmptyKnowledge},
    {"knowledge with one bad material", &reread_text<ImageStudioKnowledge>,
     R"({"materials":[{"angle":"back","kind":"整机实拍","provenance":"official","sourceLabel":"官网"},)"
     R"({"angle":"side","kind":"整机实拍","provenance":"web","sourceLabel":"x"}]})",
     "error: unknown variant `web`, expected one of `user_photo`, `official`, `ecommerce`, `video`, "
     "`public_web`, `ai_inferred`, `generated`"},
    {"knowledge given as an integer", &reread_text<ImageStudioKnowledge>, "5",
     "error: invalid type: integer `5`, expected struct ImageStudioKnowledge"},
    // Through a parsed value (a command argument): the same rules, no position.
    {"facts value as eleven values", &reread_value<ImageStudioFacts>,
     R"(["杯","c","b","m","钢","f","u",["s"],null,["brand"],0.2])", kFactsDefaults},
    {"counts value with a text", &reread_value<ImageStudioCounts>,
     R"({"main":"1","scene":1,"selling":1,"detail":1,"sku":1})",
     R"(error: invalid type: string "1", expected u32)"},
    {"source images value with an empty object", &reread_value<std::vector<ImageStudioSourceImage>>, "[{}]",
     "[{\"path\":null,\"assetRef\":null,\"angle\":\"\",\"rightsConfirmed\":false,\"source\":\"\",\"sourceDomain\":null}]"},
    {"material value with an unknown provenance", &reread_value<ImageStudioMaterial>,
     R"({"angle":"back","kind":"k","provenance":"OFFICIAL","sourceLabel":"x"})",
     "error: unknown variant `OFFICIAL`, expected one of `user_photo`, `official`, `ecommerce`, `video`, "
     "`public_web`, `ai_inferred`, `generated`"},
};

TEST(StudioRecords, MembersAreReadByTheirRules) {
  for (const ReadingCase& row : kReadingCases) {
    EXPECT_EQ(row.reread(row.input), row.expected) << row.name;
  }
}

TEST(StudioRecords, AStoredStatusMatchesOneOfTheTenExactlyOrReadsAsFailed) {
  const struct {
    std::string_view stored;
    ImageStudioStatus status;
  } cases[] = {
      {"IMPORTED", ImageStudioStatus::kImported},
      {"ANALYZING", ImageStudioStatus::kAnalyzing},
      {"FACTS_REVIEW", ImageStudioStatus::kFactsReview},
      {"PLANNING", ImageStudioStatus::kPlanning},
      {"SAMPLE_GENERATING", ImageStudioStatus::kSampleGenerating},
      {"SAMPLE_REVIEW", ImageStudioStatus::kSampleReview},
      {"BATCH_GENERATING", ImageStudioStatus::kBatchGenerating},
      {"COMPLETED", ImageStudioStatus::kCompleted},
      {"BLOCKED", ImageStudioStatus::kBlocked},
      {"FAILED", ImageStudioStatus::kFailed},
      {"completed", ImageStudioStatus::kFailed},
      {"Planning", ImageStudioStatus::kFailed},
      {" IMPORTED", ImageStudioStatus::kFailed},
      {"", ImageStudioStatus::kFailed},
  };
  for (const auto& row : cases) {
    const ImageStudioStatus status = image_studio_status_from_text(row.stored);
    EXPECT_EQ(status, row.status) << row.stored;
    if (status != ImageStudioStatus::kFailed) {
      EXPECT_EQ(image_studio_status_name(status), row.stored);
      EXPECT_EQ(json::to_text(image_studio_status_text(status)), "\"" + std::string(row.stored) + "\"");
    }
  }
  // The order the steps compare by.
  EXPECT_TRUE(status_at_most(ImageStudioStatus::kFactsReview, ImageStudioStatus::kPlanning));
  EXPECT_TRUE(status_at_most(ImageStudioStatus::kPlanning, ImageStudioStatus::kPlanning));
  EXPECT_TRUE(status_after(ImageStudioStatus::kSampleGenerating, ImageStudioStatus::kPlanning));
  EXPECT_FALSE(status_after(ImageStudioStatus::kImported, ImageStudioStatus::kImported));
}

TEST(StudioRecords, ATaskIdIsThePrefixAndThirtyTwoLowercaseHexDigits) {
  const std::string first = new_image_studio_task_id();
  const std::string second = new_image_studio_task_id();
  const std::regex form("image-studio-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_EQ(first.size(), 45u);
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace lumora::image_studio
