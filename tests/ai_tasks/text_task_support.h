// Shared pieces of the text-task tests: settings pointing at a fake
// OpenAI-compatible service, the golden request files, and one runner for
// the tables of failure cases every task has.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_center/settings.h"
#include "common/result.h"
#include "fakes/fake_openai_server.h"
#include "support/file_probe.h"

namespace lumora::ai_tasks::text_task_testing {

inline constexpr std::string_view kTestKey = "sk-test-0123456789";

// The request body a task must send, kept beside the tests.
inline std::string golden(std::string_view file) {
  return testing::read_bytes(std::filesystem::path(LUMORA_TEST_DATA_DIR) / "ai_tasks" / "golden" / file);
}

inline ai_model_center::Settings settings_for(const testing::FakeOpenAiServer& server,
                                              AiProvider provider = AiProvider::kDeepseek,
                                              std::string model = "deepseek-chat") {
  ai_model_center::Settings settings;
  settings.ai_provider = provider;
  settings.ai_base_url = server.base_url("/v1") + "/";
  settings.ai_model = std::move(model);
  return settings;
}

enum class Match { kExact, kPrefix };

// One failure: the source and key the task is given, the answer of the
// fake (none: nothing may be sent) and the text the task must fail with.
struct FailureCase {
  std::string name;
  std::optional<testing::FakeAnswer> answer;
  std::string error;
  Match match = Match::kExact;
  AiProvider provider = AiProvider::kDeepseek;
  std::optional<std::string> key = std::string(kTestKey);
};

// The failures of the answer path every task shares, for a task whose texts
// start with `label` (text and planning wording; no balance test).
inline std::vector<FailureCase> answer_path_failures(std::string_view label) {
  std::string l(label);
  return {
      {"service answers an HTML error page", testing::FakeAnswer::text(500, "<html>oops</html>"),
       l + "响应不是有效 JSON: ", Match::kPrefix},
      {"status with the provider's message", testing::FakeAnswer::error(401, "invalid token"),
       l + "返回 HTTP 401 Unauthorized: invalid token"},
      {"status without a message", testing::FakeAnswer::json(404, "{}"), l + "返回 HTTP 404 Not Found: 未提供错误详情"},
      {"an exhausted balance is reported as a status", testing::FakeAnswer::error(402, "Insufficient Balance"),
       l + "返回 HTTP 402 Payment Required: Insufficient Balance"},
      {"the key echoed by the provider is masked",
       testing::FakeAnswer::error(403, std::string("key ") + std::string(kTestKey) + " is disabled"),
       l + "返回 HTTP 403 Forbidden: key [已隐藏] is disabled"},
      {"content of white space", testing::FakeAnswer::chat(" \n\t "), l + "响应缺少正文"},
      {"no choices", testing::FakeAnswer::json(200, R"({"choices":[]})"), l + "响应缺少正文"},
      {"content that is no string", testing::FakeAnswer::json(200, R"({"choices":[{"message":{"content":7}}]})"),
       l + "响应缺少正文"},
      {"connection closed without an answer", testing::FakeAnswer::dropped(), l + "调用失败: ", Match::kPrefix},
  };
}

// Runs each case against a fresh script of the server: the task must fail
// with the case's text and send one request only when an answer is scripted.
template <class T>
void expect_failures(
    testing::FakeOpenAiServer& server, std::span<const FailureCase> cases,
    const std::function<Result<T>(const ai_model_center::Settings&, const std::optional<std::string>&)>& run) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    if (c.answer) server.on("POST", "/chat/completions", *c.answer);
    auto result = run(settings_for(server, c.provider), c.key);
    ASSERT_FALSE(result) << "expected: " << c.error;
    if (c.match == Match::kExact) EXPECT_EQ(result.error(), c.error);
    else EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    EXPECT_EQ(result.error().find(kTestKey), std::string::npos);
    EXPECT_EQ(server.request_count(), c.answer ? 1u : 0u);
  }
}

}  // namespace lumora::ai_tasks::text_task_testing
