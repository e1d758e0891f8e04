/*
 * Checks how a single error or usage report is built, sent and, if need be, put aside. A report
 * takes its customer and address from the configured home, has its text masked, and is posted to a
 * fake cloud service whose received body is compared. If the service is down, the report lands in
 * the offline queue and a later flush delivers it; if the service refuses it, the caller gets an
 * error and nothing is queued. The masking and the arithmetic for usage totals are also tested
 * directly, without a service.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ai_model_center/model_keys.h"
#include "cloud_client/error_reports.h"
#include "cloud_client/report_queue.h"
#include "cloud_client/secret_masking.h"
#include "cloud_client/usage_reports.h"
#include "cloud_home.h"
#include "common/clock.h"
#include "common/json/json.h"
#include "common/json/text_reader.h"
#include "common/time_text.h"
#include "fakes/fake_cloud_server.h"
#include "fakes/refusing_port.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using cloud_client::kHiddenCredentialMark;
using cloud_client::kHiddenKeyMark;
using testing::FakeAnswer;

// Held as strings so that the expected texts below can be joined with +.
const std::string kKey(kHiddenKeyMark);
const std::string kCred(kHiddenCredentialMark);

// The masking works by form and by value: it finds things that look like keys or credentials, and
// also the exact keys it is handed.
TEST(SecretMaskingTest, KeysTokensAndCredentialLinesAreHidden) {
  // The second value is too short to be searched for: hiding such a short piece of text would
  // damage ordinary words.
  const std::vector<std::string> held = {"held-media-key-0001", "tiny"};
  struct Case {
    std::string text;
    std::string masked;
  };
  // The sk- form is matched anywhere, even inside "task-xyz" and with nothing after it. Cookie and
  // authorization hide the rest of their line but keep the line break. For named values the name
  // stays and the value ends at a separator such as & or a comma; "key=" with no value is left
  // alone, as is app=7.
  const Case cases[] = {
      {"bad key sk-abc_DEF-123 rest", "bad key " + kKey + " rest"},
      {"ends with sk-", "ends with " + kKey},
      {"task-xyz and desk-top", "ta" + kKey + " and de" + kKey},
      {"line one\nCookie: a=1; b=2\nline three", "line one\n" + kCred + "\nline three"},
      {"x\r\nSET-COOKIE: sid=9\r\ny", "x\r\nSET-" + kCred + "\r\ny"},
      {"headers: authorization: Basic dXNlcjpw", "headers: " + kCred},
      {"sent Bearer eyJhbGciOi.x-y_z then", "sent Bearer " + kCred + " then"},
      {"BEARER  tok123,more", "BEARER  " + kCred + ",more"},
      {"GET /v1?api_key=abc123&x=1&token=t0k", "GET /v1?api_key=" + kCred + "&x=1&token=" + kCred},
      {"POST /open?app=7&sign=9f3a&pwd=p1", "POST /open?app=7&sign=" + kCred + "&pwd=" + kCred},
      {R"({"accessToken": "tk-9", "name":"n"})", R"({"accessToken": ")" + kCred + R"(", "name":"n"})"},
      {"APP_SECRET=s3cr3t password: hunter2", "APP_SECRET=" + kCred + " password: " + kCred},
      {"the held key held-media-key-0001!", "the held key [已隐藏]!"},
      {"tiny is too short to search", "tiny is too short to search"},
      {"key=", "key="},
      {"sk-PLAIN in Cookie line\nfine", kKey + " in " + kCred + "\nfine"},
      {"no secrets here: 价格 12 元", "no secrets here: 价格 12 元"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cloud_client::mask_secrets_in_text(c.text, held), c.masked) << c.text;
  }
}

// Each test starts with a saved media key, so the reports have a held secret to hide, and with a
// still clock, so that whole bodies can be compared as text.
class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(command::save_media_api_key(home_.state(), "held-media-secret-77")); }

  // Passes the recorded pauses along, so the waits between tries can be compared.
  Result<cloud_client::CloudReportResult> report_error(cloud_client::CloudClientErrorInput input) {
    return cloud_client::cloud_client_report_error(home_.state(), input, pauses_.pause());
  }
  Result<cloud_client::CloudReportResult> report_usage(cloud_client::CloudClientUsageInput input) {
    return cloud_client::cloud_client_report_usage(home_.state(), input, pauses_.pause());
  }
  std::vector<cloud_client::CloudQueueEntry> queue() { return cloud_client::read_cloud_queue(home_.state()).value(); }

  // The provider is padded with spaces to show that it is trimmed. Without a record id the report
  // gets a generated key, and the tokens add up to 150.
  static cloud_client::CloudClientUsageInput usage(std::optional<std::string> record_id = std::nullopt) {
    cloud_client::CloudClientUsageInput input;
    input.provider = " deepseek ";
    input.model = "deepseek-chat";
    input.feature = "customer_service";
    input.prompt_tokens = 120;
    input.completion_tokens = 30;
    input.usage_record_id = std::move(record_id);
    return input;
  }

  testing::CloudHome home_;
  testing::RecordedPauses pauses_;
  FixedClock clock_{parse_rfc3339("2026-12-18T08:00:00.678Z").value()};
  ScopedClockOverride clock_override_{clock_};
};

// The message is cut to 2000 characters first: 1995 letters, a space and "sk-0" fill it exactly.
// The masking then still recognises the stump of the key and hides it, and the cookie, lying
// beyond the cut, leaves no mark.
TEST_F(ReportsTest, AnErrorReportPostsItsEightMembersWithTheMessageCutThenMasked) {
  testing::FakeCloudServer cloud;
  auto identity = home_.configure(cloud.base_url(), "cust-1", "tok-error-4242");
  cloud.require_token("tok-error-4242");
  home_.set_customer_id("cus-7");
  // 1990 letters, then a key that starts inside the first 2000 characters
  // and a cookie that starts after them.
  const std::string message = std::string(1995, 'a') + " sk-0123456789 Cookie: x=1";

  // Module and code are padded to show the trimming. The two empty options are the time and the
  // client version, which are filled in from the clock and the program.
  auto result = report_error({"  listing ", " E42 ", message, std::nullopt, std::nullopt});

  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->accepted);
  EXPECT_FALSE(result->queued);
  EXPECT_EQ(result->message, "异常已上报");
  EXPECT_TRUE(result->idempotency_key.starts_with("error:" + identity.client_id + ":"));
  // The key is the word error, the client id and 36 generated characters, so two reports from one
  // client stay apart.
  EXPECT_EQ(result->idempotency_key.size(), std::string("error:" + identity.client_id + ":").size() + 36);
  ASSERT_EQ(cloud.attempts("/client/report-error"), 1u);
  // The whole body is compared as text, which fixes the member names, their sorted order and the
  // absence of any further member.
  EXPECT_EQ(cloud.requests("/client/report-error").front().body,
            R"({"clientId":")" + identity.client_id + R"(","clientVersion":"0.3.242","customerCode":"cust-1",)"
            R"("customerId":"cus-7","errorCode":"E42","message":")" + std::string(1995, 'a') + " " + kKey +
                R"(","module":"listing","timestamp":"2026-12-18T08:00:00.678+00:00"})");
  EXPECT_TRUE(queue().empty());

  // The caller's own time and version go out as given; held keys are hidden.
  auto second = report_error({"m", "E", "key held-media-secret-77 leaked", "not a date", ""});
  ASSERT_TRUE(second) << second.error();
  const json::Value body = cloud.bodies("/client/report-error").back();
  EXPECT_EQ(*body.find("timestamp"), json::Value("not a date"));
  EXPECT_EQ(*body.find("clientVersion"), json::Value(""));
  EXPECT_EQ(*body.find("message"), json::Value("key [已隐藏] leaked"));
  EXPECT_NE(second->idempotency_key, result->idempotency_key);
}

// A failure text may quote any key the seller saved, the model centre's
// keys of each provider and model included, whatever their form.
TEST_F(ReportsTest, EveryKeyTheHomeHoldsIsHiddenBeforeTheReportLeaves) {
  testing::FakeCloudServer cloud;
  home_.configure(cloud.base_url(), "cust-1", "tok-error-4242");
  cloud.require_token("tok-error-4242");
  ASSERT_TRUE(ai_model_center::update_model_keys(home_.state(), [](ai_model_center::ModelKeyContainer& keys) -> Status {
    keys[ai_model_center::provider_key_entry("deepseek")] = "zpb7Ck4Fo3Cs1Tz7Fx1Jq";
    keys[ai_model_center::model_key_entry("vision-1")] = "a1b2c3d4e5.F6g7H8i9";
    return {};
  }));
  // The four come from different places: the media key from SetUp, a provider key and a model key
  // from the model centre, and the token from the cloud configuration. None starts with sk-, so
  // they must be found by their value. The text around them has to survive.
  for (const char* held : {"held-media-secret-77", "zpb7Ck4Fo3Cs1Tz7Fx1Jq", "a1b2c3d4e5.F6g7H8i9", "tok-error-4242"}) {
    SCOPED_TRACE(held);
    auto result = report_error({"ai", "E401", std::string("provider refused api key ") + held + " (401)", std::nullopt,
                                std::nullopt});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(cloud.bodies("/client/report-error").back().find("message")->as_string(),
              "provider refused api key [已隐藏] (401)");
  }
}

// Follows reports through an outage: sent in vain, queued behind three older entries, and
// delivered by a flush after the service returns.
TEST_F(ReportsTest, ReportsWaitInTheQueueWhileTheServiceIsDownAndGoOutWhenItIsBack) {
  testing::FakeCloudServer cloud;
  home_.configure(cloud.base_url());
  cloud.on("/client/report-error", FakeAnswer::json(503, "{}"));
  cloud.on("/usage/report", FakeAnswer::json(503, "{}"));
  ASSERT_TRUE(cloud_client::write_cloud_queue(
      home_.state(), {cloud_client::new_cloud_queue_entry("usage", "q1", json::Value::object({{"idempotencyKey", "q1"}})),
                      cloud_client::new_cloud_queue_entry("usage", "q2", json::Value::object({{"idempotencyKey", "q2"}})),
                      cloud_client::new_cloud_queue_entry("usage", "q3", json::Value::object({{"idempotencyKey", "q3"}}))}));

  auto error = report_error({"m", "E", "down", std::nullopt, std::nullopt});
  ASSERT_TRUE(error) << error.error();
  EXPECT_EQ(error->message, "云端暂不可用，已进入离线队列（4 条）");
  EXPECT_TRUE(error->queued);
  EXPECT_FALSE(error->accepted);
  // One try and three retries, with the waits doubling from 1 to 4 seconds, before the report is
  // queued as the fourth entry.
  EXPECT_EQ(cloud.attempts("/client/report-error"), 4u);
  EXPECT_EQ(pauses_.waits(), (std::vector<std::chrono::milliseconds>{1s, 2s, 4s}));

  auto first = report_usage(usage("rec-1"));
  // The same record id gives the same key, so the second report finds itself queued already: it
  // adds nothing, and both messages count 5 entries.
  auto again = report_usage(usage("rec-1"));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->message, "云端暂不可用，AI 用量已缓存（5 条）");
  EXPECT_EQ(again->message, "云端暂不可用，AI 用量已缓存（5 条）");
  auto queued = queue();
  ASSERT_EQ(queued.size(), 5u);
  EXPECT_EQ(queued[3].kind, "error");
  EXPECT_EQ(queued[3].idempotency_key, error->idempotency_key);
  EXPECT_EQ(queued[4].kind, "usage");
  EXPECT_EQ(queued[4].idempotency_key, "rec-1");
  EXPECT_EQ(cloud_client::cloud_client_status(home_.state())->connection_state, "offline");

  // Clears the failing answers and the recorded requests, so the counts below cover the flush
  // alone.
  cloud.reset();
  ASSERT_TRUE(cloud_client::cloud_client_flush_queue(home_.state(), pauses_.pause()));
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(cloud.attempts("/client/report-error"), 1u);
  EXPECT_EQ(cloud.usage_keys(), (std::vector<std::string>{"q1", "q2", "q3", "rec-1"}));
  // The flush sends the payload as it was stored. The queue was read into a copy earlier, which is
  // why it can still be compared after the queue is emptied.
  EXPECT_EQ(cloud.bodies("/client/report-error").front(), queued[3].payload);
  EXPECT_EQ(cloud_client::cloud_client_status(home_.state())->connection_state, "connected");
}

// Queueing is for a service that cannot be reached or fails. A missing configuration or a refusal
// is returned to the caller as an error instead.
TEST_F(ReportsTest, RefusalsAndAMissingConfigurationQueueNothing) {
  EXPECT_EQ(report_error({"m", "E", "x", std::nullopt, std::nullopt}).error(), cloud_client::kCloudNotConfigured);
  EXPECT_EQ(report_usage(usage()).error(), cloud_client::kCloudNotConfigured);

  testing::FakeCloudServer cloud;
  home_.configure(cloud.base_url());
  struct Case {
    FakeAnswer answer;
    std::string text;
  };
  // The text after the colon comes from the answer's message, or from the message inside its error
  // object; an empty object falls back to a sentence made from the status.
  const Case cases[] = {
      {FakeAnswer::json(401, "{}"), "云端请求失败（HTTP 401，unauthorized）：Backend 返回 HTTP 401 Unauthorized"},
      {FakeAnswer::json(429, R"({"message":"slow"})"), "云端请求失败（HTTP 429，rate_limited）：slow"},
      {FakeAnswer::json(422, R"({"error":{"message":"bad field"}})"), "云端请求失败（HTTP 422，client_error）：bad field"},
  };
  for (const Case& c : cases) {
    cloud.reset();
    cloud.on("/client/report-error", c.answer);
    cloud.on("/usage/report", c.answer);
    EXPECT_EQ(report_error({"m", "E", "x", std::nullopt, std::nullopt}).error(), c.text);
    EXPECT_EQ(report_usage(usage()).error(), c.text);
    // One request for each of the two reports: a refusal is not retried, not even a 429.
    EXPECT_EQ(cloud.http().request_count(), 2u);
  }
  // Covers the unconfigured calls at the top as well, since they used the same home.
  EXPECT_FALSE(std::filesystem::exists(cloud_client::cloud_queue_path(home_.paths())));
}

TEST_F(ReportsTest, AUsageReportPostsItsFifteenMembers) {
  testing::FakeCloudServer cloud;
  auto identity = home_.configure(cloud.base_url());
  // A 204 with an empty body must count as accepted, although there is no JSON to read.
  cloud.on("/usage/report", FakeAnswer::text(204, "", "application/json"));

  // The record id keeps its spaces, both as the key and in the body, whereas the provider is
  // trimmed. A changed id would no longer match the one the caller knows.
  auto input = usage("  rec 9  ");
  input.cost = 0.25;
  auto result = report_usage(input);

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message, "AI 用量已上报");
  EXPECT_EQ(result->idempotency_key, "  rec 9  ");
  EXPECT_EQ(cloud.requests("/usage/report").front().body,
            R"({"clientId":")" + identity.client_id + R"(","completionTokens":30,"cost":0.25,"customerCode":"cust-1",)"
            R"("customerId":null,"errorReason":null,"feature":"customer_service","idempotencyKey":"  rec 9  ",)"
            R"("model":"deepseek-chat","promptTokens":120,"provider":"deepseek","status":"success",)"
            R"("timestamp":"2026-12-18T08:00:00.678+00:00","totalTokens":150,"usageRecordId":"  rec 9  "})");
}

// Takes the usage rules one by one: totals, generated keys, negative costs, and values that pass
// through unchanged.
TEST_F(ReportsTest, UsageKeysTotalsCostsAndOutcomesFollowTheirRules) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The sum 150 is used when no total is given, and a given total of 200 wins over it. A sum too
  // large for 64 bits stops at the maximum and does not wrap around; kMax - 1 plus 1 just reaches
  // it.
  EXPECT_EQ(cloud_client::usage_total_tokens(120, 30, 0), 150u);
  EXPECT_EQ(cloud_client::usage_total_tokens(120, 30, 200), 200u);
  EXPECT_EQ(cloud_client::usage_total_tokens(kMax, kMax, 0), kMax);
  EXPECT_EQ(cloud_client::usage_total_tokens(kMax - 1, 1, 0), kMax);

  // A missing, an empty and a blank record id are treated alike: each gets "usage:" and 36
  // generated characters.
  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("   ")}) {
    const std::string key = cloud_client::usage_idempotency_key(blank);
    EXPECT_TRUE(key.starts_with("usage:")) << key;
    EXPECT_EQ(key.size(), 6u + 36u);
  }

  testing::FakeCloudServer cloud;
  home_.configure(cloud.base_url());
  auto input = usage();
  input.cost = -3;
  input.status = "failed";
  input.error_reason = " timeout ";
  input.timestamp = "2026-01-01T00:00:00Z";
  input.prompt_tokens = kMax;
  input.completion_tokens = kMax;
  ASSERT_TRUE(report_usage(input));
  const json::Value body = cloud.bodies("/usage/report").front();
  EXPECT_EQ(body.size(), 15u);
  // Looked up in the raw text because the form matters: the cost of -3 becomes 0.0, written with
  // its decimal point.
  EXPECT_EQ(cloud.requests("/usage/report").front().body.find(R"("cost":0.0,)") != std::string::npos, true);
  EXPECT_EQ(*body.find("status"), json::Value("failed"));
  // The reason keeps its spaces, unlike the provider, and the caller's time keeps its Z ending.
  EXPECT_EQ(*body.find("errorReason"), json::Value(" timeout "));
  EXPECT_EQ(*body.find("timestamp"), json::Value("2026-01-01T00:00:00Z"));
  EXPECT_EQ(*body.find("totalTokens"), json::Value(kMax));
  // Without a record id the generated key fills both members, so they must be equal.
  EXPECT_EQ(*body.find("usageRecordId"), *body.find("idempotencyKey"));
}

}  // namespace
}  // namespace lumora
