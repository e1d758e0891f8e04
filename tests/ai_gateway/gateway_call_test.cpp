// Gateway calls against the fake OpenAI-compatible server: the exact
// request, the reading of every kind of answer, and the failure texts with
// the failure kind each one is classified as.
#include <gtest/gtest.h>

#include <memory>

#include "ai_gateway/call_records.h"
#include "ai_gateway/gateway.h"
#include "fakes/fake_openai_server.h"
#include "fakes/refusing_port.h"

namespace lumora::ai_gateway {
namespace {

using lumora::testing::FakeAnswer;
using lumora::testing::FakeOpenAiServer;
using namespace std::chrono_literals;

// These tests run real gateway calls against a fake server on this machine and compare both sides:
// the result the caller gets and the request the server recorded. request() builds a request that
// passes the checks, and a test changes only the fields it is about. Answers have to be registered
// or queued before the call is made, and last_request() is read after it. Failure texts are also
// passed to classify_ai_error, so wording and kind are checked together. gtest builds a new
// fixture for each test, so answers and request counts do not carry over.
class GatewayCall : public ::testing::Test {
 protected:
  // The address is read from the running server. The key is not blank because the compatible and
  // DeepSeek kinds would otherwise fail the key check before anything was sent.
  GatewayChatRequest request(GatewayProviderKind kind = GatewayProviderKind::kOpenAiCompatible) const {
    GatewayChatRequest r;
    r.base_url = server_.base_url();
    r.model = "deepseek-chat";
    r.api_key = "sk-test";
    r.kind = kind;
    r.messages = {{"system", "你是客服"}, {"user", "你好"}};
    r.temperature = 0.2;
    r.max_tokens = 160;
    return r;
  }

  FakeOpenAiServer server_;
};

TEST_F(GatewayCall, PostsTheExactCompactBodyWithTheTrimmedKey) {
  // The blanks around the answer must be gone from the result, and the counts 12 and 8 must give
  // the expected total of 20.
  server_.on("POST", "/chat/completions", FakeAnswer::chat("  您好，有什么可以帮您？ ", 12, 8, "deepseek-chat-0324"));
  GatewayChatRequest r = request(GatewayProviderKind::kDeepSeek);
  // The base address already ends in /v1. Once the outer blanks and the three slashes are dropped,
  // joining gives /v1/chat/completions with single slashes.
  r.base_url = "  " + server_.base_url() + "///  ";
  r.model = " deepseek-chat ";
  r.api_key = " sk-test\t";
  // Roles and contents are trimmed at their ends only: the final newline disappears, while the
  // inner space and the quotes stay and are escaped in the body.
  r.messages = {{" system ", " 你是客服 "}, {"user", "你好 \"朋友\"\n"}};

  GatewayCallResult result = generate_text_via_gateway(r);
  ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error();
  EXPECT_EQ(*result.outcome, (ChatCompletion{"您好，有什么可以帮您？", "deepseek-chat-0324", 12, 8, 20, true}));

  auto sent = server_.last_request();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  // The body is compared as text, so key order (alphabetical), the lack of white space and the
  // form of the numbers are all part of the expectation. Adding a field to the request breaks this
  // test even if a server would accept it.
  EXPECT_EQ(sent.body,
            R"({"max_tokens":160,"messages":[{"content":"你是客服","role":"system"},)"
            R"({"content":"你好 \"朋友\"","role":"user"}],"model":"deepseek-chat","stream":false,"temperature":0.2})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test");
  EXPECT_FALSE(sent.has_header("User-Agent"));
}

TEST_F(GatewayCall, SendsNoAuthorizationWithoutAKey) {
  server_.on("POST", "/chat/completions", FakeAnswer::chat("好的"));
  // Ollama is the kind that passes the key check without a key at any address. The compatible kind
  // would be refused here, since the fake server is not on the local router's port.
  GatewayChatRequest r = request(GatewayProviderKind::kOllama);
  // A key of blanks counts as no key: the header is left out altogether, not sent as an empty
  // bearer value.
  r.api_key = "   ";
  ASSERT_TRUE(generate_text_via_gateway(r).outcome.has_value());
  EXPECT_FALSE(server_.last_request().has_header("Authorization"));
}

TEST_F(GatewayCall, ConnectionTestAsksForEightTokensAtTemperatureZero) {
  server_.on("POST", "/chat/completions", FakeAnswer::chat("可用"));
  GatewayChatRequest r = request();
  // Without messages and with a limit of 0, this request would fail the checks of an ordinary
  // call. The connection test passes because it puts in its own two messages, limit and
  // temperature; address, model, key and kind are still the caller's.
  r.messages.clear();
  r.max_tokens = 0;
  GatewayCallResult result = test_connection_via_gateway(r);
  ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error();
  EXPECT_EQ(result.outcome->content, "可用");
  // The request asked for temperature 0.2, so 0.0 shows that the value was replaced. It is written
  // with its decimal point, not as 0.
  EXPECT_EQ(server_.last_request().body,
            R"({"max_tokens":8,"messages":[{"content":"你是模型连通性测试助手。","role":"system"},)"
            R"({"content":"只回复：可用","role":"user"}],"model":"deepseek-chat","stream":false,"temperature":0.0})");
}

TEST_F(GatewayCall, ReadsTheAnswerTextAndUsage) {
  struct Case {
    std::string_view name;
    std::string body;
    // Holds either a completion or a failure text, so good and bad answers share one table and one
    // comparison.
    Result<ChatCompletion> expected;
  };
  // The last field of a completion is true only where both counts could be read. Without a total,
  // 3 + 4 gives 7. The count 9223372036854775808 is 2^63, one more than a signed 64-bit integer
  // holds, so it reads as 0, while the given total of 50 is kept. Blank or non-string content
  // falls back to the reasoning text, and finish_reason "length" without any text gets its own
  // message.
  const Case cases[] = {
      {"reasoning when the content is blank",
       R"({"choices":[{"message":{"content":"  \n","reasoning_content":"  想好了  "}}]})",
       ChatCompletion{"想好了", std::nullopt, 0, 0, 0, false}},
      {"content not a string",
       R"({"choices":[{"message":{"content":5,"reasoning_content":"r"}}],"model":7})",
       ChatCompletion{"r", std::nullopt, 0, 0, 0, false}},
      {"usage without total",
       R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
       ChatCompletion{"a", std::nullopt, 3, 4, 7, true}},
      {"usage with another total and a count too large",
       R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":9223372036854775808,)"
       R"("completion_tokens":4,"total_tokens":50}})",
       ChatCompletion{"a", std::nullopt, 0, 4, 50, false}},
      {"output used up by reasoning",
       R"({"choices":[{"finish_reason":"length","message":{"content":"","reasoning_content":" "}}]})",
       fail("兼容接口已连接，但推理占满了输出长度，没有返回正文；请改用非推理模型或提高输出上限")},
      {"no text and no reason", R"({"choices":[{"message":{"role":"assistant"}}]})",
       fail("兼容接口已连接，但没有返回生成内容（finish_reason=unknown）")},
      {"no choices", R"({"choices":[]})", fail("兼容接口已连接，但没有返回生成内容（finish_reason=unknown）")},
      {"filtered", R"({"choices":[{"finish_reason":"content_filter","message":null}]})",
       fail("兼容接口已连接，但没有返回生成内容（finish_reason=content_filter）")},
  };
  for (const auto& c : cases) {
    // Queued inside the loop, so each call is answered with the body of its own case.
    server_.enqueue("POST", "/chat/completions", FakeAnswer::json(200, c.body));
    auto outcome = generate_text_via_gateway(request()).outcome;
    EXPECT_EQ(outcome, c.expected) << c.name << ": " << (outcome ? outcome->content : outcome.error());
  }
}

TEST_F(GatewayCall, EachFailureHasItsTextAndKind) {
  struct Case {
    std::string_view name;
    GatewayProviderKind kind;
    std::optional<FakeAnswer> answer;  // none: nobody listens
    std::string_view text;             // the whole text, or its start when it ends in "…"
    std::string_view error_kind;
  };
  // The kind does not simply follow the status: 429 is a quota error, but 402 is a provider error.
  // A 502 with an HTML body is reported as invalid JSON and its status is not named, because the
  // message has to come out of a JSON body.
  const Case cases[] = {
      {"401 with a message", GatewayProviderKind::kDeepSeek, FakeAnswer::error(401, "Authentication Fails"),
       "DeepSeek返回 HTTP 401 Unauthorized: Authentication Fails", kErrorKeyInvalid},
      {"403 without a message", GatewayProviderKind::kOpenAiCompatible, FakeAnswer::json(403, R"({"error":{"code":1}})"),
       "兼容接口返回 HTTP 403 Forbidden: 服务商未提供详细原因", kErrorKeyInvalid},
      {"rate limited", GatewayProviderKind::kOpenAiCompatible, FakeAnswer::error(429, "Rate limit reached"),
       "兼容接口返回 HTTP 429 Too Many Requests: Rate limit reached", kErrorQuotaExceeded},
      {"server error with a message", GatewayProviderKind::kOpenAiCompatible,
       FakeAnswer::error(500, "model overloaded"), "兼容接口返回 HTTP 500 Internal Server Error: model overloaded",
       kErrorProviderError},
      {"insufficient balance", GatewayProviderKind::kDeepSeek, FakeAnswer::error(402, "Insufficient Balance"),
       "DeepSeek返回 HTTP 402 Payment Required: Insufficient Balance", kErrorProviderError},
      {"HTML error page", GatewayProviderKind::kOpenAiCompatible,
       FakeAnswer::text(502, "<html><body>Bad Gateway</body></html>"), "兼容接口响应不是有效 JSON: …",
       kErrorProviderError},
      {"plain text with success", GatewayProviderKind::kOpenAiCompatible, FakeAnswer::text(200, "OK", "text/plain"),
       "兼容接口响应不是有效 JSON: …", kErrorProviderError},
      {"empty body", GatewayProviderKind::kOpenAiCompatible, FakeAnswer::json(200, ""),
       "兼容接口响应不是有效 JSON: …", kErrorProviderError},
      {"body cut short", GatewayProviderKind::kOpenAiCompatible, FakeAnswer::json(200, R"({"choices":)").declaring(500),
       "兼容接口响应不是有效 JSON: 服务器返回的内容不完整，传输中途中断；请稍后重试", kErrorProviderError},
      {"connected without text", GatewayProviderKind::kOpenAiCompatible, FakeAnswer::chat(" "),
       "兼容接口已连接，但没有返回生成内容（finish_reason=stop）", kErrorProviderError},
      {"dropped connection", GatewayProviderKind::kOpenAiCompatible, FakeAnswer::dropped(),
       "无法连接兼容接口: 服务器没有回答就断开了连接；请稍后重试", kErrorNetwork},
      {"no answer before the time-out", GatewayProviderKind::kDeepSeek, FakeAnswer::chat("late").delayed(3s),
       "无法连接DeepSeek: 服务器答复超时：请求已送达，但服务器在限定时间内没有答完；服务可能正忙，请稍后重试", kErrorTimeout},
      {"refused connection", GatewayProviderKind::kOpenAiCompatible, std::nullopt,
       "无法连接兼容接口: 无法连接到服务器：对方拒绝了连接，服务可能没有运行，请检查网址和端口是否正确", kErrorNetwork},
  };
  // Declared outside the loop so that it lives until the refused case, the last in the table, has
  // run.
  const lumora::testing::RefusingPort refusing;
  const std::string refused_base = refusing.base_url();
  for (const auto& c : cases) {
    GatewayChatRequest r = request(c.kind);
    if (c.answer) server_.enqueue("POST", "/chat/completions", *c.answer);
    else r.base_url = refused_base;
    // The total limit of 400 ms is far below the 3 s delay of the late answer, so that case must
    // end in a time-out. The other cases are answered or refused at once.
    GatewayCallResult result = generate_text_via_gateway(r, {.connect = 1000ms, .total = 400ms});
    ASSERT_FALSE(result.outcome.has_value()) << c.name;
    const std::string& text = result.outcome.error();
    if (c.text.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so its real size is cut off, not one character.
      // What follows the prefix is the parser's own detail and is left open.
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - std::string_view("…").size()))) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
    // The classifier is given nothing but the text, so a change of wording in the gateway can
    // change the kind.
    EXPECT_EQ(classify_ai_error(text), c.error_kind) << c.name << ": " << text;
    // Two seconds is less than the 3 s delay, which shows that the call gave up and did not wait
    // for the answer.
    EXPECT_LT(result.elapsed_ms, 2000u) << c.name;
  }
}

TEST_F(GatewayCall, AKeyEchoedByTheProviderIsMasked) {
  server_.on("POST", "/chat/completions", FakeAnswer::error(401, "Incorrect API key provided: sk-test. sk-test!"));
  GatewayChatRequest r = request();
  // The provider echoes the key without the blanks, so masking has to look for the trimmed key,
  // and has to replace both places where it occurs.
  r.api_key = "  sk-test ";
  auto result = generate_text_via_gateway(r);
  ASSERT_FALSE(result.outcome.has_value());
  EXPECT_EQ(result.outcome.error(), "兼容接口返回 HTTP 401 Unauthorized: Incorrect API key provided: [已隐藏]. [已隐藏]!");
  // The same request through the provider object must give the same masked text. The answer
  // registered with on() serves both calls.
  auto provider = provider_for(GatewayProviderKind::kOpenAiCompatible).complete(r);
  EXPECT_EQ(provider.error(), result.outcome.error());
}

TEST_F(GatewayCall, AFailedCheckSendsNothing) {
  GatewayChatRequest r = request();
  r.max_tokens = 0;
  GatewayCallResult result = generate_text_via_gateway(r);
  EXPECT_EQ(result.outcome, Result<ChatCompletion>(fail("最大 Token 必须大于 0")));
  EXPECT_EQ(server_.request_count(), 0u);
  r.base_url = "";
  // max_tokens is still 0 here, yet the address is what fails, because the connection test sets
  // its own limit.
  EXPECT_EQ(test_connection_via_gateway(r).outcome.error(), "API 地址不能为空");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(GatewayCall, TheLocalRouterIsCalledWithoutAKey) {
  std::unique_ptr<FakeOpenAiServer> router;
  try {
    // The key-free rule applies to one port only, so this server cannot take a free port as the
    // fixture's does. Its constructor throws if the port is in use, and the test is then skipped,
    // not failed.
    router = std::make_unique<FakeOpenAiServer>(kLocalRouterPort);
  } catch (const std::exception& error) {
    GTEST_SKIP() << "port 15721 is taken on this machine: " << error.what();
  }
  router->on("POST", "/chat/completions", FakeAnswer::chat("路由可用"));
  GatewayChatRequest r = request();
  // The port is written out and has to stay equal to kLocalRouterPort, or the call misses the
  // server started above.
  r.base_url = "http://localhost:15721/v1";
  // For the compatible kind an empty key passes only because the address is the local router's.
  r.api_key = "";
  auto result = generate_text_via_gateway(r);
  ASSERT_TRUE(result.outcome.has_value()) << result.outcome.error();
  EXPECT_EQ(result.outcome->content, "路由可用");
  EXPECT_FALSE(router->last_request().has_header("Authorization"));
}

}  // namespace
}  // namespace lumora::ai_gateway
