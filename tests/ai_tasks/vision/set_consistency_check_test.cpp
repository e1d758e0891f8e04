// The set consistency check against the fake AI service: the request with
// the photo before the set image, the two corrections of the verdict, and
// each failure with its text.
#include <gtest/gtest.h>

#include "ai_tasks/task_frame.h"
#include "ai_tasks/vision/set_consistency_check.h"
#include "vision_task_fixture.h"

// Records are spelled with designated initializers that name only the
// fields a case sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumora::ai_tasks {
namespace {

using lumora::testing::FakeAnswer;
using vision_test::AnswerCase;

// The failure texts for a bad answer or a failed call start with this label. The texts about an
// exhausted balance, a missing model or an unusable image do not.
constexpr std::string_view kLabel = "商品一致性检查";
constexpr std::string_view kFingerprint = "你是商品套图一致性审核员。";
constexpr std::string_view kFacts = "品牌：罗技；型号：M330；颜色：黑色；两侧各一颗侧键";

class SetConsistencyCheckTest : public vision_test::VisionTaskTest {
 protected:
  // Both files hold plain words instead of picture data, so the success cases also show that the
  // check does not need images it can decode.
  Result<ReviewedStudioConsistency> run() {
    return check_set_consistency(service(), write_file("photo.jpeg", "seller-photo"),
                                 write_file("set-03.webp", "set-image"), kFacts);
  }
};

TEST_F(SetConsistencyCheckTest, SendsThePhotoThenTheSetImage) {
  server_.on_body("/chat/completions", std::string(kFingerprint),
                  FakeAnswer::chat(R"({"same_product":true,"confidence":0.9,"score":92,"issues":[]})"));
  auto verdict = run();
  ASSERT_TRUE(verdict) << verdict.error();
  // The third and fourth values are unexpected_text and extra_parts. The answer names neither, so
  // a flag that is left out must read as false.
  EXPECT_EQ(*verdict, (ReviewedStudioConsistency{true, 0.9, false, false, 92, {}}));

  const auto request = server_.last_request();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(vision_test::kKey));
  vision_test::expect_golden("set_consistency_check.json", request.body);
}

TEST_F(SetConsistencyCheckTest, KeepsThreeIssuesAndHoldsTheConfidenceToOne) {
  // An empty object is a valid verdict and gives the default value of the struct, so no key is
  // required.
  const std::pair<std::string, ReviewedStudioConsistency> cases[] = {
      {"{}", {}},
      {R"({"issues":["a","b","c","d","e"],"confidence":1.7})", {.confidence = 1.0, .issues = {"a", "b", "c"}}},
      {R"({"issues":["侧键数量不一致"],"confidence":-0.2})", {.confidence = 0.0, .issues = {"侧键数量不一致"}}},
      {R"({"confidence":1,"extra_parts":true,"unexpected_text":true,"score":12})",
       {.confidence = 1.0, .unexpected_text = true, .extra_parts = true, .score = 12}},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(content);
    server_.on("POST", "/chat/completions", FakeAnswer::chat(content));
    auto verdict = run();
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, expected);
  }
}

TEST_F(SetConsistencyCheckTest, AnswerFailuresGiveTheLabelledTexts) {
  // The balance texts name the service by host and port, so the port the fake server received has
  // to be passed in.
  auto cases = vision_test::common_answer_cases(kLabel, /*plain_rule=*/true, /*balance=*/true,
                                                "127.0.0.1:" + std::to_string(server_.port()));
  // The columns count characters of the answer's content from 1. In {"score":92.5} the number
  // fills columns 10 to 13 and the error points at its last digit. For the repeated key, column 31
  // is the colon after the second "confidence".
  const std::string unparsable = std::string(kLabel) + " JSON 无法解析: ";
  cases.insert(cases.end(), {
      {"a fractional score", FakeAnswer::chat(R"({"score":92.5})"),
       unparsable + "invalid type: floating point `92.5`, expected u8 at line 1 column 13"},
      {"a score above 255", FakeAnswer::chat(R"({"score":300})"),
       unparsable + "invalid value: integer `300`, expected u8 at line 1 column 12"},
      {"a negative score", FakeAnswer::chat(R"({"score":-1})"),
       unparsable + "invalid value: integer `-1`, expected u8 at line 1 column 11"},
      {"a quoted boolean", FakeAnswer::chat(R"({"same_product":"true"})"),
       unparsable + "invalid type: string \"true\", expected a boolean at line 1 column 22"},
      {"a key given twice", FakeAnswer::chat(R"({"confidence":0.5,"confidence":0.6})"),
       unparsable + "duplicate field `confidence` at line 1 column 31"},
  });
  vision_test::expect_answer_failures(server_, cases, vision_test::ignoring_value([&] { return run(); }));
}

TEST_F(SetConsistencyCheckTest, ChecksBeforeTheRequest) {
  const auto photo = write_file("photo.png", "p");
  const auto set_image = write_file("set.png", "s");
  auto blank = service();
  blank.model = "";
  // Neither image exists here, yet the error is about the model: the configuration is tested
  // before a file is read.
  EXPECT_EQ(check_set_consistency(blank, dir_ / "none.png", dir_ / "none.png", kFacts).error(), "尚未配置视觉质检模型");
  // The photo is read first: its failure wins over the set image's.
  EXPECT_EQ(check_set_consistency(service(), dir_ / "none.png", write_file("empty.png", ""), kFacts).error(),
            "无法读取一致性检查图片: 文件或文件夹不存在，请检查它是否已被移动或删除");
  // The photo is readable here, so the failure can only come from the set image.
  EXPECT_EQ(check_set_consistency(service(), photo, write_file("empty.png", ""), kFacts).error(),
            "一致性检查图片为空或超过 20 MB");
  EXPECT_EQ(check_set_consistency(service(), photo, dir_ / "none.png", kFacts).error(),
            "无法读取一致性检查图片: 文件或文件夹不存在，请检查它是否已被移动或删除");
  // One byte over the limit is enough to be refused, with the same text as an empty file.
  EXPECT_EQ(check_set_consistency(service(), write_file("big.png", std::string(kMaxTaskImageBytes + 1, 'x')),
                                  set_image, kFacts)
                .error(),
            "一致性检查图片为空或超过 20 MB");
  // None of the five calls above may reach the server.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(SetConsistencyCheckTest, AnUnreachableServiceIsACallFailure) {
  // Both files must be readable, or the call would fail before it tries to connect.
  auto verdict = check_set_consistency(unreachable_service(), write_file("p.png", "p"), write_file("s.png", "s"), kFacts);
  ASSERT_FALSE(verdict);
  // Only the start is compared, because the rest of the text is the cause of the failed
  // connection.
  EXPECT_TRUE(verdict.error().starts_with("商品一致性检查调用失败: ")) << verdict.error();
}

}  // namespace
}  // namespace lumora::ai_tasks
