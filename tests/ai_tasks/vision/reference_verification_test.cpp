// Multi-angle reference verification: batching of the candidates, the
// clean-up of the verdicts, and the requests and answers against the fake
// AI service.
#include <gtest/gtest.h>

#include "ai_tasks/vision/reference_verification.h"
#include "vision_task_fixture.h"

// Records are spelled with designated initializers that name only the
// fields a case sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumora::ai_tasks {
namespace {

using lumora::testing::CapturedRequest;
using lumora::testing::FakeAnswer;
using vision_test::AnswerCase;

// The expected texts for bad answers start with this label, and the missing-model text contains it
// as well.
constexpr std::string_view kLabel = "多角度参考图核验";

// Candidates for the clean-up test, which compares ids only. The paths point to no real file, so
// these must not be passed to code that prepares pictures.
std::vector<ReferenceCandidateImage> candidates_named(std::initializer_list<std::string> ids) {
  std::vector<ReferenceCandidateImage> candidates;
  for (const auto& id : ids) candidates.push_back({id, "title " + id, "shop.example.com", "/unused/" + id + ".png"});
  return candidates;
}

// The defaults are values that the clean-up leaves alone, so a case spells out only what it wants
// changed or dropped.
ReviewedListingReference verdict(std::string id, double confidence = 0.5, std::string angle = "front") {
  return {.id = std::move(id), .same_product = true, .confidence = confidence, .angle = std::move(angle)};
}

TEST(VerifyInBatches, SlicesByFourAndKeepsWhatSucceeded) {
  struct Case {
    std::string name;
    std::size_t candidates;
    // Per batch: the ids it answers with, or a failure text.
    std::vector<Result<std::vector<std::string>>> batches;
    // The batch sizes in call order, which also pins the number of calls: an empty list means that
    // the callback must not run.
    std::vector<std::size_t> expected_sizes;
    Result<std::vector<std::string>> expected;
  };
  using Ids = std::vector<std::string>;
  // The rule behind the cases: verdicts that were gathered win over any failure. A failure is
  // returned only when no verdict was gathered and at least one batch failed, and then the last
  // failure text is used. If every batch answers with nothing, the result is an empty success.
  const std::vector<Case> cases = {
      {"no candidates, no call", 0, {}, {}, Ids{}},
      {"nine candidates: four, four and one", 9, {Ids{"c0"}, Ids{"c4", "c5"}, Ids{"c8"}}, {4, 4, 1}, Ids{"c0", "c4", "c5", "c8"}},
      {"a failed first batch costs only its candidates", 6, {fail("first down"), Ids{"c4", "c5"}}, {4, 2}, Ids{"c4", "c5"}},
      {"every batch failed: the last text", 5, {fail("first down"), fail("second down")}, {4, 1}, fail("second down")},
      {"empty answers are no failure", 8, {Ids{}, Ids{}}, {4, 4}, Ids{}},
      {"a failure and an empty answer: the failure", 5, {fail("first down"), Ids{}}, {4, 1}, fail("first down")},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    std::vector<ReferenceCandidateImage> candidates;
    for (std::size_t i = 0; i < entry.candidates; ++i) candidates.push_back({"c" + std::to_string(i), "", "", ""});
    std::vector<std::size_t> sizes;
    auto result = verify_in_batches(candidates, [&](std::span<const ReferenceCandidateImage> batch) -> Result<ReferenceVerdicts> {
      // sizes counts the calls made so far, so the second call must start at 1 * 4, that is "c4".
      // This and the lookup below need the count from before the push_back.
      EXPECT_EQ(batch.front().id, "c" + std::to_string(sizes.size() * kReferenceBatchSize));
      // at() throws if there are more calls than scripted batches, instead of reading past the
      // end.
      const auto& answer = entry.batches.at(sizes.size());
      sizes.push_back(batch.size());
      if (!answer) return fail(answer.error());
      ReferenceVerdicts verdicts;
      for (const auto& id : *answer) verdicts.push_back(verdict(id));
      return verdicts;
    });
    EXPECT_EQ(sizes, entry.expected_sizes);
    // Stops the test on a mismatch, since the code below reads either the error or the value of
    // both results.
    ASSERT_EQ(result.has_value(), entry.expected.has_value()) << (result ? "" : result.error());
    if (!result) {
      EXPECT_EQ(result.error(), entry.expected.error());
      continue;
    }
    std::vector<std::string> ids;
    for (const auto& v : *result) ids.push_back(v.id);
    EXPECT_EQ(ids, *entry.expected);
  }
}

TEST(CleanReferenceVerdicts, KeepsOneVerdictPerCandidateWithinRange) {
  const auto candidates = candidates_named({"a", "b", "c"});
  // Expected effect, entry by entry: "x" and "A" match no candidate and go. The first "b" is
  // capped from 1.7 to 1.0, and "a" is raised from -0.2 to 0.0. The second "b" goes, because the
  // first verdict for an id wins. "Front" and "front " are no known angles and become "unknown",
  // but their verdicts stay.
  ReferenceVerdicts answer = {
      verdict("x"),                          // no candidate of this request
      verdict("b", 1.7, "three_quarter"),    // confidence above 1
      verdict("a", -0.2, "Front"),           // angle names are case-sensitive
      verdict("b", 0.3, "back"),             // a second verdict for b
      verdict("A"),                          // ids are case-sensitive too
      verdict("c", 0.4, "front "),           // no trimming
  };
  // A second verdict for "c" with nothing else set. It must not overwrite the 0.4 of the first.
  answer.push_back({.id = "c"});
  // The order is that of the answer, with "b" before "a", not that of the candidates.
  const ReferenceVerdicts expected = {
      verdict("b", 1.0, "three_quarter"),
      verdict("a", 0.0, "unknown"),
      verdict("c", 0.4, "unknown"),
  };
  EXPECT_EQ(clean_reference_verdicts(answer, candidates), expected);

  // A verdict with only an id is kept. Its empty angle becomes "unknown" and the other fields keep
  // their defaults.
  ReferenceVerdicts bare = {{.id = "a"}};
  auto cleaned = clean_reference_verdicts(bare, candidates);
  ASSERT_EQ(cleaned.size(), 1u);
  EXPECT_EQ(cleaned[0], (ReviewedListingReference{.id = "a", .angle = "unknown"}));
  // Every listed angle has to pass through unchanged, so an addition to the list is covered
  // without a new case.
  for (auto angle : kReferenceVerdictAngles) {
    EXPECT_EQ(clean_reference_verdicts({verdict("a", 0.5, std::string(angle))}, candidates)[0].angle, angle);
  }
}

class ReferenceVerificationTest : public vision_test::VisionTaskTest {
 protected:
  // Makes candidates c0, c1 and so on that all share one picture file. The default 200 x 100 is
  // above the smallest accepted side of 96 pixels. echo_every_candidate depends on this form of
  // the ids.
  std::vector<ReferenceCandidateImage> candidates(std::size_t count, int width = 200, int height = 100) const {
    std::vector<ReferenceCandidateImage> list;
    const auto image = write_png("candidate.png", width, height);
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back({"c" + std::to_string(i), "罗技 M330 静音鼠标 " + std::to_string(i), "item.example.com", image});
    }
    return list;
  }
  // Brand, model and kind of product, in that order. With a seller's photo these must stay out of
  // the request, and without one they are what the candidates are compared with.
  const ReferenceTarget target_{"罗技", "M330", "无线鼠标"};
};

// Answers every request with a verdict for each candidate id in its body.
std::optional<FakeAnswer> echo_every_candidate(const CapturedRequest& request) {
  std::string verdicts;
  // Looks for c0 to c19 only, so a test with more than twenty candidates would get no verdicts for
  // the rest.
  for (int i = 0; i < 20; ++i) {
    const std::string id = "c" + std::to_string(i);
    // The separator after the id is part of the search, otherwise "c1" would also be found in
    // "c10". The text has to match the wording of the prompt exactly, or no candidate is found.
    if (request.body.find("候选 id：" + id + "；") == std::string::npos) continue;
    if (!verdicts.empty()) verdicts += ",";
    verdicts += R"({"id":")" + id + R"(","same_product":true,"confidence":0.8,"angle":"side"})";
  }
  // With no id found this is still a valid answer with an empty list, not a failure.
  return FakeAnswer::chat(R"({"candidates":[)" + verdicts + "]}");
}

TEST_F(ReferenceVerificationTest, WithTheSellersPhotoTheTargetIsNotSent) {
  server_.on_body("/chat/completions", "你是严格的商品多角度素材核验员",
                  FakeAnswer::chat(R"({"candidates":[{"id":"c0","same_product":true,"confidence":0.9,)"
                                   R"("observed_brand":"罗技","observed_model":"M330","angle":"front","issues":[]}]})"));
  // Two candidates go out but the answer judges only c0. The result then has one verdict, and
  // nothing is filled in for c1. The seller's file holds PNG data under a .jpg name, which is
  // accepted.
  auto verdicts = verify_reference_candidates(service(), target_, write_png("seller.jpg", 100, 100), candidates(2));
  ASSERT_TRUE(verdicts) << verdicts.error();
  ASSERT_EQ(verdicts->size(), 1u);
  EXPECT_EQ((*verdicts)[0], (ReviewedListingReference{"c0", true, 0.9, "罗技", "M330", "front", {}}));

  const auto request = server_.last_request();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(vision_test::kKey));
  // This is the prompt's label for the target's brand. Its absence shows that the target was left
  // out.
  EXPECT_EQ(request.body.find("目标商品品牌"), std::string::npos);
  vision_test::expect_golden("reference_angles_with_photo.json", vision_test::with_png_sizes(request.body));
}

TEST_F(ReferenceVerificationTest, WithoutAPhotoTheTargetIsTheYardstick) {
  server_.on("POST", "/chat/completions", FakeAnswer::chat(R"({"candidates":[]})"));
  // Larger than the 720-pixel box, so the request has to carry the candidate reduced to 720 x 360.
  auto list = candidates(1, 1440, 720);
  auto verdicts = verify_reference_candidates(service(), target_, std::nullopt, list);
  ASSERT_TRUE(verdicts) << verdicts.error();
  EXPECT_TRUE(verdicts->empty());
  vision_test::expect_golden("reference_angles_for_target.json", vision_test::with_png_sizes(server_.last_request().body));
}

TEST_F(ReferenceVerificationTest, NineCandidatesMakeThreeRequestsInOrder) {
  // The three requests need different answers, so each answer is worked out from the ids in the
  // request body.
  server_.on_request(echo_every_candidate);
  auto verdicts = verify_reference_candidates(service(), target_, std::nullopt, candidates(9));
  ASSERT_TRUE(verdicts) << verdicts.error();
  std::vector<std::string> ids;
  for (const auto& v : *verdicts) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"}));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::size_t expected_images[] = {4, 4, 1};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto parts = requests[i].json()->find("messages")->as_array()[1].find("content")->as_array();
    // One opening text, then two parts for each candidate: 9, 9 and 3 parts for the three
    // requests. A seller's photo would add to this, so the count holds only without one.
    EXPECT_EQ(parts.size(), 1 + 2 * expected_images[i]) << "request " << i;
  }
}

TEST_F(ReferenceVerificationTest, AFailingPictureCostsOnlyItsBatch) {
  server_.on_request(echo_every_candidate);
  auto list = candidates(6);
  // Index 5 falls into the second batch, c4 and c5. At 95 pixels it is one below the minimum, and
  // the failure takes the sound c4 with it, which leaves the four verdicts of the first batch.
  list[5].image_path = write_png("tiny.png", 95, 300);
  auto verdicts = verify_reference_candidates(service(), target_, std::nullopt, list);
  ASSERT_TRUE(verdicts) << verdicts.error();
  EXPECT_EQ(verdicts->size(), 4u);
  EXPECT_EQ(server_.request_count(), 1u) << "the second batch failed before its request";

  // A seller's photo that is too small fails every batch before any request.
  auto photo_too_small = verify_reference_candidates(service(), target_, write_png("seller.png", 95, 300), candidates(6));
  // No batch succeeded, so there are no verdicts to return and the failure text comes through.
  ASSERT_FALSE(photo_too_small);
  EXPECT_EQ(photo_too_small.error(), "候选参考图尺寸过小，无法可靠核验");
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(ReferenceVerificationTest, TheModelNameIsTestedTrimmedAndSentAsGiven) {
  auto blank = service();
  blank.model = "   ";
  // With no candidates the result is an empty success even without a model, so the model is asked
  // for only when there is something to verify.
  EXPECT_TRUE(verify_reference_candidates(blank, target_, std::nullopt, {})->empty());
  EXPECT_EQ(verify_reference_candidates(blank, target_, std::nullopt, candidates(1)).error(),
            "尚未配置多角度参考图核验模型");
  EXPECT_EQ(server_.request_count(), 0u);

  server_.on("POST", "/chat/completions", FakeAnswer::chat(R"({"candidates":[]})"));
  auto spaced = service();
  spaced.model = "  Qwen2.5-VL ";
  ASSERT_TRUE(verify_reference_candidates(spaced, target_, std::nullopt, candidates(1)));
  // Trimming serves only the test for a blank name. The spaces around a real name reach the
  // service untouched.
  EXPECT_EQ(server_.last_request().json()->find("model")->as_string(), "  Qwen2.5-VL ");
}

TEST_F(ReferenceVerificationTest, ACutOffAnswerIsRepairedAndShortened) {
  server_.on("POST", "/chat/completions",
             FakeAnswer::chat(R"({"candidates":[{"id":"c0","same_product":true,"confidence":0.9,"angle":"front",)"
                              R"("observed_model":"MMMMMMMMMMMMMMMMMMMM330"},{"id":"c1","same_product":tr)"));
  auto verdicts = verify_reference_candidates(service(), target_, std::nullopt, candidates(2));
  ASSERT_TRUE(verdicts) << verdicts.error();
  // In the first record the run of 20 "M" shrinks to 8 and the "330" after it stays. The second
  // breaks off inside "true": the unfinished value is dropped and same_product keeps its default,
  // while the id was complete and keeps the record alive.
  const ReferenceVerdicts expected = {
      {.id = "c0", .same_product = true, .confidence = 0.9, .observed_model = "MMMMMMMM330", .angle = "front"},
      {.id = "c1", .angle = "unknown"},
  };
  EXPECT_EQ(*verdicts, expected);
}

TEST_F(ReferenceVerificationTest, AnswerFailuresGiveTheLabelledTexts) {
  auto cases = vision_test::common_answer_cases(kLabel, /*plain_rule=*/false, /*balance=*/true,
                                                "127.0.0.1:" + std::to_string(server_.port()));
  const std::string unparsable = std::string(kLabel) + " JSON 无法解析: ";
  // Types are strict here as well: a number in quotes is not converted, a single object is not
  // taken as a list of one, and a null id is refused.
  cases.insert(cases.end(), {
      {"a confidence written as text", FakeAnswer::chat(R"({"candidates":[{"id":"c0","confidence":"0.8"}]})"),
       unparsable + "invalid type: string \"0.8\", expected f64"},
      {"candidates that are no list", FakeAnswer::chat(R"({"candidates":{"id":"c0"}})"),
       unparsable + "invalid type: map, expected a sequence"},
      {"null for an id", FakeAnswer::chat(R"({"candidates":[{"id":null}]})"),
       unparsable + "invalid type: null, expected a string"},
  });
  // The picture has to be a valid one, because a failure while preparing it would come before the
  // request and hide the answer under test.
  const auto list = candidates(1);
  vision_test::expect_answer_failures(server_, cases, vision_test::ignoring_value([&] {
                                        return verify_reference_candidates(service(), target_, std::nullopt, list);
                                      }));
}

TEST_F(ReferenceVerificationTest, AnUnreachableServiceIsACallFailure) {
  auto verdicts = verify_reference_candidates(unreachable_service(), target_, std::nullopt, candidates(1));
  ASSERT_FALSE(verdicts);
  // The text after the label depends on the connection error, so only the beginning is compared.
  EXPECT_TRUE(verdicts.error().starts_with("多角度参考图核验调用失败: ")) << verdicts.error();
}

}  // namespace
}  // namespace lumora::ai_tasks
