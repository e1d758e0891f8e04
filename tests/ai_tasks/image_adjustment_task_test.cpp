/*
 * Checks the single-image adjustment task against a local HTTP server that plays the model's chat
 * endpoint. A test sets the server's answer, calls the task through adjust(), and compares either
 * the revision or the error text, in places along with the request the server received. The answer
 * has to be set before the call, because the request goes out during it. The failure table joins
 * rows written here with those that answer_path_failures() supplies for the task's label.
 */
#include <gtest/gtest.h>

#include <string>

#include "ai_tasks/image_adjustment_task.h"
#include "ai_tasks/text_task_support.h"
#include "common/json/json.h"

namespace lumora::ai_tasks {
namespace {

using namespace text_task_testing;
using testing::FakeAnswer;

// These values are part of the text stored in image_adjustment.json. Changing one here changes the
// prompt, and the body comparison fails until the golden file matches again.
ImageAdjustmentRequest golden_request() {
  return ImageAdjustmentRequest{
      .product = "保温杯",
      .current_shot = "白色背景正面",
      .current_headline = "长效保温",
      .current_supporting_copy = "316 内胆 12 小时保温",
      .instruction = "背景换成木质桌面",
  };
}

// Binds the fixed request, which leaves the (settings, key) signature that expect_failures()
// takes.
Result<GeneratedListingImageRevision> adjust(const ai_model_center::Settings& settings,
                                             const std::optional<std::string>& key) {
  return plan_single_image_adjustment(settings, key, golden_request());
}

TEST(ImageAdjustmentTask, SendsTheGoldenRequestAndReadsTheRevision) {
  testing::FakeOpenAiServer server;
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  };
  // At 28 characters this is well over the eighteen it speaks of, so a task that shortened
  // headlines would fail the comparison below.
  const std::string long_headline = "这是一个明显超过十八个汉字限制的短标题用来确认不会被截断";
  const Case cases[] = {
      {"all three, prose around",
       "修改如下：{\"prompt_addition\":\"木质桌面，暖光\",\"headline\":\"" + long_headline +
           "\",\"supporting_copy\":\"12 小时保温\",\"extra\":0} 希望有用",
       R"({"prompt_addition":"木质桌面，暖光","headline":")" + long_headline + R"(","supporting_copy":"12 小时保温"})"},
      {"only the prompt addition", R"({"prompt_addition":"换木纹"})",
       R"({"prompt_addition":"换木纹","headline":"","supporting_copy":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("POST", "/chat/completions", FakeAnswer::chat(c.content));
    auto revision = adjust(settings_for(server), std::string(kTestKey));
    ASSERT_TRUE(revision) << revision.error();
    EXPECT_EQ(json::to_text(*revision), c.expected);
    auto request = server.last_request();
    // One golden body serves both rows, since the model's answer has no influence on what was
    // sent.
    EXPECT_EQ(request.body, golden("image_adjustment.json"));
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kTestKey));
  }
}

TEST(ImageAdjustmentTask, EmptyValuesKeepTheirLabelledLines) {
  std::string user = image_adjustment_user_text({});
  EXPECT_TRUE(user.starts_with("商品：\n当前分镜：\n当前短标题：\n当前辅助文案：\n用户修改意见：\n\n只返回：{")) << user;
}

TEST(ImageAdjustmentTask, OllamaGoesOutWithoutAKey) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::chat(R"({"headline":"h"})"));
  auto revision = adjust(settings_for(server, AiProvider::kOllama), std::nullopt);
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_FALSE(server.last_request().has_header("Authorization"));
}

TEST(ImageAdjustmentTask, RefusesAndFailsWithItsTexts) {
  testing::FakeOpenAiServer server;
  const std::string l = "单图调整策划";
  // Rows with std::nullopt as the answer are decided from provider and key alone. Where the
  // closing brace comes first, the last } stands before the first {, so no object can be cut out
  // and the answer counts as incomplete. The final row has no } at all and ends the same way. A
  // field may be left out, but an explicit null is a parse error.
  std::vector<FailureCase> cases = {
      {"rules source, before the key is looked at", std::nullopt, "规则模式不调用图片策划模型", Match::kExact,
       AiProvider::kRules, std::nullopt},
      {"DeepSeek with a key of blanks", std::nullopt, "尚未配置文字模型 API 密钥", Match::kExact, AiProvider::kDeepseek,
       " \n "},
      {"OpenAI-compatible without a key", std::nullopt, "尚未配置文字模型 API 密钥", Match::kExact,
       AiProvider::kOpenaiCompatible, std::nullopt},
      {"no object", FakeAnswer::chat("好的"), l + "没有返回 JSON 对象"},
      {"closing brace, text, then an opening brace", FakeAnswer::chat("} 说明 {\"headline\":\"h\""),
       l + "返回的 JSON 不完整"},
      {"headline null", FakeAnswer::chat(R"({"headline":null})"), l + " JSON 无法解析: invalid type: null",
       Match::kPrefix},
      {"headline twice", FakeAnswer::chat(R"({"headline":"a","headline":"b"})"),
       l + " JSON 无法解析: duplicate field `headline`", Match::kPrefix},
      {"a number for a text", FakeAnswer::chat(R"({"prompt_addition":1})"), l + " JSON 无法解析: invalid type: integer",
       Match::kPrefix},
      {"a cut-off answer is not repaired", FakeAnswer::chat(R"({"headline":"a","prompt_addition":"b)"),
       l + "返回的 JSON 不完整"},
  };
  auto shared = answer_path_failures(l);
  cases.insert(cases.end(), shared.begin(), shared.end());
  expect_failures<GeneratedListingImageRevision>(server, cases, adjust);
}

}  // namespace
}  // namespace lumora::ai_tasks
