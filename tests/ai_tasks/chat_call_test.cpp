/*
 * Exercises the chat call shared by the AI tasks, from building a request to reading the answer or
 * the error text. Reading is tested directly with a status and a body; transport, headers and
 * whole tasks go through a fake server on the local machine. That server remembers its last
 * request, so a test must inspect it before making the next call. The final test sends five
 * different tasks through one server and compares each request body with a stored golden file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ai_tasks/customer_reply_task.h"
#include "ai_tasks/image_adjustment_task.h"
#include "ai_tasks/image_set_plan_task.h"
#include "ai_tasks/platform_selector_task.h"
#include "ai_tasks/product_copy_task.h"
#include "ai_tasks/task_frame.h"
#include "ai_tasks/text_task_support.h"
#include "common/json/json.h"

namespace lumora::ai_tasks {
namespace {

using namespace text_task_testing;
using testing::FakeAnswer;

// Builds a small call with one user message and leaves the bearer rule, key and timeouts at their
// defaults, so that a test sets just the part it examines.
ChatCall call_to(const testing::FakeOpenAiServer& server, TaskFamily family, bool balance) {
  ChatCall call;
  call.base_url = server.base_url("/v1");
  call.body = chat_request_body("m", {text_message("user", "u")}, json::Value(0), 8);
  // The label is fixed here, so error texts of calls built by this helper start with 背景视觉质检.
  call.texts = answer_texts("背景视觉质检", family, balance);
  return call;
}

TEST(ChatCall, AnswerPathChecksTheBodyBeforeTheStatus) {
  const auto texts = answer_texts("图片视觉质检", TaskFamily::kVision, false);
  struct Case {
    int status;
    std::string body;
    std::string expected;  // content, or the error text (prefix when it ends in ": ")
    bool ok;
  };
  // The body is parsed first, so an HTML page at 500 is reported as invalid JSON and its status is
  // not mentioned. Next, an error status gives the service's message, or a stock phrase when that
  // message is absent or not a string, such as the number 5. At 200 a message counts only if
  // choices are missing or empty: with a choice present, "msg":"ok" is ignored and the blank
  // content is reported as missing.
  const Case cases[] = {
      {200, R"({"choices":[{"message":{"content":"  {\"a\":1}\n"}}]})", R"({"a":1})", true},
      {500, "<html>Internal</html>", "图片视觉质检响应不是有效 JSON: ", false},
      {200, "", "图片视觉质检响应不是有效 JSON: ", false},
      {400, R"({"error":{"message":"bad image"}})", "图片视觉质检返回 HTTP 400 Bad Request: bad image", false},
      {401, R"({"error":{"message":5}})", "图片视觉质检返回 HTTP 401 Unauthorized: 服务未提供详细原因", false},
      {599, R"({})", "图片视觉质检返回 HTTP 599 <unknown status code>: 服务未提供详细原因", false},
      {402, R"({})", "图片视觉质检返回 HTTP 402 Payment Required: 服务未提供详细原因", false},
      {200, R"({"choices":[{"message":{"content":null}}]})", "图片视觉质检响应缺少正文", false},
      {200, R"({"choices":[{"message":{"reasoning_content":"x"}}]})", "图片视觉质检响应缺少正文", false},
      {204, R"({"choices":[{"message":{"content":"ok"}}]})", "ok", true},
      // A refusal at 200 in place of the choices names the service's reason.
      {200, R"({"error":{"message":" quota exceeded "}})", "图片视觉质检返回 HTTP 200 OK: quota exceeded", false},
      {200, R"({"code":500,"msg":"上游繁忙"})", "图片视觉质检返回 HTTP 200 OK: 上游繁忙", false},
      {200, R"({"choices":[],"message":"no channel"})", "图片视觉质检返回 HTTP 200 OK: no channel", false},
      {200, R"({"choices":[{"message":{"content":""}}],"msg":"ok"})", "图片视觉质检响应缺少正文", false},
      {200, R"({"error":{"message":"  "}})", "图片视觉质检响应缺少正文", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = read_chat_answer(c.status, c.body, texts, "https://api.example.com/v1");
    if (c.ok) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->content, c.expected);
    } else if (c.expected.ends_with(": ")) {
      // An expected text ending in ": " is followed by detail from the JSON parser, so only the
      // part before it is compared.
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().starts_with(c.expected)) << answer.error();
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.expected);
    }
  }
  // The last argument turns on the check for an empty account. With false, as in the table above,
  // status 402 is told like other HTTP errors.
  auto with_balance = answer_texts("背景视觉质检", TaskFamily::kVision, true);
  // The message names the host alone, although the address is passed with outer blanks, a scheme,
  // a path and a closing slash.
  EXPECT_EQ(read_chat_answer(402, "{}", with_balance, " https://api.example.com/v1/ ").error(),
            "服务商账户余额不足（api.example.com）。到该服务商控制台充值后重试即可，配置不用改。");
  // A balance run dry, said at 200, is told the same way.
  EXPECT_EQ(read_chat_answer(200, R"({"code":500,"msg":"账户余额不足"})", with_balance, "https://api.example.com/v1")
                .error(),
            "服务商账户余额不足（api.example.com）。到该服务商控制台充值后重试即可，配置不用改。");
}

TEST(ChatCall, TransportFailuresAreCallFailures) {
  std::uint16_t closed_port;
  {
    // The server lives only inside this block. Its port is noted while it runs and used after it
    // is gone, so that the connection finds no listener.
    testing::FakeOpenAiServer gone;
    closed_port = gone.port();
  }
  // Filled in by hand because call_to needs a running server to take the address from.
  ChatCall refused;
  refused.base_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1";
  refused.body = chat_request_body("m", {}, json::Value(0), 8);
  refused.texts = answer_texts("商品一致性检查", TaskFamily::kVision, true);
  auto answer = complete_chat(refused);
  ASSERT_FALSE(answer);
  // The words 调用失败 mark a call that got no HTTP answer, in contrast to the 返回 HTTP texts used when
  // a status arrived.
  EXPECT_TRUE(answer.error().starts_with("商品一致性检查调用失败: ")) << answer.error();

  testing::FakeOpenAiServer slow;
  slow.on("POST", "/chat/completions", FakeAnswer::chat("{}").delayed(std::chrono::seconds(3)));
  auto call = call_to(slow, TaskFamily::kVision, false);
  // Both limits lie far below the 3 second delay, so the call must give up before the answer
  // comes, and the test does not wait for it in full.
  call.timeouts = net::ClientTimeouts{std::chrono::milliseconds(500), std::chrono::milliseconds(300)};
  auto timed_out = complete_chat(call);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().starts_with("背景视觉质检调用失败: ")) << timed_out.error();
}

// A relay that puts a byte order mark before a sound answer still gives
// the task its answer.
TEST(ChatCall, ATaskReadsTheAnswerBehindAByteOrderMark) {
  testing::FakeOpenAiServer server;
  // The mark needs escapes, which a raw string does not process, so an ordinary literal stands in
  // front of the raw ones. The content is itself JSON inside a JSON string: the task has to parse
  // the outer body first and then this text.
  server.on("POST", "/chat/completions",
            FakeAnswer::json(200, "\xEF\xBB\xBF" R"({"model":"m","choices":[{"index":0,"finish_reason":"stop",)"
                                  R"("message":{"role":"assistant","content":"{\"prompt_addition\":\"木纹\"}"}}]})"));
  auto revision = plan_single_image_adjustment(
      settings_for(server), std::string(kTestKey),
      {"保温杯", "白色背景正面", "长效保温", "316 内胆 12 小时保温", "背景换成木质桌面"});
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_EQ(revision->prompt_addition, "木纹");
}

TEST(ChatCall, BearerRuleDecidesTheAuthorizationHeader) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::chat("ok"));
  struct Case {
    BearerRule rule;
    std::optional<std::string> key;
    // Empty means that the request must carry no Authorization header at all.
    std::optional<std::string> header;
  };
  // Keys are trimmed before the rule is applied. Under kWhenKeyGiven the key " \t" therefore
  // counts as no key and the header is left out, whereas kAlways still sends one for a blank key.
  const Case cases[] = {
      {BearerRule::kWhenKeyGiven, std::nullopt, std::nullopt},
      {BearerRule::kWhenKeyGiven, " \t", std::nullopt},
      {BearerRule::kWhenKeyGiven, " sk-1 ", "Bearer sk-1"},
      {BearerRule::kAlways, " sk-2\n", "Bearer sk-2"},
      {BearerRule::kAlways, "  ", "Bearer"},  // an empty token, as the header's value trims its end
  };
  for (const auto& c : cases) {
    auto call = call_to(server, TaskFamily::kVision, false);
    call.bearer = c.rule;
    call.api_key = c.key;
    // The call must succeed here, or the header read next could belong to the request of the case
    // before.
    ASSERT_TRUE(complete_chat(call));
    auto header = server.last_request().header("Authorization");
    // For the blank token only the start is compared, so a blank left after "Bearer" does not
    // matter.
    if (c.header && *c.header == "Bearer") {
      ASSERT_TRUE(header);
      EXPECT_TRUE(header->starts_with("Bearer")) << *header;
    } else {
      EXPECT_EQ(header, c.header);
    }
  }
}

// One fake serves every text task, choosing each task's answer by the
// request body (max_tokens tells the tasks apart); each task must send its
// golden request and read its own answer.
TEST(TextTaskGoldenRequests, OneServerRoutedByBodyServesEveryTask) {
  testing::FakeOpenAiServer server;
  // The fragment starts with the opening brace, so the route relies on max_tokens being the first
  // key of its object. The comma ends the number and keeps 600 from matching 6000. A task whose
  // token limit changes no longer finds its answer here.
  server.on_body("/chat/completions", R"({"max_tokens":600,)",
                 FakeAnswer::chat(R"({"selector":"#send","fallback_selectors":["button.send"],"reason":"id","confidence":0.9})"));
  server.on_body("/chat/completions", R"({"max_tokens":160,)", FakeAnswer::chat("有的，红色现货。", 10, 5));
  // Two main and three detail briefs mirror the 2 and 3 passed in copy_brief below, which gives
  // the five briefs expected there.
  server.on_body("/chat/completions", R"({"max_tokens":3600,)",
                 FakeAnswer::chat(R"({"title":"t","selling_points":["a","b","c"],"detail_description":"d","image_briefs":[)"
                                  R"({"kind":"main","index":1,"goal":"g","scene":"s","composition":"c","visual_focus":"v"},)"
                                  R"({"kind":"main","index":2,"goal":"g","scene":"s","composition":"c","visual_focus":"v"},)"
                                  R"({"kind":"detail","index":1,"goal":"g","scene":"s","composition":"c","visual_focus":"v"},)"
                                  R"({"kind":"detail","index":2,"goal":"g","scene":"s","composition":"c","visual_focus":"v"},)"
                                  R"({"kind":"detail","index":3,"goal":"g","scene":"s","composition":"c","visual_focus":"v"}]})"));
  server.on_body("/chat/completions", R"({"max_tokens":4000,)", FakeAnswer::chat(R"({"items":[{"kind":"sku"}]})"));
  server.on_body("/chat/completions", R"({"max_tokens":700,)", FakeAnswer::chat(R"({"prompt_addition":"木纹"})"));
  const std::optional<std::string> key = std::string(kTestKey);

  // The quotes, the line break and the Chinese text in these inputs make the golden file cover
  // escaping as well.
  auto selector = recognize_platform_selector(settings_for(server), key, "拼多多", "点击\"发送\"按钮",
                                              "<div id=\"send\" class=\"btn\">发送</div>\n<span>多</span>");
  ASSERT_TRUE(selector) << selector.error();
  EXPECT_EQ(selector->fallback_selectors, std::vector<std::string>{"button.send"});
  // The whole body is compared as a string, so a change in key order or spacing fails too.
  EXPECT_EQ(server.last_request().body, golden("learn_platform_selector.json"));

  auto copy_brief = ProductCopyBrief{"无线鼠标", "电脑外设", "办公人群", "简洁可信", {"华南电子", "星河科技"},
                                     json::Value::array({json::Value::object({{"name", "黑色"}, {"price", 59}})}),
                                     "已核验：2.4G/蓝牙双模\n待核验：续航", "淘宝", 2, 3, "极简白"};
  auto copy = plan_product_copy(settings_for(server), key, copy_brief);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(copy->image_briefs.size(), 5u);
  EXPECT_EQ(server.last_request().body, golden("product_copy.json"));

  // One kind has a count of zero, so the golden request also fixes how such an entry is written.
  ImageSetPlanRequest set_request{"保温杯", "316 不锈钢内胆", "京东",
                                  {{"main", 1}, {"scene", 2}, {"selling", 0}, {"detail", 3}, {"sku", 1}},
                                  {"front", "side"}};
  // Unlike the other calls, this one names its provider and model instead of using the defaults of
  // settings_for.
  auto set_plan = plan_product_image_set(settings_for(server, AiProvider::kDeepseek, "qwen-plus"), key, set_request);
  ASSERT_TRUE(set_plan) << set_plan.error();
  // The plan comes back as a plain JSON value, not as a typed record, so it is compared as text.
  EXPECT_EQ(json::to_text(*set_plan), R"({"items":[{"kind":"sku"}]})");
  EXPECT_EQ(server.last_request().body, golden("image_set_plan.json"));

  auto revision = plan_single_image_adjustment(
      settings_for(server), key, {"保温杯", "白色背景正面", "长效保温", "316 内胆 12 小时保温", "背景换成木质桌面"});
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_EQ(revision->prompt_addition, "木纹");
  EXPECT_EQ(server.last_request().body, golden("image_adjustment.json"));

  auto settings = settings_for(server);
  settings.system_prompt = "你是店铺客服。";
  settings.fallback_reply = "这个我帮您确认一下";
  // One less than the number of knowledge entries below, so the golden request shows the limit at
  // work.
  settings.max_context_items = 2;
  const std::vector<KnowledgeEntry> knowledge = {
      {"发货", "48 小时内发货"}, {"长期培训原则（必须遵守）", "不承诺赠品"}, {"退换", "七天无理由"}};
  const std::vector<HistoryMessage> history = {
      {"INBOUND", "在吗"}, {"OUTBOUND", "在的，请问有什么可以帮您？"}, {"INBOUND", "这个有货吗"}};
  auto reply = generate_customer_reply(settings, key, "还有红色的吗", knowledge, history, ReplyCallRoute::kDirect).reply;
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text, "有的，红色现货。");
  EXPECT_EQ(server.last_request().body, golden("customer_reply.json"));
  // Five tasks and five requests: none of them retried or made an extra call.
  EXPECT_EQ(server.request_count(), 5u);
}

}  // namespace
}  // namespace lumora::ai_tasks
