// A model service that answers an error status with a body that is not JSON
// (a relay's 502 page while its upstream is down, a proxy's plain-text 504),
// through the real command layer (lumora-invoke): the buyer's message, the
// settings view's test and the model centre's test name the status and what
// the body said, never the parser's complaint, and the failure kind of the
// call record follows from those words.
#include <gtest/gtest.h>

#include <string>

#include "ai_model_center/connection_tests_invoke.h"
#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "support/home_database.h"

namespace lumora::ai_gateway {
namespace {

using testing::FakeAnswer;
using testing::FakeOpenAiServer;

// Saved as the API key and also echoed by one of the error pages, so the tests can tell whether an
// answer leaks it.
constexpr std::string_view kKey = "sk-text-key";

// One faulty answer of the model service with what each road must make of it. The two kinds differ
// because the roads use different vocabularies: a 502 page is provider_error in a call record but
// http_5xx in the model centre.
struct ErrorPage {
  std::string_view name;
  FakeAnswer answer;
  std::string cause; // the words after the road's "…响应不是有效 JSON: "
  std::string_view kind;   // the call record's kind (buyer road, settings test)
  std::string_view centre; // the model centre's kind
};

// The pages cover each way the cause is worded. A title is preferred to the body text and its line
// breaks and runs of spaces shrink to single spaces; without a title the visible text is joined,
// "上游服务" and "暂时不可用" with a space between, while script and style contents stay out. In the last
// page 75 letters and a space put the key at characters 77 to 87, and the expected quote ends
// before it, without the space. No two causes are equal, which lets the tests notice an answer
// left over from the page before.
const std::vector<ErrorPage> &error_pages() {
  static const std::vector<ErrorPage> pages = {
      {"relay page",
       FakeAnswer::text(502, "<html><body>502 Bad Gateway</body></html>"),
       "HTTP 502 Bad Gateway，服务返回的是网页，不是模型接口的 JSON 回答：502 "
       "Bad Gateway",
       "provider_error", "http_5xx"},
      {"page with a title and a script",
       FakeAnswer::text(503, "<!DOCTYPE html>\n<html><head><title> 503 "
                             "Service\n Temporarily Unavailable </title>"
                             "</head><body><script>var k = "
                             "1;</script><h1>稍后再试</h1></body></html>"),
       "HTTP 503 Service Unavailable，服务返回的是网页，不是模型接口的 JSON "
       "回答：503 Service Temporarily Unavailable",
       "provider_error", "http_5xx"},
      {"page without a title",
       FakeAnswer::text(500,
                        "<html><style>h1{color:red}</style><body><h1>上游服务</"
                        "h1><p>暂时不可用</p></body></html>"),
       "HTTP 500 Internal Server Error，服务返回的是网页，不是模型接口的 JSON "
       "回答：上游服务 暂时不可用",
       "provider_error", "http_5xx"},
      {"plain text",
       FakeAnswer::text(504, "upstream request timeout", "text/plain"),
       "HTTP 504 Gateway Timeout，服务返回的不是 JSON 回答：upstream request "
       "timeout",
       "timeout", "timeout"},
      {"empty body", FakeAnswer::text(502, "", "text/plain"),
       "HTTP 502 Bad Gateway，服务没有返回内容", "provider_error", "http_5xx"},
      // The cut falls inside the echoed key: the key's letters are left out,
      // not quoted in part where the mask of the whole text cannot find them.
      {"long text echoing the key",
       FakeAnswer::text(
           502, std::string(75, 'a') + " " + std::string(kKey) + " rejected",
           "text/plain"),
       "HTTP 502 Bad Gateway，服务返回的不是 JSON 回答：" +
           std::string(75, 'a') + "…",
       "provider_error", "http_5xx"},
  };
  return pages;
}

class ErrorStatusInvoke : public ::testing::Test {
protected:
  ErrorStatusInvoke()
      : home_(json::Value::object({{"ai.text_client.total_ms", 5000}})) {}

  // Points the customer-service provider at the fake server and stores the key through the real
  // command. Both tests call it first, since later commands run against these saved settings and
  // the database has to exist before SQL is run on it directly.
  void save_settings() {
    const json::Value input = json::Value::object({
        {"default_mode", "auto"},
        {"confidence_threshold", 0.9},
        {"reply_delay_ms", 0},
        {"max_auto_replies", 2},
        {"quiet_hours_enabled", false},
        {"quiet_hours_start", "22:00"},
        {"quiet_hours_end", "07:00"},
        {"ai_provider", "openai_compatible"},
        {"ai_base_url", server_.base_url()},
        {"ai_model", "relay-model"},
        {"gateway_enabled", true},
        {"redact_logs", true},
        {"risk_keywords", ""},
        {"sensitive_alert_enabled", false},
        {"sensitive_alert_keywords", ""},
        {"system_prompt", "提示"},
        {"fallback_reply", "稍等"},
        {"api_key", std::string(kKey)},
    });
    home_.invoke("save_settings",
                 json::to_text(json::Value::object({{"input", input}})));
  }

  // Appends its own ORDER BY and LIMIT, so the query passed in must end at its FROM or WHERE
  // clause and read a table that has a rowid. The highest rowid is the row added last, so each
  // pass of a loop sees its own result although earlier rows stay in the table.
  std::string newest(const std::string &sql) {
    std::string text =
        testing::home_rows(home_.path(), sql + " ORDER BY rowid DESC LIMIT 1");
    // One trailing newline ends the row; it is removed so that callers compare the bare value. An
    // empty result stays empty.
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    return text;
  }

  // Declared before home_, so it is built first and destroyed last: the address written into the
  // home's settings stays served as long as the home exists.
  FakeOpenAiServer server_;
  testing::InvokeHome home_;
};

TEST_F(ErrorStatusInvoke, ABuyerMessageAnsweredByAnErrorPageNamesTheStatus) {
  save_settings();
  // The store names a1 as its primary account and the account names s1 as its store, so whichever
  // row goes in first points at one that is not there yet. Foreign keys are switched off for this
  // script to allow that.
  testing::run_home_sql(home_.path(), R"sql(
    PRAGMA foreign_keys = OFF;
    INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                        created_at, updated_at) VALUES ('s1', 'taobao', '茶铺', 'REAL', 'a1', 1, 'auto', 't', 't');
    INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
      VALUES ('a1', 's1', 'taobao', '一号', 'p1', 't', 't');
  )sql");
  for (const ErrorPage &page : error_pages()) {
    SCOPED_TRACE(page.name);
    // One answer is queued for one message. The same message text is sent each time, so only the
    // page can change the outcome.
    server_.enqueue("POST", "/chat/completions", page.answer);
    home_.invoke(
        "simulate_incoming",
        R"({"input":{"store_id":"s1","customer_name":"小王","text":"这个茶叶怎么泡"}})");
    EXPECT_EQ(newest("SELECT json_extract(detail_json, '$.providerError') FROM "
                     "audit_events "
                     "WHERE action = 'message.incoming_processed'"),
              "兼容接口响应不是有效 JSON: " + page.cause);
    EXPECT_EQ(newest("SELECT operation || '|' || status || '|' || error_kind "
                     "FROM ai_model_call_records"),
              "customer_incoming|failed|" + std::string(page.kind));
  }
  // Six pages must cause exactly six requests: an error status is not retried, and saving the
  // settings sends nothing to the model service.
  EXPECT_EQ(server_.request_count(), error_pages().size());
  // Searches for the start of the key, not all of it, so a key cut off after those letters is
  // found as well.
  EXPECT_EQ(
      testing::home_rows(home_.path(), "SELECT count(*) FROM audit_events "
                                       "WHERE detail_json LIKE '%sk-text%'"),
      "0\n");
}

TEST_F(ErrorStatusInvoke, ConnectionTestsAnsweredByAnErrorPageNameTheStatus) {
  save_settings();
  home_.invoke(
      "save_ai_provider_profile",
      R"({"input":{"id":"relay","displayName":"中转","protocol":"openai_compatible","baseUrl":")" +
          server_.base_url() +
          R"(","description":"","providerKind":"relay","enabled":true}})");
  // The model centre keeps a key per provider profile, apart from the one in save_settings, so the
  // same key is stored a second time here.
  home_.invoke(
      "save_ai_provider_key",
      R"({"input":{"providerProfileId":"relay","apiKey":"sk-text-key","clear":false}})");
  for (const ErrorPage &page : error_pages()) {
    SCOPED_TRACE(page.name);
    server_.enqueue("POST", "/chat/completions", page.answer);
    // A failed connection test is still a successful command: the failure arrives in the message
    // of its JSON answer. The empty arguments make it use the saved settings.
    const json::Value settings_test = home_.invoke("test_ai_provider", "{}");
    EXPECT_EQ(settings_test.find("message")->string_if(),
              "兼容接口响应不是有效 JSON: " + page.cause);
    // The operation is part of the query so that only rows of the settings test are considered.
    EXPECT_EQ(newest("SELECT error_kind FROM ai_model_call_records WHERE "
                     "operation = 'customer_provider_connection_test'"),
              page.kind);

    // The settings test has used up the first answer, so the same page is queued again for the
    // model centre.
    server_.enqueue("POST", "/chat/completions", page.answer);
    const json::Value centre_test = home_.invoke(
        "test_ai_provider_connection",
        R"({"providerProfileId":"relay","modelId":"relay-model"})");
    EXPECT_EQ(centre_test.find("message")->string_if(),
              "兼容接口响应不是有效 JSON: " + page.cause);
    // The message is the same on both roads, but the kind is the centre's own: for the empty 502
    // body the record above says provider_error and this says http_5xx.
    EXPECT_EQ(centre_test.find("errorKind")->string_if(), page.centre);
  }
}

} // namespace
} // namespace lumora::ai_gateway
