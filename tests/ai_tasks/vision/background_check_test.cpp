// The background image check against the fake AI service: the request, the
// MIME type of the image part, the verdict and each failure with its text.
#include <gtest/gtest.h>

#include "ai_tasks/task_frame.h"
#include "ai_tasks/vision/background_check.h"
#include "vision_task_fixture.h"

namespace lumora::ai_tasks {
namespace {

using lumora::testing::FakeAnswer;
using vision_test::AnswerCase;

constexpr std::string_view kLabel = "背景视觉质检";
constexpr std::string_view kFingerprint = "你是严格的电商视觉质检员。";
// Every call in these tests uses this brief, so the golden request file has to change along with
// it.
constexpr std::string_view kBrief = "木质书桌一角，晨光侧逆光，鼠标置于桌垫中央";

// Adds nothing of its own: the fake server, the service settings and the file helpers all come
// from the shared vision fixture.
class BackgroundCheckTest : public vision_test::VisionTaskTest {};

TEST_F(BackgroundCheckTest, SendsTheBriefAndTheImage) {
  server_.on_body("/chat/completions", std::string(kFingerprint),
                  FakeAnswer::chat(R"({"unexpected_text":false,"brief_match":true,"score":91,"issues":[]})"));
  auto verdict = check_background_image(service(), write_file("base.png", "base-image"), kBrief);
  ASSERT_TRUE(verdict) << verdict.error();
  // The fields in order are unexpected_text, brief_match, score and issues, as the differing
  // values in the extraction cases further down confirm.
  EXPECT_EQ(*verdict, (ReviewedListingBackground{false, true, 91, {}}));

  const auto request = server_.last_request();
  // The answer is scripted without "/v1" while the recorded path has it, because that part belongs
  // to the service's base URL.
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(vision_test::kKey));
  vision_test::expect_golden("background_check.json", request.body);
}

// A lent service's name with the addresses its caller screened: the vision
// call connects to those only, asking for the name. No resolver answers a
// ".test" name, so the request that arrives came through the pin.
TEST_F(BackgroundCheckTest, ALentServicesCallConnectsToTheScreenedAddressOnly) {
  server_.on("POST", "/chat/completions", FakeAnswer::chat(R"({"score":80})"));
  const std::string host = "vision.lent.test";
  const std::string authority = host + ":" + std::to_string(server_.port());
  VisionService lent = service();
  lent.base_url = "http://" + authority + "/v1";
  // The pin holds the bare host name, while the URL and the expected Host header carry the port as
  // well.
  lent.pinned_host = net::PinnedHost{host, {"127.0.0.1"}};

  auto verdict = check_background_image(lent, write_file("base.png", "base-image"), kBrief);
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_EQ(verdict->score, 80u);
  // Must hold before last_request is read, so that the header checked is that of this one call.
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.last_request().header("Host"), authority);
}

TEST_F(BackgroundCheckTest, TheImageTypeFollowsTheExtension) {
  // One scripted answer serves all five requests. The empty object is enough, since every verdict
  // field has a default.
  server_.on("POST", "/chat/completions", FakeAnswer::chat("{}"));
  const std::pair<std::string_view, std::string_view> files[] = {
      {"a.JPG", "image/jpeg"}, {"b.Jpeg", "image/jpeg"}, {"c.webp", "image/webp"},
      {"d.bmp", "image/png"},  {"noextension", "image/png"},
  };
  for (const auto& [name, mime] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(check_background_image(service(), write_file(name, "img"), kBrief));
    // Message 1 is the user message, after the system one, and its part 1 is the image. Holding
    // parts by value matters, because the request it is read from is a temporary.
    const auto parts = server_.last_request().json()->find("messages")->as_array()[1].find("content")->as_array();
    EXPECT_EQ(parts[1].find("image_url")->find("url")->as_string(), data_url(mime, "img"));
  }
}

TEST_F(BackgroundCheckTest, ReadsTheObjectBetweenTheOutermostBraces) {
  // An empty object gives false, false, 0 and no issues. In the other cases the text before the
  // first brace and after the last one is dropped, be it prose or a code fence, and absent fields
  // keep their defaults.
  const std::pair<std::string, ReviewedListingBackground> cases[] = {
      {"{}", {}},
      {"我检查了这张图。\n{\"unexpected_text\":true,\"score\":35,\"issues\":[\"左上角有乱码\"]}\n请重试。",
       {true, false, 35, {"左上角有乱码"}}},
      {"```json\n{\"brief_match\":true,\"score\":0}\n```", {false, true, 0, {}}},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(content);
    // Scripted anew in each pass, so that the verdict compared comes from this case's content.
    server_.on("POST", "/chat/completions", FakeAnswer::chat(content));
    auto verdict = check_background_image(service(), write_file("base.png", "x"), kBrief);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, expected);
  }
}

TEST_F(BackgroundCheckTest, AnswerFailuresGiveTheLabelledTexts) {
  auto cases = vision_test::common_answer_cases(kLabel, /*plain_rule=*/true, /*balance=*/true,
                                                "127.0.0.1:" + std::to_string(server_.port()));
  const std::string unparsable = std::string(kLabel) + " JSON 无法解析: ";
  // Columns count from 1 and point at the end of the offending value: in {"score":85.5} the number
  // fills columns 10 to 13, hence 13. A repeated key is reported one column past its closing
  // quote, 34 for brief_match. Two objects in a row both lie between the outermost braces, so the
  // second is not cut off but reported as trailing, at its opening brace in column 12.
  cases.insert(cases.end(), {
      {"a fractional score", FakeAnswer::chat(R"({"score":85.5})"),
       unparsable + "invalid type: floating point `85.5`, expected u8 at line 1 column 13"},
      {"a negative score", FakeAnswer::chat(R"({"score":-1})"),
       unparsable + "invalid value: integer `-1`, expected u8 at line 1 column 11"},
      {"a score above 255", FakeAnswer::chat(R"({"score":300})"),
       unparsable + "invalid value: integer `300`, expected u8 at line 1 column 12"},
      {"a quoted score", FakeAnswer::chat(R"({"score":"85"})"),
       unparsable + "invalid type: string \"85\", expected u8 at line 1 column 13"},
      {"null for a boolean", FakeAnswer::chat(R"({"brief_match":null})"),
       unparsable + "invalid type: null, expected a boolean at line 1 column 19"},
      {"a key given twice", FakeAnswer::chat(R"({"brief_match":true,"brief_match":false})"),
       unparsable + "duplicate field `brief_match` at line 1 column 34"},
      {"two objects one after the other", FakeAnswer::chat(R"({"score":1}{"score":2})"),
       unparsable + "trailing characters at line 1 column 12"},
  });
  // Written once, outside the callable, since every case sends the same image and only the answer
  // differs.
  const auto image = write_file("base.png", "x");
  vision_test::expect_answer_failures(
      server_, cases, vision_test::ignoring_value([&] { return check_background_image(service(), image, kBrief); }));
}

TEST_F(BackgroundCheckTest, ChecksBeforeTheRequest) {
  auto blank = service();
  blank.model = "\t ";
  // The file is missing too, so getting the model's text shows that the model is checked before
  // the image is read. A tab and a space count as blank.
  EXPECT_EQ(check_background_image(blank, dir_ / "none.png", kBrief).error(), "尚未配置视觉质检模型");
  EXPECT_EQ(check_background_image(service(), dir_ / "none.png", kBrief).error(),
            "无法读取模型视觉底图: 文件或文件夹不存在，请检查它是否已被移动或删除");
  EXPECT_EQ(check_background_image(service(), write_file("empty.png", ""), kBrief).error(),
            "模型视觉底图为空或超过 20 MB");
  EXPECT_EQ(check_background_image(service(), write_file("big.png", std::string(kMaxTaskImageBytes + 1, 'x')), kBrief)
                .error(),
            "模型视觉底图为空或超过 20 MB");
  // Covers all four refusals above. It has to come before the script below, whose call does reach
  // the server.
  EXPECT_EQ(server_.request_count(), 0u);

  server_.on("POST", "/chat/completions", FakeAnswer::chat("{}"));
  // Exactly the limit is accepted, the counterpart of the one byte too many above.
  EXPECT_TRUE(check_background_image(service(), write_file("limit.png", std::string(kMaxTaskImageBytes, 'x')), kBrief));
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(BackgroundCheckTest, AnUnreachableServiceIsACallFailure) {
  auto verdict = check_background_image(unreachable_service(), write_file("base.png", "x"), kBrief);
  ASSERT_FALSE(verdict);
  // Only the labelled prefix is compared; what follows describes the connection error and is not
  // fixed here.
  EXPECT_TRUE(verdict.error().starts_with("背景视觉质检调用失败: ")) << verdict.error();
}

}  // namespace
}  // namespace lumora::ai_tasks
