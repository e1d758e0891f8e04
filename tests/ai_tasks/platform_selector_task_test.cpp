/*
 * Covers the task that asks a model for the selector of a page button, calling it directly with a
 * fake chat server behind it. recognize() fixes the platform, the target and the page, so the
 * tables vary just the answer, the provider and the key. The later tests pass their own page, as
 * they check how much of it reaches the prompt and how the key is sent. An answer has its object
 * taken out of the surrounding text, is parsed, and is then checked for a blank selector.
 */
#include <gtest/gtest.h>

#include <string>

#include "ai_tasks/platform_selector_task.h"
#include "ai_tasks/text_task_support.h"
#include "common/json/json.h"
#include "common/text.h"

namespace lumora::ai_tasks {
namespace {

using namespace text_task_testing;
using testing::FakeAnswer;

// Has the (settings, key) signature that expect_failures() takes; the other arguments stay the
// same for all rows.
Result<ai_tasks::PlatformSelectorSuggestion> recognize(const ai_model_center::Settings& settings,
                                                       const std::optional<std::string>& key) {
  return recognize_platform_selector(settings, key, "拼多多", "发送", "<button id=\"send\">发送</button>");
}

TEST(PlatformSelectorTask, ReadsTheSuggestionAsTheModelWroteIt) {
  testing::FakeOpenAiServer server;
  struct Case {
    std::string name;
    std::string content;
    std::string expected;  // the suggestion as the command writes it
  };
  // Blanks around the selector and a confidence of 1.5 come through unchanged: the task neither
  // trims nor clamps them. Optional fields that are missing come back as an empty list, empty text
  // and 0.0.
  const Case cases[] = {
      {"all fields, prose and a code fence around",
       "好的：\n```json\n{\"selector\":\" #send \",\"fallback_selectors\":[\"a\",\"b\",\"c\"],\"reason\":\"id 稳定\","
       "\"confidence\":1.5,\"extra\":[1]}\n```",
       R"({"selector":" #send ","fallback_selectors":["a","b","c"],"reason":"id 稳定","confidence":1.5})"},
      {"only the selector", R"({"selector":"button[data-act=send]"})",
       R"({"selector":"button[data-act=send]","fallback_selectors":[],"reason":"","confidence":0.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("POST", "/chat/completions", FakeAnswer::chat(c.content));
    auto suggestion = recognize(settings_for(server), std::string(kTestKey));
    ASSERT_TRUE(suggestion) << suggestion.error();
    EXPECT_EQ(json::to_text(*suggestion), c.expected);
  }
}

TEST(PlatformSelectorTask, RefusesAndFailsWithItsTexts) {
  testing::FakeOpenAiServer server;
  const std::string l = "页面按钮识别";
  // The last two rows parse well but hold no usable selector. If the model gave a reason, that
  // reason is the error; if the reason is blank too, a fixed text takes its place. A key made of
  // blanks counts as no key.
  std::vector<FailureCase> cases = {
      {"rules source sends nothing, whatever the key", std::nullopt, "规则模式不调用模型识别页面按钮", Match::kExact,
       AiProvider::kRules},
      {"DeepSeek without a key", std::nullopt, "尚未配置文字模型 API 密钥", Match::kExact, AiProvider::kDeepseek,
       std::nullopt},
      {"OpenAI-compatible with a key of blanks", std::nullopt, "尚未配置文字模型 API 密钥", Match::kExact,
       AiProvider::kOpenaiCompatible, "  \t"},
      {"no object", FakeAnswer::chat("找不到"), l + "没有返回 JSON 对象"},
      {"last brace before the first", FakeAnswer::chat("} 以及 {\"selector\":\"#a\""), l + "返回的 JSON 不完整"},
      {"selector written twice", FakeAnswer::chat(R"({"selector":"#a","selector":"#b"})"),
       l + " JSON 无法解析: duplicate field `selector`", Match::kPrefix},
      {"confidence null", FakeAnswer::chat(R"({"selector":"#a","confidence":null})"),
       l + " JSON 无法解析: invalid type: null, expected f64", Match::kPrefix},
      {"no selector", FakeAnswer::chat(R"({"reason":"x"})"), l + " JSON 无法解析: missing field `selector`",
       Match::kPrefix},
      {"alternatives not strings", FakeAnswer::chat(R"({"selector":"#a","fallback_selectors":[1]})"),
       l + " JSON 无法解析: ", Match::kPrefix},
      {"blank selector with a reason", FakeAnswer::chat(R"({"selector":"  ","reason":"页面里没有发送按钮"})"),
       "页面里没有发送按钮"},
      {"empty selector and empty reason", FakeAnswer::chat(R"({"selector":"","reason":" "})"),
       "模型没有在页面里找到明确的操作按钮"},
  };
  // These rows depend on the task by its label alone, which is why the same helper serves the
  // other tasks.
  auto shared = answer_path_failures(l);
  cases.insert(cases.end(), shared.begin(), shared.end());
  expect_failures<ai_tasks::PlatformSelectorSuggestion>(server, cases, recognize);
}

TEST(PlatformSelectorTask, SendsTheKeyOnlyWhenOneIsGivenAndCutsThePage) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::chat(R"({"selector":"#a"})"));

  // A local Ollama service needs no key: the request goes out without one.
  std::string page = std::string(23990, 'a') + "0123456789" + "这段之后的文字不会发送";
  // Up to the digit 9 the page has 23990 + 10 = 24000 characters, and one more sentence follows.
  // The prompt must hold the first part whole and nothing of the rest.
  auto without_key =
      recognize_platform_selector(settings_for(server, AiProvider::kOllama, ""), std::nullopt, "p", "i", page);
  ASSERT_TRUE(without_key) << without_key.error();
  auto request = server.last_request();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_FALSE(request.has_header("Authorization"));
  auto body = request.json();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("model")->as_string(), "");  // the model name is not tested here
  std::string user = body->find("messages")->as_array()[1].find("content")->as_string();
  // The digits standing directly before the closing instruction show that the cut falls after
  // exactly 24000 characters and leaves no ellipsis.
  EXPECT_NE(user.find(std::string(23990, 'a') + "0123456789\n\n只返回："), std::string::npos);
  EXPECT_EQ(user.find("这段之后"), std::string::npos);

  // Ollama works without a key but still sends one that is given, with the blanks around it
  // removed.
  auto with_key = recognize_platform_selector(settings_for(server, AiProvider::kOllama), "  sk-local  ", "p", "i",
                                              "<b>发送</b>");
  ASSERT_TRUE(with_key) << with_key.error();
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer sk-local");
}

TEST(PlatformSelectorTask, CutsThePageByCharactersNotBytes) {
  std::string page;
  // Each character takes three bytes in UTF-8, so the page has 24001 characters but 72003 bytes. A
  // cut at 24000 bytes would keep just 8000 characters; a cut by characters drops a single one.
  for (int i = 0; i < 24001; ++i) page += "页";
  std::string user = platform_selector_user_text("p", "i", page);
  // Takes the page back out of the prompt, from just after its label up to the closing
  // instruction. Both markers repeat the prompt's wording and have to change with it.
  std::string sent = user.substr(user.find("片段：\n") + std::string("片段：\n").size());
  sent = sent.substr(0, sent.find("\n\n只返回："));
  EXPECT_EQ(char_count(sent), kPlatformSelectorHtmlChars);
}

}  // namespace
}  // namespace lumora::ai_tasks
