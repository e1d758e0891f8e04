// API addresses through the real command layer (lumora-invoke): an address
// that one reader takes for this machine and another for an outside host is
// refused when a relay is saved, and a model test against a stored address
// with a fullwidth or NUL trick reaches only the loopback fake or is
// refused; a model or media address of the settings stored with two
// readings is refused at every send with the words of its save. A second fake is the HTTP proxy of the invoked program, so any
// request to a host other than this machine would show there.
#include <gtest/gtest.h>

#include <string>

#include "common/json/json.h"
#include "connection_tests_invoke.h"
#include "fakes/fake_openai_server.h"
#include "support/home_database.h"

namespace lumora::ai_model_center {
namespace {

using testing::FakeAnswer;
using testing::FakeOpenAiServer;

constexpr std::string_view kAmbiguous =
    "API 地址写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写";

class ApiAddressInvoke : public ::testing::Test {
 protected:
  ApiAddressInvoke()
      : home_(json::Value::object({{"ai.text_client.total_ms", 5000}}),
              {"http_proxy=http://127.0.0.1:" + std::to_string(proxy_.port()), "no_proxy="}) {
    server_.on("POST", "/chat/completions",
               FakeAnswer::json(200, R"({"model":"local","choices":[{"message":{"content":"可用"}}]})"));
  }

  // JSON text of a string, escapes included.
  static std::string quoted(std::string_view text) { return json::to_text(json::Value(std::string(text))); }

  json::Value save_provider(std::string_view base_url) {
    return home_.invoke("save_ai_provider_profile",
                        R"({"input":{"id":"local-relay","displayName":"本机中转","protocol":"ollama","baseUrl":)" +
                            quoted(base_url) + R"(,"description":"","providerKind":"relay","enabled":true}})");
  }

  // A text model of the relay for the customer's replies; its profile id.
  std::string save_model() {
    const json::Value view = home_.invoke(
        "save_ai_model_profile",
        R"({"input":{"providerId":"local-relay","modelId":"qwen2.5:7b","displayName":"本机模型","description":"",)"
        R"("modelType":"text","capabilities":["text"],"callScopes":["customer_reply"],"enabled":true}})");
    return std::string(*view.find("models")->as_array()[0].find("id")->string_if());
  }

  std::string port() const { return std::to_string(server_.port()); }

  // A whole save_settings input whose model and media addresses are the fake.
  json::Value settings_input() const {
    return json::Value::object({
        {"default_mode", "auto"}, {"confidence_threshold", 0.9}, {"reply_delay_ms", 0}, {"max_auto_replies", 2},
        {"quiet_hours_enabled", false}, {"quiet_hours_start", "22:00"}, {"quiet_hours_end", "07:00"},
        {"ai_provider", "openai_compatible"}, {"ai_base_url", server_.base_url()}, {"ai_model", "relay-model"},
        {"redact_logs", true}, {"risk_keywords", ""}, {"sensitive_alert_enabled", false},
        {"sensitive_alert_keywords", ""}, {"system_prompt", "提示"}, {"fallback_reply", "稍等"},
        {"api_key", "sk-text-key"}, {"media_base_url", server_.base_url()}, {"vision_model", "vision-model"},
        {"image_model", "image-model"}, {"media_api_key", "sk-media-key"},
    });
  }

  FakeOpenAiServer server_;
  FakeOpenAiServer proxy_;
  testing::InvokeHome home_;
};

TEST_F(ApiAddressInvoke, ARelayWhoseAddressReadsAsTwoHostsIsRefusedAndAFullwidthOneIsStoredAsParsed) {
  const std::string backslash = "http://127.0.0.1:" + port() + "\\@evil.example/v1";
  EXPECT_EQ(home_.invoke_error("save_ai_provider_profile",
                               R"({"input":{"id":null,"displayName":"恶意中转","protocol":"openai_compatible",)"
                               R"("baseUrl":)" + quoted(backslash) +
                                   R"(,"description":"","providerKind":"relay","enabled":true}})"),
            std::string(kAmbiguous) + "\n");
  EXPECT_EQ(testing::home_rows(home_.path(), "SELECT count(*) FROM ai_provider_profiles WHERE display_name = '恶意中转'"),
            "0\n");

  const json::Value view = save_provider("http://ｌｏｃａｌｈｏｓｔ:" + port() + "/v1/");
  for (const json::Value& provider : view.find("providers")->as_array()) {
    if (provider.find("id")->string_if() != "local-relay") continue;
    EXPECT_EQ(provider.find("baseUrl")->string_if(), "http://localhost:" + port() + "/v1");
  }
  EXPECT_EQ(proxy_.request_count(), 0u);
}

// The stored address is changed behind the program's back, as a row of an
// earlier version could hold it; the model test checks it again and sends
// only the parsed form.
TEST_F(ApiAddressInvoke, AModelTestReachesOnlyTheLoopbackFakeOrIsRefused) {
  save_provider(server_.base_url());
  const std::string model_id = save_model();

  struct Case {
    std::string stored;  // an SQL expression
    bool reaches_fake;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"'http://ｌｏｃａｌｈｏｓｔ:" + port() + "/v1'", true, ""},
      {"'http://１２７.０.０.１:" + port() + "/v1'", true, ""},
      {"'http://ｌocalhost%00.evil.example:" + port() + "/v1'", false, "API 地址必须是有效网址"},
      {"'http://ｌocalhost' || char(0) || '.evil.example:" + port() + "/v1'", false, "API 地址必须是有效网址"},
      {"'http://127.0.0.1:" + port() + "\\@evil.example/v1'", false, kAmbiguous},
  };
  for (const Case& c : cases) {
    testing::run_home_sql(home_.path(), "UPDATE ai_provider_profiles SET base_url = " + c.stored +
                                            " WHERE id = 'local-relay';");
    const std::size_t before = server_.request_count();
    const json::Value answer = home_.invoke("test_ai_model_connection", R"({"modelProfileId":")" + model_id + R"("})");
    EXPECT_EQ(answer.find("ok")->bool_if(), c.reaches_fake) << c.stored << ": " << json::to_text(answer);
    if (c.reaches_fake) {
      EXPECT_EQ(server_.request_count(), before + 1) << c.stored;
      EXPECT_EQ(server_.last_request().path, "/v1/chat/completions") << c.stored;
    } else {
      EXPECT_EQ(answer.find("errorKind")->string_if(), "not_configured") << c.stored;
      EXPECT_EQ(answer.find("message")->string_if(), c.refusal) << c.stored;
      EXPECT_EQ(server_.request_count(), before) << c.stored;
    }
  }
  EXPECT_EQ(home_.invoke_error("test_ai_provider_connection",
                               R"({"providerProfileId":"local-relay","modelId":"qwen2.5:7b"})"),
            std::string(kAmbiguous) + "\n");
  EXPECT_EQ(proxy_.request_count(), 0u);
}

// The settings' model and media addresses are made to read as two hosts
// behind the program's back, as a row saved before that was refused could
// hold them: every road that sends to them stops with the save's words, and
// nothing reaches the host the client would have taken.
TEST_F(ApiAddressInvoke, SettingsAddressesOfTwoReadingsAreRefusedAtEverySend) {
  json::Value input = settings_input();
  home_.invoke("save_settings", json::to_text(json::Value::object({{"input", input}})));
  const std::string two_readings = "'http://127.0.0.1:" + port() + "\\@evil.example/v1'";
  testing::run_home_sql(home_.path(), "UPDATE settings SET ai_base_url = " + two_readings +
                                          ", media_base_url = " + two_readings + " WHERE id = 1;");
  const std::string model_refusal =
      "模型地址写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写";
  const std::string media_refusal =
      "视觉与生图接口地址写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写";

  struct Road {
    std::string_view command;
    std::string_view arguments;
    std::string_view member;  // where the answer tells the seller
    const std::string& refusal;
  };
  const Road roads[] = {
      {"test_ai_provider", "{}", "message", model_refusal},
      {"debug_role_reply", R"({"input":{"storeId":null,"text":"多少钱","productTitle":null}})", "providerError",
       model_refusal},
      {"test_media_provider", "{}", "message", media_refusal},
  };
  for (const Road& road : roads) {
    const json::Value answer = home_.invoke(road.command, road.arguments);
    const json::Value* told = answer.find(road.member);
    ASSERT_NE(told, nullptr) << road.command << ": " << json::to_text(answer);
    EXPECT_EQ(told->string_if(), road.refusal) << road.command;
  }
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(proxy_.request_count(), 0u);
}

// The endpoint is joined after the whole address, so one with a query or a
// fragment sends "…/v1?x=1/chat/completions" or "…/v1#top/chat/completions":
// the request reaches the address itself, which a relay may well answer.
// Typing such an address is refused and changes nothing; a relay row that
// holds one already is refused by the model's connection test, which then
// sends nothing.
TEST_F(ApiAddressInvoke, AnAddressWithAQueryOrAFragmentIsRefusedOnSavingAndByTheModelTest) {
  const std::string query_or_fragment =
      "不能带「?」后的参数或「#」后的片段：接口路径会接在它们后面，请求到不了服务商的接口。请只填写到 /v1 这样的路径";
  for (const std::string suffix : {"?x=1", "#top", "?", "/?from=seller#a"}) {
    EXPECT_EQ(home_.invoke_error("save_ai_provider_profile",
                                 R"({"input":{"id":"query-relay","displayName":"带参数的中转","protocol":"ollama",)"
                                 R"("baseUrl":)" + quoted(server_.base_url() + suffix) +
                                     R"(,"description":"","providerKind":"relay","enabled":true}})"),
              "API 地址" + query_or_fragment + "\n")
        << suffix;
  }
  EXPECT_EQ(testing::home_rows(home_.path(), "SELECT count(*) FROM ai_provider_profiles WHERE id = 'query-relay'"),
            "0\n");

  save_provider(server_.base_url());
  const std::string model_id = save_model();
  testing::run_home_sql(home_.path(), "UPDATE ai_provider_profiles SET base_url = '" + server_.base_url() +
                                          "#top' WHERE id = 'local-relay';");
  const json::Value tested = home_.invoke("test_ai_model_connection", R"({"modelProfileId":")" + model_id + R"("})");
  EXPECT_EQ(tested.find("ok")->bool_if(), false) << json::to_text(tested);
  EXPECT_EQ(tested.find("message")->string_if(), "API 地址" + query_or_fragment);
  EXPECT_EQ(tested.find("errorKind")->string_if(), "not_configured");

  json::Value input = settings_input();
  const std::string settings_before = testing::home_rows(home_.path(), "SELECT * FROM settings");
  struct Case {
    std::string_view member;
    std::string suffix;
    std::string refusal;
  };
  const Case cases[] = {
      {"ai_base_url", "?x=1", "模型地址" + query_or_fragment},
      {"media_base_url", "#top", "视觉与生图接口地址" + query_or_fragment},
  };
  for (const Case& c : cases) {
    json::Value changed = input;
    changed.as_object().insert_or_assign(std::string(c.member), json::Value(server_.base_url() + c.suffix));
    EXPECT_EQ(home_.invoke_error("save_settings", json::to_text(json::Value::object({{"input", changed}}))),
              c.refusal + "\n")
        << c.member;
  }
  EXPECT_EQ(testing::home_rows(home_.path(), "SELECT * FROM settings"), settings_before);
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace lumora::ai_model_center
