/*
 * Runs the image-set planning task against a fake chat server and checks the request, the returned
 * JSON and the error texts. The result is a generic json::Value, so the tests reach into it by
 * key. The task closes an answer that was cut off inside a string and limits how much of it is
 * kept, and one test pins the numbers of those limits. plan() binds one fixed request, shared by
 * the success tests and the failure table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_tasks/image_set_plan_task.h"
#include "ai_tasks/text_task_support.h"
#include "common/json/json.h"

namespace lumora::ai_tasks {
namespace {

using namespace text_task_testing;
using testing::FakeAnswer;

// The order of the screens and their counts go into the prompt, so they must stay in step with
// image_set_plan.json.
ImageSetPlanRequest golden_request() {
  return ImageSetPlanRequest{
      .product = "保温杯",
      .facts = "316 不锈钢内胆",
      .platform = "京东",
      .screens = {{"main", 1}, {"scene", 2}, {"selling", 0}, {"detail", 3}, {"sku", 1}},
      .available_angles = {"front", "side"},
  };
}

Result<json::Value> plan(const ai_model_center::Settings& settings, const std::optional<std::string>& key) {
  return plan_product_image_set(settings, key, golden_request());
}

TEST(ImageSetPlanTask, SendsTheGoldenRequestAndReturnsTheObject) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions",
            FakeAnswer::chat("```json\n{\"items\":[{\"kind\":\"main\",\"index\":1,\"claim\":\"双层真空\"}],"
                             "\"note\":\"ok\"}\n```"));
  auto answer = plan(settings_for(server, AiProvider::kOpenaiCompatible, "qwen-plus"), std::string(kTestKey));
  ASSERT_TRUE(answer) << answer.error();
  auto request = server.last_request();
  EXPECT_EQ(request.body, golden("image_set_plan.json"));
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kTestKey));
  // The keys come back in alphabetical order, not as the model wrote them: kind, index, claim
  // turns into claim, index, kind.
  EXPECT_EQ(json::to_text(*answer), R"({"items":[{"claim":"双层真空","index":1,"kind":"main"}],"note":"ok"})");
}

TEST(ImageSetPlanTask, RepairsACutAnswerAndBoundsIt) {
  testing::FakeOpenAiServer server;
  std::string claim;
  for (int i = 0; i < 100; ++i) claim += (i % 2 ? "保" : "温");
  std::string answer = R"({"items":[)";
  for (int i = 1; i <= 20; ++i) {
    answer += R"({"kind":"detail","index":)" + std::to_string(i) + R"(,"claim":")" + claim + R"(","avoid":"x"},)";
  }
  // The twenty-first item breaks off inside its claim, which leaves the string, the item, the
  // array and the outer object open. All four have to be closed before the answer can be parsed.
  answer += R"({"kind":"detail","index":21,"claim":"被截断的)";
  server.on("POST", "/chat/completions", FakeAnswer::chat(answer));
  auto plan_value = plan(settings_for(server), std::nullopt);
  ASSERT_TRUE(plan_value) << plan_value.error();
  EXPECT_FALSE(server.last_request().has_header("Authorization"));  // no key: sent without one
  const auto& items = plan_value->find("items")->as_array();
  ASSERT_EQ(items.size(), 12u);
  // Index 12 in the last place shows that the surplus items are dropped from the end.
  EXPECT_EQ(items[11].find("index")->as_unsigned(), 12u);
  // A claim of 100 characters comes back as its first 80 plus an ellipsis. The limit counts
  // characters, each of which takes three bytes here in UTF-8.
  std::string expected_claim;
  for (int i = 0; i < 80; ++i) expected_claim += (i % 2 ? "保" : "温");
  EXPECT_EQ(items[0].find("claim")->as_string(), expected_claim + "…");
}

TEST(ImageSetPlanTask, WritesScreensAndAnglesAsGiven) {
  std::vector<ScreensWanted> screens = {{"main", 0}, {"sku", 10}};
  EXPECT_EQ(screens_text(screens), "main 0 张、sku 10 张");
  auto request = golden_request();
  // With no angles given, the prompt falls back to front, both in the list and in the sample value
  // for required_angle.
  request.available_angles.clear();
  std::string user = image_set_plan_user_text(request);
  EXPECT_NE(user.find("\n可用的实拍机位：front\n"), std::string::npos);
  EXPECT_NE(user.find(R"("required_angle":"front 里的某一个")"), std::string::npos);
}

TEST(ImageSetPlanTask, RefusesAndFailsWithItsTexts) {
  testing::FakeOpenAiServer server;
  // The message names the host and port, and the port comes from the running server, so the text
  // is put together here.
  std::string balance = "服务商账户余额不足（127.0.0.1:" + std::to_string(server.port()) +
                        "）。到该服务商控制台充值后重试即可，配置不用改。";
  const std::string no_items = "商品套图策划没有返回任何分镜";
  // Three signs lead to the same balance message: status 402, BALANCE in capitals under 429, and
  // 余额 under 400. A cut straight after a number is beyond the repair, unlike the cut inside a
  // string above. Missing, null, non-array and empty items share one error.
  const FailureCase cases[] = {
      {"rules source sends nothing, even with a key", std::nullopt, "尚未配置文字策划模型", Match::kExact,
       AiProvider::kRules},
      {"HTML error page", FakeAnswer::text(502, "<html></html>"), "商品套图策划响应不是有效 JSON: ", Match::kPrefix},
      {"payment required", FakeAnswer::error(402, "pay"), balance},
      {"balance named in the message", FakeAnswer::error(429, "Account BALANCE too low"), balance},
      {"余额 in the message", FakeAnswer::error(400, "账户余额不足"), balance},
      {"other status", FakeAnswer::error(500, "boom"), "商品套图策划模型返回 HTTP 500 Internal Server Error: boom"},
      {"status without a message", FakeAnswer::json(404, "{}"), "商品套图策划模型返回 HTTP 404 Not Found: 未提供错误详情"},
      {"key echoed back is masked", FakeAnswer::error(401, "bad " + std::string(kTestKey)),
       "商品套图策划模型返回 HTTP 401 Unauthorized: bad [已隐藏]"},
      {"content of white space", FakeAnswer::chat("  "), "商品套图策划响应缺少正文"},
      {"connection closed", FakeAnswer::dropped(), "商品套图策划模型调用失败: ", Match::kPrefix},
      {"no object", FakeAnswer::chat("无法规划"), "商品套图策划模型没有返回 JSON 对象"},
      {"cut after a number", FakeAnswer::chat(R"({"items":[{"index":1)"),
       "商品套图策划模型返回的 JSON 不完整，已尝试修复但仍无法解析"},
      {"no items", FakeAnswer::chat(R"({"plan":[1]})"), no_items},
      {"items null", FakeAnswer::chat(R"({"items":null})"), no_items},
      {"items an object", FakeAnswer::chat(R"({"items":{"kind":"main"}})"), no_items},
      {"items empty", FakeAnswer::chat(R"({"items":[]})"), no_items},
  };
  expect_failures<json::Value>(server, cases, plan);
}

}  // namespace
}  // namespace lumora::ai_tasks
