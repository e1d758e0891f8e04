// Model candidate verification against the fake AI service: one request for
// at most eight candidates, the strict reading of the answer (no repair),
// the clean-up of the verdicts and each failure with its text.
#include <gtest/gtest.h>

#include <cerrno>

#include "ai_tasks/vision/model_candidate_verification.h"
#include "common/system_error.h"
#include "vision_task_fixture.h"

// Records are spelled with designated initializers that name only the
// fields a case sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumora::ai_tasks {
namespace {

using lumora::testing::FakeAnswer;
using vision_test::AnswerCase;

constexpr std::string_view kLabel = "商品型号候选核验";
constexpr std::string_view kClues = "品牌：罗技；型号：M330；颜色：黑色";

class ModelCandidateVerificationTest : public vision_test::VisionTaskTest {
 protected:
  // Runs before each test, so the photo always exists. Its size has to stay clear of the lower
  // limit that rejects a 300 by 95 image below.
  void SetUp() override { photo_ = write_png("IMG_2024.jpg", 300, 400); }

  // The ids run from m0 upwards and are what the scripted verdicts refer to. All candidates share
  // one image file, so the count can grow without further files.
  std::vector<ReferenceCandidateImage> candidates(std::size_t count) const {
    std::vector<ReferenceCandidateImage> list;
    const auto image = write_png("candidate.png", 1440, 720);
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back({"m" + std::to_string(i), "Logitech M330 Silent Plus", "search.example.com", image});
    }
    return list;
  }
  // The span does not own its items. Passing candidates(n) directly still works, because the
  // temporary list lives until the call has returned.
  Result<ReferenceVerdicts> run(std::span<const ReferenceCandidateImage> list) {
    return verify_model_candidates(service(), photo_, "IMG_2024.jpg", kClues, list);
  }

  std::filesystem::path photo_;
};

TEST_F(ModelCandidateVerificationTest, SendsThePhotoThenEachCandidateInOneRequest) {
  server_.on_body("/chat/completions", "你是商品型号反向识别核验员。",
                  FakeAnswer::chat("核验如下：" R"({"candidates":[{"id":"m1","same_product":true,"confidence":0.95,)"
                                   R"("observed_brand":"罗技","observed_model":"M330","angle":"three_quarter",)"
                                   R"("issues":[]},{"id":"m0","same_product":false,"confidence":0.2,"angle":"top",)"
                                   R"("issues":["侧键位置不同"]}]})"));
  auto verdicts = run(candidates(2));
  ASSERT_TRUE(verdicts) << verdicts.error();
  // Verdicts keep the order of the answer, m1 before m0, not that of the request. The brand and
  // model that m0 lacks become empty strings.
  const ReferenceVerdicts expected = {
      {"m1", true, 0.95, "罗技", "M330", "three_quarter", {}},
      {"m0", false, 0.2, "", "", "top", {"侧键位置不同"}},
  };
  EXPECT_EQ(*verdicts, expected);

  const auto request = server_.last_request();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(vision_test::kKey));
  // The golden file holds the body as with_png_sizes returns it, not the raw bytes that were sent.
  vision_test::expect_golden("model_candidates.json", vision_test::with_png_sizes(request.body));
}

TEST_F(ModelCandidateVerificationTest, AtMostEightCandidatesInOneRequest) {
  server_.on("POST", "/chat/completions", FakeAnswer::chat(R"({"candidates":[]})"));
  // An empty list succeeds with no verdicts and no request, while nine are refused as a whole
  // rather than cut to eight.
  EXPECT_TRUE(run(candidates(0))->empty());
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(run(candidates(9)).error(), "一次最多核验 8 张候选商品图");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(run(candidates(8)));
  EXPECT_EQ(server_.request_count(), 1u);
  const auto parts = server_.last_request().json()->find("messages")->as_array()[1].find("content")->as_array();
  // Three fixed parts and two for each candidate: 3 + 2 * 8 = 19.
  EXPECT_EQ(parts.size(), 3u + 2 * 8);

  auto blank = service();
  blank.model = " ";
  // The list is empty here, yet the call fails, so the model is checked before the shortcut for no
  // candidates.
  EXPECT_EQ(verify_model_candidates(blank, photo_, "p", kClues, {}).error(), "尚未配置随拍图识别模型");
}

TEST_F(ModelCandidateVerificationTest, ThePhotoMustBePreparedEvenWhenEveryCandidateIs) {
  const auto list = candidates(2);
  EXPECT_EQ(verify_model_candidates(service(), dir_ / "gone.jpg", "上传商品图", kClues, list).error(),
            "无法读取候选参考图: " + errno_text(ENOENT));
  auto with_small_candidate = candidates(2);
  // Only the second candidate is too small, and it stops the whole request; it is not skipped in
  // favour of the first.
  with_small_candidate[1].image_path = write_png("small.png", 300, 95);
  EXPECT_EQ(run(with_small_candidate).error(), "候选参考图尺寸过小，无法可靠核验");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ModelCandidateVerificationTest, VerdictsAreCleanedForThisRequest) {
  // Traced: "other" was never asked about and is dropped. The first m0 wins, its confidence 7 is
  // cut to 1 and "FRONT" does not match in upper case, so the angle becomes "unknown"; the second
  // m0 is dropped, and same_product stays false. For m1, -1 is raised to 0 and the absent angle
  // also reads as "unknown".
  server_.on("POST", "/chat/completions",
             FakeAnswer::chat(R"({"candidates":[{"id":"other","same_product":true},{"id":"m0","confidence":7,)"
                              R"("angle":"FRONT"},{"id":"m0","same_product":true},{"id":"m1","confidence":-1}]})"));
  auto verdicts = run(candidates(2));
  ASSERT_TRUE(verdicts) << verdicts.error();
  const ReferenceVerdicts expected = {
      {.id = "m0", .confidence = 1.0, .angle = "unknown"},
      {.id = "m1", .confidence = 0.0, .angle = "unknown"},
  };
  EXPECT_EQ(*verdicts, expected);
}

TEST_F(ModelCandidateVerificationTest, AnswerFailuresGiveTheLabelledTexts) {
  auto cases = vision_test::common_answer_cases(kLabel, /*plain_rule=*/true, /*balance=*/false, "");
  const std::string unparsable = std::string(kLabel) + " JSON 无法解析: ";
  // Reading goes from the first opening brace to the last closing one. A remark containing {} is
  // therefore included and fails at its first character, column 19. An answer cut off inside m1 is
  // read up to the brace of m0 at column 26, where the list is still open. With no closing brace
  // there is nothing to parse, which has its own text.
  cases.insert(cases.end(), {
      {"a key given twice in one verdict", FakeAnswer::chat(R"({"candidates":[{"id":"m0","id":"m1"}]})"),
       unparsable + "duplicate field `id` at line 1 column 31"},
      {"a remark after the object that holds a closing brace",
       FakeAnswer::chat(R"({"candidates":[]} 注意 {} 仅供参考)"), unparsable + "trailing characters at line 1 column 19"},
      {"cut off after a complete verdict: read up to its brace, no repair",
       FakeAnswer::chat(R"({"candidates":[{"id":"m0"},{"id":"m1")"),
       unparsable + "EOF while parsing a list at line 1 column 26"},
      {"cut off with no closing brace at all", FakeAnswer::chat(R"({"candidates":[{"id":"m0")"), std::string(kLabel) + " JSON 不完整"},
      {"a confidence written as text", FakeAnswer::chat(R"({"candidates":[{"id":"m0","confidence":"0.8"}]})"),
       unparsable + "invalid type: string \"0.8\", expected f64 at line 1 column 44"},
  });
  // One candidate is the least that leads to a request; with none, no scripted answer would be
  // read.
  const auto list = candidates(1);
  vision_test::expect_answer_failures(server_, cases, vision_test::ignoring_value([&] { return run(list); }));
}

TEST_F(ModelCandidateVerificationTest, AnUnreachableServiceIsACallFailure) {
  // The list must not be empty here either, or the call would succeed without ever trying to
  // connect.
  auto verdicts = verify_model_candidates(unreachable_service(), photo_, "p.jpg", kClues, candidates(1));
  ASSERT_FALSE(verdicts);
  EXPECT_TRUE(verdicts.error().starts_with("商品型号候选核验调用失败: ")) << verdicts.error();
}

}  // namespace
}  // namespace lumora::ai_tasks
