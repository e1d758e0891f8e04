/*
 * Tests the task that answers a shop customer, from its prompt messages to the reply, token counts
 * and cost. The helpers share one question, knowledge list and history, and the direct and gateway
 * routes are expected to send the same messages for them. Both routes return a reply, but only the
 * gateway route adds a usage record, for failures as well as successes. Where the service reports
 * no token counts, the test works out the estimate again from the request that was really sent.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ai_tasks/customer_reply_prompt.h"
#include "ai_tasks/customer_reply_task.h"
#include "ai_tasks/text_task_support.h"
#include "common/json/json.h"
#include "common/text.h"

namespace lumora::ai_tasks {
namespace {

using namespace text_task_testing;
using testing::FakeAnswer;

const std::vector<KnowledgeEntry> kKnowledge = {
    {"发货", "48 小时内发货"}, {"长期培训原则（必须遵守）", "不承诺赠品"}, {"退换", "七天无理由"}};
// The blanks around the last message are deliberate. The same golden file is matched in
// chat_call_test.cpp from a history without them, so they must be trimmed before sending.
const std::vector<HistoryMessage> kHistory = {
    {"INBOUND", "在吗"}, {"OUTBOUND", "在的，请问有什么可以帮您？"}, {"INBOUND", "  这个有货吗 "}};

ai_model_center::Settings reply_settings(const testing::FakeOpenAiServer& server,
                                         AiProvider provider = AiProvider::kDeepseek) {
  auto settings = settings_for(server, provider);
  settings.system_prompt = "你是店铺客服。";
  // Padded for the same reason: the golden request holds the trimmed text.
  settings.fallback_reply = "  这个我帮您确认一下  ";
  // Lets the first two of the three knowledge entries through.
  settings.max_context_items = 2;
  return settings;
}

CustomerReplyCall call(const ai_model_center::Settings& settings, const std::optional<std::string>& key,
                       ReplyCallRoute route) {
  return generate_customer_reply(settings, key, "还有红色的吗", kKnowledge, kHistory, route);
}

// Shortcut for tests that look at the reply alone; the usage part of the result is dropped.
Result<AiReply> reply(const ai_model_center::Settings& settings, const std::optional<std::string>& key) {
  return call(settings, key, ReplyCallRoute::kDirect).reply;
}

// (characters + 3) / 4 of the content strings of the request's messages.
std::int64_t estimated_prompt_tokens(const json::Value& body) {
  std::size_t characters = 0;
  for (const auto& message : body.find("messages")->as_array()) {
    characters += char_count(message.find("content")->as_string());
  }
  // Adding 3 before the integer division rounds up: 9 characters give 12 / 4 = 3 tokens. The
  // division comes once, after summing all messages, because rounding each message separately
  // could give a higher total.
  return static_cast<std::int64_t>((characters + 3) / 4);
}

TEST(CustomerReplyTask, DirectRouteSendsTheGoldenRequestAndReadsTheCounts) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::chat("  有的，红色现货。 ", 1200, 30));
  // The key is passed with outer blanks, and the header checked below must hold it without them.
  auto answer = reply(reply_settings(server), "  " + std::string(kTestKey) + " ");
  ASSERT_TRUE(answer) << answer.error();
  auto request = server.last_request();
  EXPECT_EQ(request.body, golden("customer_reply.json"));
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kTestKey));
  ASSERT_TRUE(answer->estimated_cost);
  // Prices apply per million tokens, 1 for the prompt and 2 for the completion: 0.0012 + 0.00006 =
  // 0.00126. The tolerance absorbs floating point error.
  EXPECT_NEAR(*answer->estimated_cost, 1200 / 1e6 * 1 + 30 / 1e6 * 2, 1e-12);
  // Cleared after its own check, so that the exact text comparison does not depend on how a
  // fraction is printed.
  answer->estimated_cost.reset();
  EXPECT_EQ(json::to_text(*answer),
            R"({"estimated_cost":null,"prompt_tokens":1200,"completion_tokens":30,"total_tokens":1230,)"
            R"("usage_reported":true,"text":"有的，红色现货。"})");
}

TEST(CustomerReplyTask, MissingCountsAreEstimatedFromTheCharacters) {
  testing::FakeOpenAiServer server;
  struct Case {
    std::string name;
    FakeAnswer answer;
    AiProvider provider;
    bool prompt_reported;
  };
  // The counts are filled in separately: in the second case the reported 999 is kept and only the
  // completion is estimated.
  const Case cases[] = {
      {"no usage, DeepSeek", FakeAnswer::chat("有的哦"), AiProvider::kDeepseek, false},
      {"only the prompt count", FakeAnswer::chat("有的哦", 999), AiProvider::kDeepseek, true},
      {"no usage, Ollama has no cost", FakeAnswer::chat("有的哦"), AiProvider::kOllama, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for the same path in each round, as one server serves all the cases and each needs
    // its own answer.
    server.on("POST", "/chat/completions", c.answer);
    auto answer = reply(reply_settings(server, c.provider), std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    auto request = server.last_request();
    EXPECT_FALSE(request.has_header("Authorization"));  // no key: the request still goes out
    std::int64_t prompt = c.prompt_reported ? 999 : estimated_prompt_tokens(*request.json());
    EXPECT_EQ(answer->prompt_tokens, prompt);
    // (3 + 3) / 4 is 1 in integer division. Counting the nine UTF-8 bytes instead would give 3.
    EXPECT_EQ(answer->completion_tokens, 1);  // three characters
    EXPECT_EQ(answer->total_tokens, prompt + 1);
    // Stays false even when the prompt count was reported, since one estimated count is enough to
    // make the usage an estimate.
    EXPECT_FALSE(answer->usage_reported);
    // An estimated count still yields a cost where the provider has a price, so the field depends
    // on the provider and not on usage_reported.
    EXPECT_EQ(answer->estimated_cost.has_value(), c.provider == AiProvider::kDeepseek);
  }
}

TEST(CustomerReplyTask, DirectRouteFailsWithItsOwnTexts) {
  testing::FakeOpenAiServer server;
  // This task words its errors differently from the vision checks: a missing reason reads 未提供错误详情,
  // and a 402 about the balance stays a plain HTTP error. A key that the service repeats in its
  // message is replaced by [已隐藏] before the text reaches the caller. Prefix matches are used where
  // the parser or the transport adds its own detail.
  const FailureCase cases[] = {
      {"rules source sends nothing, whatever the key", std::nullopt, "规则模式不调用模型", Match::kExact,
       AiProvider::kRules},
      {"HTML error page", FakeAnswer::text(500, "<html></html>"), "模型响应不是有效 JSON: ", Match::kPrefix},
      {"status with a message", FakeAnswer::error(401, "bad token"), "模型服务返回 HTTP 401 Unauthorized: bad token"},
      {"balance is not looked for", FakeAnswer::error(402, "余额不足"), "模型服务返回 HTTP 402 Payment Required: 余额不足"},
      {"status without a message", FakeAnswer::json(503, R"({"error":{"code":1}})"),
       "模型服务返回 HTTP 503 Service Unavailable: 未提供错误详情"},
      {"key echoed back is masked", FakeAnswer::error(401, std::string(kTestKey)),
       "模型服务返回 HTTP 401 Unauthorized: [已隐藏]"},
      {"content of white space", FakeAnswer::chat("   "), "模型响应缺少 choices[0].message.content"},
      {"connection closed", FakeAnswer::dropped(), "模型调用失败: ", Match::kPrefix},
  };
  expect_failures<AiReply>(server, cases, [](const auto& settings, const auto& key) {
    // The settings arrive as const, so a copy takes the system prompt.
    auto with_prompt = settings;
    with_prompt.system_prompt = "s";
    return reply(with_prompt, key);
  });
}

TEST(CustomerReplyTask, KnowledgePromptTakesTheFirstEntriesAndTheTrimmedFallback) {
  const std::vector<KnowledgeEntry> five = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}};
  // The principles lead and take no entry's place.
  const std::vector<KnowledgeEntry> with_principles = {
      {"原则", "- 不承诺赠品", true}, {"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}};
  struct Case {
    std::int64_t max_context_items;
    // A view without ownership; the vectors above must outlive the table.
    std::span<const KnowledgeEntry> knowledge;
    std::string knowledge_text;
  };
  // The limit is raised to at least 1, so 0 and -4 both keep the first entry, and a limit above
  // the number of entries keeps them all. Entries flagged true are added outside the limit: with
  // 3, the principle is followed by a, b and c, and with 0 by a alone.
  const Case cases[] = {
      {3, five, "【a】1\n【b】2\n【c】3"},
      {0, five, "【a】1"},
      {-4, five, "【a】1"},
      {9, std::span(five).first(2), "【a】1\n【b】2"},
      {3, {}, "（本地知识库没有找到直接相关条目）"},
      {3, with_principles, "【原则】- 不承诺赠品\n【a】1\n【b】2\n【c】3"},
      {0, with_principles, "【原则】- 不承诺赠品\n【a】1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_context_items);
    std::string prompt = customer_reply_knowledge_prompt(c.knowledge, c.max_context_items, " \t请稍等\n");
    // Several cases share a limit and so the same trace text; the printed prompt tells them apart.
    EXPECT_TRUE(prompt.starts_with("可用店铺知识：\n" + c.knowledge_text + "\n\n回答前先在内部理解")) << prompt;
    EXPECT_NE(prompt.find("可以用“请稍等”或同等自然说法。不得编造事实或承诺。"), std::string::npos);
  }
}

TEST(CustomerReplyTask, EmptySystemPromptStillOpensTheMessages) {
  ai_model_center::Settings settings;
  settings.ai_provider = AiProvider::kOllama;
  auto messages = customer_reply_messages(settings, "你好", {}, {});
  // Without knowledge or history there are still three messages: system, one in between that is
  // not compared here, and the customer's question last. The empty system prompt is sent as an
  // empty string instead of being left out.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(json::to_text(messages[0]), R"({"content":"","role":"system"})");
  EXPECT_EQ(json::to_text(messages[2]), R"({"content":"你好","role":"user"})");
}

TEST(CustomerReplyTask, GatewayRouteGivesTheCallsUsageBackWithTheReply) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::chat("有的", 100, 20));
  CustomerReplyCall done = call(reply_settings(server), std::string(kTestKey), ReplyCallRoute::kGateway);
  ASSERT_TRUE(done.reply) << done.reply.error();
  EXPECT_EQ(done.reply->text, "有的");
  EXPECT_EQ(done.reply->total_tokens, 120);
  EXPECT_TRUE(done.reply->usage_reported);
  ASSERT_TRUE(done.reply->estimated_cost);
  // At the same prices as on the direct route: 0.0001 + 0.00004 = 0.00014.
  EXPECT_NEAR(*done.reply->estimated_cost, 100 / 1e6 + 20 / 1e6 * 2, 1e-12);
  // The gateway carries the same messages, in the same order.
  auto sent = server.last_request().json();
  auto expected = json::parse(golden("customer_reply.json"));
  ASSERT_TRUE(sent && expected);
  // Only the messages are compared, which leaves the other fields of the gateway's request free to
  // differ from the golden file.
  EXPECT_EQ(*sent->find("messages"), *expected->find("messages"));

  ASSERT_TRUE(done.gateway_usage);
  EXPECT_EQ(done.gateway_usage->status, "success");
  EXPECT_EQ(done.gateway_usage->prompt_tokens, 100);
  EXPECT_EQ(done.gateway_usage->completion_tokens, 20);
  ASSERT_TRUE(done.gateway_usage->request_id);
  // The pattern is that of a random UUID, version 4: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(*done.gateway_usage->request_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  // A failure gives a failed record with no tokens and a request id of its
  // own.
  auto no_address = reply_settings(server);
  // An address of blanks is refused before anything is sent, yet the attempt is still recorded.
  no_address.ai_base_url = "  ";
  CustomerReplyCall failed = call(no_address, std::string(kTestKey), ReplyCallRoute::kGateway);
  EXPECT_EQ(failed.reply.error(), "API 地址不能为空");
  ASSERT_TRUE(failed.gateway_usage);
  EXPECT_EQ(failed.gateway_usage->status, "failed");
  EXPECT_EQ(failed.gateway_usage->prompt_tokens, 0);
  EXPECT_EQ(failed.gateway_usage->completion_tokens, 0);
  EXPECT_EQ(failed.gateway_usage->error, "API 地址不能为空");
  EXPECT_NE(failed.gateway_usage->request_id, done.gateway_usage->request_id);

  // The direct route and the rules source (which makes no call) record
  // nothing.
  CustomerReplyCall direct = call(reply_settings(server), std::string(kTestKey), ReplyCallRoute::kDirect);
  EXPECT_TRUE(direct.reply);
  EXPECT_FALSE(direct.gateway_usage);
  CustomerReplyCall rules =
      call(reply_settings(server, AiProvider::kRules), std::string(kTestKey), ReplyCallRoute::kGateway);
  EXPECT_EQ(rules.reply.error(), "规则模式不调用模型");
  EXPECT_FALSE(rules.gateway_usage);
  // Only the successful gateway call and the direct call reached the server; the blank address and
  // the rules source sent nothing.
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
}  // namespace lumora::ai_tasks
