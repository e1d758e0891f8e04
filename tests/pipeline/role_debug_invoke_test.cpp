// The role dry run through the real command layer, against the fake AI
// service: the argument forms, the body's refusals, the rules source that
// never calls the model, and a model reply with its one rewrite, usage and
// gateway audit event.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_openai_server.h"
#include "stores/invoked_home.h"

namespace lumora::pipeline {
namespace {

using testing::FakeAnswer;

// The prefix marks an error raised while the arguments are read. Errors from the command's body,
// such as the one for a blank message, come without it, so checking for it shows how far a call
// got.
constexpr std::string_view kArgumentError = "invalid args `input` for command `debug_role_reply`: ";

// GoogleTest builds the fixture anew for each test, so the fake service starts with no answers and
// a zero request count. A test first picks the route with use_source, then sets the fake's
// answers, runs the command, and reads its JSON, the request count and the audit rows.
class RoleDebugInvoke : public stores::InvokedHome {
 protected:
  // Points the text AI at the fake service with a key held.
  void use_source(std::string_view provider, bool gateway) {
    // The provider decides whether a model is asked and the gateway flag which way the call goes.
    // The fallback_reply given here is the text later tests expect whenever the model's answer
    // cannot be used, so the two must change together.
    const std::string input =
        R"({"input":{"default_mode":"draft","confidence_threshold":0.9,"reply_delay_ms":0,"max_auto_replies":2,)"
        R"("quiet_hours_enabled":false,"quiet_hours_start":"22:00","quiet_hours_end":"07:00","ai_provider":")" +
        std::string(provider) + R"(","ai_base_url":")" + server_.base_url("/v1") +
        R"(","ai_model":"fake-model","gateway_enabled":)" + (gateway ? "true" : "false") +
        R"(,"has_api_key":false,"redact_logs":false,"risk_keywords":"","sensitive_alert_enabled":false,)"
        R"("sensitive_alert_keywords":"","system_prompt":"提示","fallback_reply":"稍等，我帮您确认。","api_key":"sk-role-debug"}})";
    auto saved = run("save_settings", input);
    // A failed ASSERT leaves only this helper, not the test that called it, so the later checks of
    // that test still run and may fail as a consequence.
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }

  // Takes any JSON value as the input, object or array, and returns the printed text less one line
  // break, so that key order and explicit nulls can be compared exactly.
  std::string debug(std::string_view input) {
    auto result = run("debug_role_reply", std::string(R"({"input":)") + std::string(input) + "}");
    EXPECT_EQ(result.exit_code, 0) << input << ": " << result.err;
    if (result.out.ends_with('\n')) result.out.pop_back();
    return result.out;
  }

  // Each event gives one line ending in a line break, and no events give an empty string, so a
  // comparison checks the number of events as well as their entity.
  std::string gateway_events() {
    return rows("SELECT entity_type || '|' || entity_id FROM audit_events WHERE action = 'role_debug.gateway_called'");
  }

  testing::FakeOpenAiServer server_;
};

TEST_F(RoleDebugInvoke, MalformedInputNeverReachesTheBody) {
  struct Case {
    std::string input;
    std::string reason_part;
  };
  // An absent history is allowed, but an explicit null is refused. The array form needs all four
  // places: with two given, the error still says length 3, because the missing history is filled
  // in and reading stops at the fourth. In the last row the null storeId is accepted, so the
  // complaint is about text.
  const Case cases[] = {
      {R"({"text":"在吗","history":null})", "null"},
      {R"({"storeId":12})", "integer"},
      {R"({"text":"在吗","history":[{"text":"你好"}]})", "missing field `direction`"},
      {R"({"text":"在吗","history":[["user","a","b"]]})", "fewer elements in array"},
      {R"(["s1","在吗"])", "invalid length 3, expected struct RoleDebugInput with 4 elements"},
      {R"(["s1","在吗",[],null,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"storeId":null})", "missing field `text`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string error = invoke_error("debug_role_reply", R"({"input":)" + c.input + "}");
    EXPECT_TRUE(error.starts_with(kArgumentError)) << error;
    EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
    // That input lacks text as well, so this pins the order: the wrong type of storeId ends the
    // reading before missing fields are looked for.
    if (c.reason_part == "integer") {
      EXPECT_EQ(error.find("missing field"), std::string::npos) << error;
    }
  }
}

TEST_F(RoleDebugInvoke, BlankMessageAndUnknownStoreFail) {
  EXPECT_EQ(invoke_error("debug_role_reply", R"({"input":{"text":"  　"}})"), "调试消息不能为空");
  exec("INSERT INTO stores (id, name, platform, created_at, updated_at) VALUES ('s1', '茶铺', 'taobao', 'now', 'now')");
  // The store id is looked up as given. An empty string is not the same as leaving storeId out,
  // and " s1 " is not trimmed to the store that exists; the message repeats the id with its
  // spaces.
  for (std::string_view store : {"", " s1 ", "nope"}) {
    const std::string error = invoke_error(
        "debug_role_reply", std::string(R"({"input":{"text":"在吗","storeId":")") + std::string(store) + "\"}}");
    EXPECT_EQ(error, "店铺 " + std::string(store) + " 不存在");
  }
  const json::Value known = invoke("debug_role_reply", R"({"input":{"text":"在吗","storeId":"s1"}})");
  EXPECT_EQ(known.find("source")->string_if(), "BUILTIN_SMALLTALK");
}

TEST_F(RoleDebugInvoke, RulesSourceAnswersWithoutCallingTheModel) {
  use_source("rules", true);
  // The message is trimmed before the small-talk lookup. The history mixes its two accepted forms,
  // a pair of direction and text and an object, and neither the "Assistant " spelling nor the
  // "system" direction is refused.
  EXPECT_EQ(debug(R"({"text":" 在吗 ","history":[["Assistant ","好的"],{"direction":"system","text":"x"}],"storeName":"x"})"),
            R"({"text":"我在，请把您想咨询的问题发给我就可以。","source":"BUILTIN_SMALLTALK","confidence":0.99,)"
            R"("providerError":null,"modelUsage":null})");
  // The array form goes by position: storeId, text, history, storeName. Only the end of the answer
  // is compared, so the wording of the reception text is free to change.
  const std::string reception = debug(R"([null,"能开发票吗",[],"未关联商品"])");
  EXPECT_NE(reception.find(R"("source":"BASIC_RECEPTION","confidence":0.62,"providerError":null,"modelUsage":null})"),
            std::string::npos)
      << reception;
  // The gateway is switched on here, yet the rules provider keeps the command from calling any
  // model, so there is neither a request nor an audit event.
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(gateway_events(), "");
}

TEST_F(RoleDebugInvoke, ModelReplyThroughTheGatewayIsAudited) {
  use_source("openai_compatible", true);
  server_.on("POST", "/chat/completions", FakeAnswer::chat("可以的，您放心。", 30, 8));
  const json::Value answer = invoke("debug_role_reply", R"({"input":{"text":"随便问问"}})");
  EXPECT_EQ(answer.find("source")->string_if(), "AI:openai_compatible");
  EXPECT_EQ(answer.find("text")->string_if(), "可以的，您放心。");
  ASSERT_TRUE(answer.find("modelUsage")->is_object()) << json::to_text(answer);
  // The total is the sum of the reported counts, 30 + 8 = 38. The cost stays null for this model,
  // and the key is still written out.
  EXPECT_EQ(json::to_text(*answer.find("modelUsage")),
            R"({"completionTokens":8,"estimatedCostCny":null,"promptTokens":30,"reportedByProvider":true,"totalTokens":38})");
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(gateway_events(), "settings|1\n");
  const std::string detail =
      rows("SELECT detail_json FROM audit_events WHERE action = 'role_debug.gateway_called'");
  for (std::string_view part : {R"("aiMode":"gateway_active")", R"("gatewayEnabled":true)", R"("legacyFallback":false)",
                                R"("routeSource":"settings.gateway_enabled")", R"("gatewayCall":{)",
                                R"("modelUsage":{"completionTokens":8)", R"("status":"success")"}) {
    EXPECT_NE(detail.find(part), std::string::npos) << part << "\n" << detail;
  }
}

// Request, reply and source are the same as on the gateway route, so the audit event is what tells
// the two apart.
TEST_F(RoleDebugInvoke, DirectModelCallWritesNoAuditEvent) {
  use_source("openai_compatible", false);
  server_.on("POST", "/chat/completions", FakeAnswer::chat("可以的，您放心。", 30, 8));
  const json::Value answer = invoke("debug_role_reply", R"({"input":{"text":"随便问问"}})");
  EXPECT_EQ(answer.find("source")->string_if(), "AI:openai_compatible");
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(gateway_events(), "");
}

TEST_F(RoleDebugInvoke, NonAnswerFallsBackAndFailedChecksRewriteOnce) {
  use_source("openai_compatible", true);
  // This text fails the reply checks each time it is sent, so queueing it once or twice chooses
  // between a rewrite that helps and one that does not.
  const std::string too_long(130, 'a');
  struct Case {
    std::string name;
    std::vector<FakeAnswer> answers;
    std::string source;
    std::optional<std::int64_t> prompt_tokens;
  };
  // Usage is added up over both calls: 100 + 120 = 220 prompt tokens, also when the reply ends up
  // blocked. A non-answer costs no second call; its text is replaced, but the source still names
  // the model.
  const Case cases[] = {
      {"a non-answer becomes the fallback text", {FakeAnswer::chat("我没收到相关信息。", 10, 5)}, "AI:openai_compatible", 10},
      {"one rewrite, usage merged",
       {FakeAnswer::chat(too_long, 100, 40), FakeAnswer::chat("可以的，您放心。", 120, 10)}, "AI:openai_compatible", 220},
      {"a second failure is blocked",
       {FakeAnswer::chat(too_long, 100, 40), FakeAnswer::chat(too_long, 120, 10)}, "QUALITY_BLOCKED:AI:openai_compatible",
       220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request count below is compared for each case, so the count of the case before must be
    // cleared, along with its answers.
    server_.reset();
    for (const FakeAnswer& a : c.answers) server_.enqueue("POST", "/chat/completions", a);
    const json::Value answer = invoke("debug_role_reply", R"({"input":{"text":"随便问问"}})");
    EXPECT_EQ(answer.find("source")->string_if(), c.source) << json::to_text(answer);
    // Two queued answers mean exactly two requests: after a second failure the command gives up
    // instead of asking a third time.
    EXPECT_EQ(server_.request_count(), c.answers.size());
    if (c.source.starts_with("QUALITY_BLOCKED:")) {
      EXPECT_EQ(answer.find("confidence")->number_if(), 0.0);
    }
    // The number of answers stands for the non-answer case here. Another case with a single answer
    // would also be held to the fallback text.
    if (c.answers.size() == 1) {
      EXPECT_EQ(answer.find("text")->string_if(), "稍等，我帮您确认。");
    }
    if (c.prompt_tokens) {
      ASSERT_TRUE(answer.find("modelUsage")->is_object()) << json::to_text(answer);
      EXPECT_EQ(answer.find("modelUsage")->find("promptTokens")->int_if(), c.prompt_tokens);
    }
  }
}

// A relay that is not polite: it refuses with HTTP 200 and an error object
// in place of the choices, sends the call to a login page, or streams its
// answer where a plain one was asked for. On both routes
// the seller reads the service's own reason or where the call went, never
// that a connected service sent no text or an empty body failed to parse,
// and the buyer gets the fallback, not the error.
TEST_F(RoleDebugInvoke, ARefusalOrRedirectShowsTheServicesOwnWords) {
  const std::string kStreamed =
      "服务返回的是流式回答（text/event-stream），不是一次性的 JSON 回答；请在中转站或服务后台关闭流式输出，"
      "或换用支持非流式调用的 API 地址";
  struct Case {
    std::string name;
    FakeAnswer answer;
    std::string gateway_error;
    std::string direct_error;
  };
  // The expected errors differ by route mainly in how they begin, since each route words its own.
  // The message is found in three shapes: error.message, msg beside a code, and error as a plain
  // string. A msg does not count as a refusal when choices has an entry, so that row reports the
  // missing content instead.
  const Case cases[] = {
      {"an error object at 200", FakeAnswer::json(200, R"({"error":{"message":"quota exceeded","type":"x"}})"),
       "兼容接口返回 HTTP 200 OK: quota exceeded", "模型服务返回 HTTP 200 OK: quota exceeded"},
      {"a code and msg at 200", FakeAnswer::json(200, R"({"code":500,"msg":"账户余额不足"})"),
       "兼容接口返回 HTTP 200 OK: 账户余额不足", "模型服务返回 HTTP 200 OK: 账户余额不足"},
      {"an error text at 200", FakeAnswer::json(200, R"({"error":"model busy","choices":null})"),
       "兼容接口返回 HTTP 200 OK: model busy", "模型服务返回 HTTP 200 OK: model busy"},
      // Choices that hold no text keep their own reading.
      {"empty choices beside a message", FakeAnswer::json(200, R"({"choices":[{"finish_reason":"stop"}],"msg":"ok"})"),
       "兼容接口已连接，但没有返回生成内容（finish_reason=stop）", "模型响应缺少 choices[0].message.content"},
      {"a redirect to a login page", FakeAnswer::redirect(302, "http://127.0.0.1:9/login?next=/v1"),
       "兼容接口响应不是有效 JSON: HTTP 302 Found，服务把请求转到了 http://127.0.0.1:9/login?next=/v1，"
       "不是模型接口的回答；请检查 API 地址",
       "模型响应不是有效 JSON: HTTP 302 Found，服务把请求转到了 http://127.0.0.1:9/login?next=/v1，"
       "不是模型接口的回答；请检查 API 地址"},
      // A plain answer was asked for; the relay streams anyway.
      {"a streamed answer",
       FakeAnswer::text(200,
                        "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"您好\"}}]}\n\n"
                        "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"，在的。\"}}]}\n\ndata: [DONE]\n\n",
                        "text/event-stream; charset=utf-8"),
       std::string("兼容接口响应不是有效 JSON: ") + kStreamed, std::string("模型响应不是有效 JSON: ") + kStreamed},
  };
  for (const bool gateway : {true, false}) {
    use_source("openai_compatible", gateway);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (gateway ? " (gateway)" : " (direct)"));
      // There is no reset in this loop: setting the answer again for the same path has to take the
      // place of the previous one. Requests are not counted here, so their number may add up.
      server_.on("POST", "/chat/completions", c.answer);
      const json::Value answer = invoke("debug_role_reply", R"({"input":{"text":"随便问问"}})");
      EXPECT_EQ(answer.find("providerError")->string_if(), gateway ? c.gateway_error : c.direct_error)
          << json::to_text(answer);
      EXPECT_EQ(answer.find("text")->string_if(), "稍等，我帮您确认。");
      // A failed call is labelled FALLBACK, whereas a non-answer that the model did deliver gets
      // the same text but keeps its AI source.
      EXPECT_EQ(answer.find("source")->string_if(), "FALLBACK");
    }
  }
}

// The 160-token limit of a reply cuts a talkative model mid-sentence: the
// buyer is offered the whole sentences it wrote, or, with none, the
// fallback, never the half sentence; an answer that ended by itself is kept.
TEST_F(RoleDebugInvoke, AReplyCutByTheOutputLimitKeepsOnlyWholeSentences) {
  // Every answer reports 160 completion tokens, including the one that ended by itself, so the
  // finish reason and not the token count has to decide whether a reply was cut.
  const auto answer_of = [](std::string_view content, std::string_view reason) {
    return FakeAnswer::json(200, json::to_text(json::Value::object(
                                     {{"choices", json::Array{json::Value::object(
                                                      {{"finish_reason", reason},
                                                       {"message", json::Value::object({{"content", content}})}})}},
                                      {"usage", json::Value::object({{"completion_tokens", 160}, {"prompt_tokens", 90}})}})));
  };
  struct Case {
    std::string name;
    FakeAnswer answer;
    std::string text;
    std::string source;
    std::optional<std::string> error;
  };
  // In the first case the text is kept up to ！ and the unfinished rest is dropped. In the second
  // there are only commas, which do not end a sentence, so nothing is left to offer. The third has
  // the same words as the second, but the reason "stop" keeps them whole.
  const Case cases[] = {
      {"cut after a whole sentence", answer_of("亲，付款后24小时内发货哦！另外这款茶的产地在", "length"),
       "亲，付款后24小时内发货哦！", "AI:openai_compatible", std::nullopt},
      {"cut inside its first sentence", answer_of("亲，付款后24小时内发货，另外", "length"), "稍等，我帮您确认。",
       "FALLBACK", "模型回复被输出上限截断，没有一句完整的话可以发给买家"},
      {"ended by itself", answer_of("亲，付款后24小时内发货，另外", "stop"), "亲，付款后24小时内发货，另外",
       "AI:openai_compatible", std::nullopt},
  };
  for (const bool gateway : {true, false}) {
    use_source("openai_compatible", gateway);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (gateway ? " (gateway)" : " (direct)"));
      server_.reset();
      server_.on("POST", "/chat/completions", c.answer);
      const json::Value answer = invoke("debug_role_reply", R"({"input":{"text":"什么时候发货？"}})");
      EXPECT_EQ(answer.find("text")->string_if(), c.text) << json::to_text(answer);
      EXPECT_EQ(answer.find("source")->string_if(), c.source);
      if (c.error) {
        EXPECT_EQ(answer.find("providerError")->string_if(), *c.error);
      } else {
        EXPECT_TRUE(answer.find("providerError")->is_null()) << json::to_text(answer);
      }
    }
  }
}

// The seller has moved buyers to a tested model of the model centre while
// the settings still name an older model (or rules only): the dry run shows
// the reply of the model buyers get, never one from the old address.
TEST_F(RoleDebugInvoke, AsksTheModelCentresCustomerReplyModel) {
  // Two services run side by side: route_server belongs to the model centre, while server_ is the
  // address in the settings and must stay unused. The answer set here serves the connection test
  // further down.
  testing::FakeOpenAiServer route_server;
  route_server.on("POST", "/chat/completions", FakeAnswer::chat("这款茶清香回甘，您放心选。", 30, 8));
  const json::Value providers =
      invoke("save_ai_provider_profile", R"({"input":{"id":null,"displayName":"接待服务","protocol":"openai_compatible",)"
                                         R"("baseUrl":")" + route_server.base_url("/v1") +
                                             R"(","description":"","providerKind":"direct","enabled":true}})");
  // The id is assigned when the profile is saved, so it is looked up by display name in the
  // returned list. The model and the key below both refer to it, which is why the provider is
  // saved first.
  std::string provider_id;
  for (const json::Value& provider : providers.find("providers")->as_array()) {
    if (provider.find("displayName")->string_if() == "接待服务") provider_id = *provider.find("id")->string_if();
  }
  ASSERT_FALSE(provider_id.empty()) << json::to_text(providers);
  const json::Value models = invoke(
      "save_ai_model_profile", R"({"input":{"providerId":")" + provider_id +
                                   R"(","modelId":"route-model","displayName":"客服模型","description":"",)"
                                   R"("modelType":"text","capabilities":["text"],"callScopes":["customer_reply"],"enabled":true}})");
  // Takes the first model listed, which relies on no other model coming before the one just saved.
  const std::string model_id(*models.find("models")->as_array()[0].find("id")->string_if());
  invoke("save_ai_provider_key",
         R"({"input":{"providerProfileId":")" + provider_id + R"(","apiKey":"sk-route","clear":false}})");
  // The model has to pass this test before the dry run is tried, and the key must already be
  // stored by then. Its request goes to route_server, so the loop resets that server before it
  // expects a count of one.
  ASSERT_EQ(invoke("test_ai_model_connection", R"({"modelProfileId":")" + model_id + R"("})").find("ok")->bool_if(),
            true);

  for (const std::string_view provider : {"openai_compatible", "rules"}) {
    SCOPED_TRACE(provider);
    // Saving the settings again must not disturb the route, whichever provider they name. The
    // gateway flag is off in both passes, yet each pass leaves one gateway event.
    use_source(provider, false);
    route_server.reset();
    route_server.on("POST", "/chat/completions", FakeAnswer::chat("这款茶清香回甘，您放心选。", 30, 8));
    const json::Value answer = invoke("debug_role_reply", R"({"input":{"text":"这款茶有什么特点？"}})");
    EXPECT_EQ(answer.find("text")->string_if(), "这款茶清香回甘，您放心选。") << json::to_text(answer);
    EXPECT_EQ(answer.find("source")->string_if(), "AI:openai_compatible");
    ASSERT_EQ(route_server.request_count(), 1u);
    // use_source has just stored a different key with the settings, so this shows that the route's
    // address, key and model name are used together and not mixed with the old ones.
    EXPECT_EQ(route_server.last_request().header("Authorization"), "Bearer sk-route");
    EXPECT_NE(route_server.last_request().body.find(R"("model":"route-model")"), std::string::npos);
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // The route's calls go through the gateway, as a buyer's do.
  EXPECT_EQ(gateway_events(), "settings|1\nsettings|1\n");
}

}  // namespace
}  // namespace lumora::pipeline
