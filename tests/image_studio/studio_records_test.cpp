// The studio records: a full task written byte for byte in declared order,
// every member read back from what it wrote, the reading rules of each
// member (keyed and positional forms, defaults, the exact error texts), the
// stored status texts and the task id.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "image_studio/full_task.h"
#include "image_studio/studio_records.h"

namespace lumora::image_studio {
namespace {

using testing::full_task;
using testing::kFullTaskText;

// Writes the member, reads that text and writes the result again, so both the value and its second
// text must match the first. A failed read returns from this helper only, and the calling test
// goes on with its next member.
template <class Member>
void expect_reads_back(const Member& member) {
  const std::string text = member_text(member);
  auto read = member_from_text<Member>(text);
  ASSERT_TRUE(read) << read.error() << " in " << text;
  EXPECT_EQ(*read, member) << text;
  EXPECT_EQ(member_text(*read), text);
}

// The whole text is compared with a fixed one, so key order, nulls and number forms count as much
// as the values. A member added to the task must be added to full_task and to kFullTaskText
// together.
TEST(StudioRecords, AFullTaskIsWrittenByteForByteAndEveryMemberReadsBack) {
  const ImageStudioTask task = full_task();
  EXPECT_EQ(image_studio_task_text(task), kFullTaskText);

  // The list and object members go through the reader one at a time. Plain members, such as the
  // plan note and the time stamps, are covered in this test by the whole text above.
  expect_reads_back(task.source_images);
  expect_reads_back(task.facts);
  expect_reads_back(task.plan);
  expect_reads_back(task.sample_asset);
  expect_reads_back(task.remaining_assets);
  expect_reads_back(task.missing_angles);
  expect_reads_back(task.counts);
  expect_reads_back(task.knowledge);
}

// Only the id is set, so the text shows each default. Absent facts, sample asset, note and error
// are written as null instead of being left out, lists as [], while counts and knowledge are
// always objects with their own defaults inside. A new task starts as IMPORTED.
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
  // The pattern is tied to the end of the text, so only a closing position is cut and the same
  // words earlier in a message would stay. Being static, it is compiled once for each member type.
  static const std::regex position(" at line [0-9]+ column [0-9]+$");
  // The prefix keeps a reading error apart from a written member, so one expected text can stand
  // for either outcome.
  return "error: " + std::regex_replace(read.error(), position, "");
}

// The same through a parsed value, as a command argument arrives.
template <class Member>
std::string reread_value(std::string_view text) {
  auto value = json::parse(text);
  // No row expects this text, so a typing mistake in a row's input fails the row instead of
  // passing as a reading error.
  if (!value) return "unparsable test input";
  auto read = member_from_value<Member>(*value);
  // The error is compared whole here: a parsed value no longer knows its line and column, so there
  // is no position to cut.
  return read ? member_text(*read) : "error: " + read.error();
}

// One row of the reading table. The input and the expected result are plain text, which lets rows
// for different member types share a single table and a single loop.
struct ReadingCase {
  std::string_view name;
  // The chosen instantiation fixes both the member type and the road, through text or through a
  // parsed value.
  Reread reread;
  std::string_view input;
  std::string_view expected;  // the member written back, or "error: " and its text
};

// What four rows must give: eleven members come from the input, and the six from color to
// structureSource are filled with empty texts and lists. Those six may be left out in the keyed
// form and also in the positional one, where eleven values are enough. dimensions may be missing
// as a key too and then reads as null, as if null had been given.
constexpr std::string_view kFactsDefaults =
    R"({"productName":"杯","category":"c","brand":"b","model":"m","material":"钢","function":"f","usage":"u",)"
    R"("sellingPoints":["s"],"dimensions":null,"unknownFacts":["brand"],"confidence":0.2,"color":"",)"
    R"("components":[],"functions":[],"usageScenes":[],"structure":"","structureSource":""})";
// The five texts from requiredAngle to visualKind default to empty when their keys are missing.
// They stand before status, which is required and last, so the positional form cannot leave them
// out: fourteen values end before status and fail, although the fourteen given are all valid.
constexpr std::string_view kPlanItemDefaults =
    R"({"index":2,"kind":"scene","purpose":"p","scene":"s","composition":"c","visualFocus":"v","headline":"h",)"
    R"("supportingCopy":"c","aspectRatio":"3:4","requiredAngle":"","avoid":"","claim":"","evidence":"",)"
    R"("visualKind":"","status":"PLANNED"})";
// Every member of a source image has a default, so {} and [] both read as this. A shorter array
// fills from the front: two values set path and assetRef, and the rest stay as here.
constexpr std::string_view kEmptySourceImage =
    R"({"path":null,"assetRef":null,"angle":"","rightsConfirmed":false,"source":"","sourceDomain":null})";
// Only kind and index are required as keys. By position the first six values are needed, nulls
// included, so assetRef, outputPath, quality and error may be missing as keys but not as places:
// six values give this asset, five are refused.
constexpr std::string_view kBareAsset =
    R"({"kind":"main","index":1,"assetRef":null,"outputPath":null,"quality":null,"error":null,"confirmed":false,)"
    R"("provenance":"","sourceLabel":"","consistencyNote":null})";
// The first four members are required in both forms, and everything from sourceDomain on has a
// default: four values give this material, three are refused. The default confidence is written as
// 0.0, not 0, because the texts are compared byte for byte.
constexpr std::string_view kBareMaterial =
    R"({"angle":"back","kind":"整机实拍","provenance":"official","sourceLabel":"官网","sourceDomain":null,)"
    R"("localPath":null,"note":"","confidence":0.0})";
// All the members of knowledge have defaults, so an empty object is enough. A value that is
// neither object nor array, such as 5, is refused with the struct's name in the message.
constexpr std::string_view kEmptyKnowledge =
    R"({"identitySource":"","researchQueries":[],"materials":[],"fieldSources":{},"researchNote":"",)"
    R"("researchedAt":null})";

// The first problem met is the one reported: a null brand is named although later keys are missing
// as well, since missing fields are looked for only after the last key, in declared order. Length
// errors quote the full member count, not the least that is accepted, so ten facts read "with 17
// elements" though eleven would do. One value too many gives "trailing characters". One bad list
// item refuses the whole list. Counts stop at 4294967295, the largest u32. A material's provenance
// must match a known variant exactly, case included, whereas an asset keeps any text.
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
    // A failed row does not stop the loop, and its name is printed, so one run shows all the rows
    // that broke.
    EXPECT_EQ(row.reread(row.input), row.expected) << row.name;
  }
}

// The first ten rows are the exact stored texts. The last four differ in case, carry a leading
// space or are empty, and must read as kFailed: the reader neither trims nor folds case, and it
// reports no error for an unknown text.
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
    // Rows that end in kFailed are left out of the writing back, because five different texts lead
    // to that status and one name cannot equal them all. For the other nine, the name and its
    // quoted JSON form must both give the stored text again.
    if (status != ImageStudioStatus::kFailed) {
      EXPECT_EQ(image_studio_status_name(status), row.stored);
      EXPECT_EQ(json::to_text(image_studio_status_text(status)), "\"" + std::string(row.stored) + "\"");
    }
  }
  // The order the steps compare by.
  EXPECT_TRUE(status_at_most(ImageStudioStatus::kFactsReview, ImageStudioStatus::kPlanning));
  // Equality is the edge that matters: a status is at most itself, and the last check below shows
  // that it is not after itself.
  EXPECT_TRUE(status_at_most(ImageStudioStatus::kPlanning, ImageStudioStatus::kPlanning));
  // The comparison follows the order of the studio's steps, not of the names: SAMPLE_GENERATING
  // comes after PLANNING. A status put elsewhere in that order would change what these comparisons
  // answer.
  EXPECT_TRUE(status_after(ImageStudioStatus::kSampleGenerating, ImageStudioStatus::kPlanning));
  EXPECT_FALSE(status_after(ImageStudioStatus::kImported, ImageStudioStatus::kImported));
}

// Two ids made one after the other must differ, which a fixed or badly seeded tail would not give;
// only the first is matched against the form.
TEST(StudioRecords, ATaskIdIsThePrefixAndThirtyTwoLowercaseHexDigits) {
  const std::string first = new_image_studio_task_id();
  const std::string second = new_image_studio_task_id();
  // The digits are a version 4 UUID without its hyphens: 12 free digits, the version digit 4, 3
  // free, a variant digit from 8 to b, then 15 free, 32 in all.
  const std::regex form("image-studio-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  // 13 characters of prefix and 32 digits.
  EXPECT_EQ(first.size(), 45u);
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace lumora::image_studio
