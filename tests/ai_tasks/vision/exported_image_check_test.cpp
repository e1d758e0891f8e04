// The exported image quality check against the fake AI service: the request
// it sends (held byte for byte in golden files), the verdict it reads, and
// each failure with its text.
#include <gtest/gtest.h>

#include "ai_tasks/task_frame.h"
#include "ai_tasks/vision/exported_image_check.h"
#include "common/text.h"
#include "vision_task_fixture.h"

// Records are spelled with designated initializers that name only the
// fields a case sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumora::ai_tasks {
namespace {

using lumora::testing::FakeAnswer;
using vision_test::AnswerCase;

constexpr std::string_view kLabel = "图片视觉质检";
constexpr std::string_view kFingerprint = "你是严格的电商成品图质检员";

class ExportedImageCheckTest : public vision_test::VisionTaskTest {
 protected:
  // A complete, valid check that tests take and then alter. Each call writes both files again
  // under the same names, so a test may call it repeatedly. Its texts, regions and file contents
  // end up in the golden requests, so an edit here means updating those files too.
  ExportedImageCheck check_with_photo() const {
    return ExportedImageCheck{
        .source_photo = write_file("source.JPG", "seller-photo"),
        .generated_image = write_file("final.png", "generated-image"),
        .confirmed_product = "罗技 M330 无线静音鼠标，黑色",
        .shot_goal = "主图：桌面办公场景，突出静音按键",
        .allowed_headline = "静音办公",
        .allowed_supporting_copy = "点击无声 专注不打扰",
        .source_text_regions = {{10, 20, 300, 80, "SOURCE_PRODUCT_PIXELS"}, {0, 0, 1, 1, "OVERLAY"}},
    };
  }
  // Always uses the fixture's unchanged service. Tests that need another model, key or address
  // call check_exported_image_quality directly.
  Result<ReviewedListingImage> run(const ExportedImageCheck& check) {
    return check_exported_image_quality(service(), check);
  }
};

TEST_F(ExportedImageCheckTest, SendsBothImagesAfterTheTwoImageNote) {
  // The answer leaves out most fields; the request is the subject here, and the verdict is only
  // sampled.
  server_.on_body("/chat/completions", std::string(kFingerprint),
                  FakeAnswer::chat(R"({"same_product":true,"score":88})"));
  auto verdict = run(check_with_photo());
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_TRUE(verdict->same_product);
  EXPECT_EQ(verdict->score, 88);

  const auto request = server_.last_request();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(vision_test::kKey));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  vision_test::expect_golden("exported_image_check_with_photo.json", request.body);
}

TEST_F(ExportedImageCheckTest, WithoutPhotoSendsTheFactsNoteAndEmptyRegions) {
  server_.on_body("/chat/completions", std::string(kFingerprint), FakeAnswer::chat("{}"));
  auto check = check_with_photo();
  // The photo is optional, and dropping it changes the shape of the message, not just one value:
  // the generated image then sits at part 2 instead of part 3.
  check.source_photo.reset();
  check.source_text_regions.clear();
  ASSERT_TRUE(run(check));
  const auto request = server_.last_request();
  vision_test::expect_golden("exported_image_check_without_photo.json", request.body);
  const auto parts = request.json()->find("messages")->as_array()[1].find("content")->as_array();
  // Guards the index below, and shows that no empty image part is left behind for the absent
  // photo.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].find("image_url")->find("url")->as_string(), data_url("image/png", "generated-image"));
}

TEST_F(ExportedImageCheckTest, ReadsTheVerdictAsGivenWithDefaultsForAbsentFields) {
  struct Case {
    std::string content;
    ReviewedListingImage expected;
  };
  // The first case sets every field to a value of its own where the type allows, so two swapped
  // numbers would show: 81, 77, 90, 70 and 86 must land in the order of the record. It also
  // carries an unknown key, "extra", whose nested object must be ignored without ending the
  // extraction at its inner brace.
  const Case cases[] = {
      {"质检结果如下：\n```json\n"
       R"({"same_product":true,"product_consistency_confidence":0.92,"unexpected_text":false,"brief_match":true,)"
       R"("layout_quality":true,"text_safe":true,"grounding_score":81,"shadow_contact_score":77,)"
       R"("lighting_match_score":90,"material_blend_score":70,"score":86,"issues":["阴影略浅"],"extra":{"a":1}})"
       "\n```\n以上。",
       {true, 0.92, false, true, true, true, 81, 77, 90, 70, 86, {"阴影略浅"}}},
      // Only score and issues: every boolean false, the other numbers 0.
      {R"({"score":40,"issues":["出现第二只鼠标"]})", {.score = 40, .issues = {"出现第二只鼠标"}}},
      // An integer confidence reads as a float; values beyond the asked
      // ranges come back unchanged, the callers judge them.
      {R"({"product_consistency_confidence":1,"grounding_score":150})",
       {.product_consistency_confidence = 1.0, .grounding_score = 150}},
      {R"({"product_consistency_confidence":3.0,"score":255})", {.product_consistency_confidence = 3.0, .score = 255}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.content);
    // Replaces the answer of the previous pass; the request is the same each time.
    server_.on("POST", "/chat/completions", FakeAnswer::chat(entry.content));
    auto verdict = run(check_with_photo());
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, entry.expected);
  }
}

TEST_F(ExportedImageCheckTest, AnswerFailuresGiveTheLabelledTexts) {
  auto cases = vision_test::common_answer_cases(kLabel, /*plain_rule=*/true, /*balance=*/false, "");
  const std::string unparsable = std::string(kLabel) + " JSON 无法解析: ";
  // The range cases use three different score fields, so the limit of 0 to 255 is shown to hold
  // beyond "score". The columns move with the key length: in {"grounding_score":-1} the value
  // fills columns 20 and 21, hence 21. For two objects separated by a space, the first ends at
  // column 12 and the second opens at 14, where the trailing text is reported.
  cases.insert(cases.end(), {
      {"a fractional score", FakeAnswer::chat(R"({"score":85.5})"),
       unparsable + "invalid type: floating point `85.5`, expected u8 at line 1 column 13"},
      {"a negative score", FakeAnswer::chat(R"({"grounding_score":-1})"),
       unparsable + "invalid value: integer `-1`, expected u8 at line 1 column 21"},
      {"a score above 255", FakeAnswer::chat(R"({"material_blend_score":300})"),
       unparsable + "invalid value: integer `300`, expected u8 at line 1 column 27"},
      {"a key given twice", FakeAnswer::chat(R"({"score":80,"score":90})"),
       unparsable + "duplicate field `score` at line 1 column 20"},
      {"null for a boolean", FakeAnswer::chat(R"({"text_safe":null})"),
       unparsable + "invalid type: null, expected a boolean at line 1 column 17"},
      {"a quoted confidence", FakeAnswer::chat(R"({"product_consistency_confidence":"0.9"})"),
       unparsable + "invalid type: string \"0.9\", expected f64 at line 1 column 39"},
      {"two objects one after the other", FakeAnswer::chat(R"({"score":80} {"score":90})"),
       unparsable + "trailing characters at line 1 column 14"},
  });
  // The callable builds its check anew for each case, which also rewrites the two image files.
  vision_test::expect_answer_failures(server_, cases, vision_test::ignoring_value([&] { return run(check_with_photo()); }));
}

TEST_F(ExportedImageCheckTest, ChecksBeforeTheRequestStopAtTheFirstFailure) {
  // Built once and captured by reference in the two oversize cases, so the table does not hold
  // further copies of 20 MiB.
  const auto big = std::string(kMaxTaskImageBytes + 1, 'x');
  // The change receives a valid check and a valid service and spoils them, so each case names only
  // what is wrong.
  struct Case {
    std::string name;
    std::function<void(ExportedImageCheck&, VisionService&)> change;
    std::string expected;
  };
  // Only the first case breaks two things at once, which is what proves that the model is checked
  // before any image. Its name is made of ordinary spaces and a full-width one, U+3000, so
  // trimming has to know more than ASCII. Both images share the same failure texts, so the message
  // alone does not tell which of them was refused.
  const Case cases[] = {
      {"a blank model, even with no image file",
       [&](ExportedImageCheck& c, VisionService& s) { s.model = " \u3000 "; c.generated_image = dir_ / "none.png"; },
       "尚未配置视觉质检模型"},
      {"a missing generated image", [&](ExportedImageCheck& c, VisionService&) { c.generated_image = dir_ / "none.png"; },
       "无法读取质检图片: 文件或文件夹不存在，请检查它是否已被移动或删除"},
      {"an empty generated image",
       [&](ExportedImageCheck& c, VisionService&) { c.generated_image = write_file("empty.png", ""); },
       "质检图片为空或超过 20 MB"},
      {"a generated image one byte over 20 MiB",
       [&](ExportedImageCheck& c, VisionService&) { c.generated_image = write_file("big.png", big); },
       "质检图片为空或超过 20 MB"},
      {"a source photo one byte over 20 MiB, after the generated image passed",
       [&](ExportedImageCheck& c, VisionService&) { c.source_photo = write_file("big.jpg", big); },
       "质检图片为空或超过 20 MB"},
      {"a missing source photo", [&](ExportedImageCheck& c, VisionService&) { c.source_photo = dir_ / "none.jpg"; },
       "无法读取质检图片: 文件或文件夹不存在，请检查它是否已被移动或删除"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Fresh copies in each pass keep one case's damage out of the next.
    auto check = check_with_photo();
    auto svc = service();
    entry.change(check, svc);
    auto verdict = check_exported_image_quality(svc, check);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), entry.expected);
  }
  // Checked once after the loop: a single request from any of the cases would make the count
  // nonzero.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ExportedImageCheckTest, ImagesOfExactlyTwentyMebibytesAreSentWhole) {
  server_.on("POST", "/chat/completions", FakeAnswer::chat(R"({"score":1})"));
  auto check = check_with_photo();
  // The .webp name also checks that the type follows this file and not the default.
  check.generated_image = write_file("limit.webp", std::string(kMaxTaskImageBytes, 'g'));
  ASSERT_TRUE(run(check));
  const auto parts = server_.last_request().json()->find("messages")->as_array()[1].find("content")->as_array();
  // The whole URL is compared, about 28 million characters, so a body cut short on the way would
  // show. Part 3 is the generated image because the photo is present here.
  EXPECT_EQ(parts[3].find("image_url")->find("url")->as_string(),
            data_url("image/webp", std::string(kMaxTaskImageBytes, 'g')));
}

TEST_F(ExportedImageCheckTest, AnEmptyKeyStillSendsTheBearerHeader) {
  server_.on("POST", "/chat/completions", FakeAnswer::chat("{}"));
  auto svc = service();
  // A key of blanks counts as empty, and the call still goes out instead of being refused like a
  // blank model.
  svc.api_key = "   ";
  ASSERT_TRUE(check_exported_image_quality(svc, check_with_photo()));
  auto header = server_.last_request().header("Authorization");
  ASSERT_TRUE(header);
  // Trimmed before comparing, so the test holds whether or not the space after "Bearer" survives
  // the transfer.
  EXPECT_EQ(std::string(trim(*header)), "Bearer");
}

TEST_F(ExportedImageCheckTest, AnUnreachableServiceIsACallFailure) {
  auto verdict = check_exported_image_quality(unreachable_service(), check_with_photo());
  ASSERT_FALSE(verdict);
  // The rest of the text depends on how the connection failed, so only the prefix is compared.
  EXPECT_TRUE(verdict.error().starts_with("图片视觉质检调用失败: ")) << verdict.error();
}

}  // namespace
}  // namespace lumora::ai_tasks
