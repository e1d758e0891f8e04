/*
 * Checks how a JSON POST to the cloud service ends: as a parsed document or as one error with its
 * kind, HTTP status and retry flag. The tests go through post(), which sends to a fake server or a
 * refusing port and returns the outcome together with the waits asked for between attempts. Those
 * waits show the retry rule: up to four tries, with 1, 2 and 4 seconds between them, for server
 * errors, dropped or refused connections and time-outs. The last two tests need no server and
 * check the error wording and the lookup of strings by JSON pointer.
 */
#include "cloud_client/cloud_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cloud_home.h"
#include "common/json/text_reader.h"
#include "common/service_config.h"
#include "fakes/fake_openai_server.h"
#include "fakes/refusing_port.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using cloud_client::CloudErrorKind;
using testing::FakeAnswer;
using testing::FakeOpenAiServer;

// Only for literals known to be valid JSON, because the result is unwrapped without a check.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

struct Posted {
  cloud_client::CloudAnswer answer;
  // The waits asked for between attempts, in order; an empty list means the first attempt settled
  // the call.
  std::vector<std::chrono::milliseconds> pauses;
};

// Each call builds its own client, so no connection is carried from one post to the next. A token
// left out stays nullopt, which is not the same input as a blank one.
Posted post(const std::string& address, const json::Value& body, std::optional<std::string> token = std::nullopt) {
  testing::RecordedPauses pauses;
  auto client = cloud_client::build_cloud_http_client();
  EXPECT_TRUE(client);
  auto answer = cloud_client::post_cloud_json(*client, address, body,
                                              {.access_token = std::move(token), .pause = pauses.pause()});
  return {std::move(answer), pauses.waits()};
}

TEST(CloudTransportTest, AnswersBecomeDocumentsOrOneFailureWithTheRightRetries) {
  struct Case {
    const char* name;
    // A single entry therefore answers every attempt: one 503 is enough for a case of four tries.
    std::vector<FakeAnswer> answers;  // the last one stands
    // Each case sets either this or the error. The check loop branches on this member and reads
    // the error unchecked when it is empty.
    std::optional<std::string> document;
    std::optional<cloud_client::CloudError> error;
    // Must lie between 1 and 4, since the expected waits are cut to attempts - 1: zero would wrap
    // round, and more than 4 would add waits of 0 ms.
    std::size_t attempts;
  };
  // A 429 gets one try, unlike the 5xx rows. For the message, a string counts even when empty, so
  // "" beats the later "m", while the number 7 is passed over and "m" is taken.
  const Case cases[] = {
      {"empty 200", {FakeAnswer::text(200, "", "application/json")}, "{}", std::nullopt, 1},
      {"plain text 200", {FakeAnswer::text(200, "ok", "text/plain")}, "{}", std::nullopt, 1},
      {"a web page 200 is nobody's answer",
       {FakeAnswer::text(200, "<html>请先登录</html>", "Text/HTML; charset=utf-8")},
       std::nullopt,
       cloud_client::CloudError{"Backend 地址返回的是网页，不是云端服务的应答", CloudErrorKind::kNetwork, 200, false},
       1},
      {"JSON served as html 200", {FakeAnswer::text(200, R"({"ok":1})")}, R"({"ok":1})", std::nullopt, 1},
      {"json 201", {FakeAnswer::json(201, R"({"id":7})")}, R"({"id":7})", std::nullopt, 1},
      {"404 with a message",
       {FakeAnswer::json(404, R"({"message":"x"})")},
       std::nullopt,
       cloud_client::CloudError{"x", CloudErrorKind::kClientError, 404, false},
       1},
      {"400 without a message",
       {FakeAnswer::text(400, "")},
       std::nullopt,
       cloud_client::CloudError{"Backend 返回 HTTP 400 Bad Request", CloudErrorKind::kClientError, 400, false},
       1},
      {"401", {FakeAnswer::json(401, "{}")}, std::nullopt,
       cloud_client::CloudError{"Backend 返回 HTTP 401 Unauthorized", CloudErrorKind::kUnauthorized, 401, false}, 1},
      {"403", {FakeAnswer::error(403, "no")}, std::nullopt,
       cloud_client::CloudError{"no", CloudErrorKind::kForbidden, 403, false}, 1},
      {"429", {FakeAnswer::json(429, R"({"error":"slow down"})")}, std::nullopt,
       cloud_client::CloudError{"slow down", CloudErrorKind::kRateLimited, 429, false}, 1},
      {"3xx without a place to go", {FakeAnswer::json(300, "{}")}, std::nullopt,
       cloud_client::CloudError{"Backend 返回 HTTP 300 Multiple Choices", CloudErrorKind::kNetwork, 300, false}, 1},
      {"503 every time",
       {FakeAnswer::text(503, "<html>down</html>")},
       std::nullopt,
       cloud_client::CloudError{"Backend 返回 HTTP 503 Service Unavailable", CloudErrorKind::kServerError, 503, true},
       4},
      {"599 has no phrase", {FakeAnswer::json(599, "{}")}, std::nullopt,
       cloud_client::CloudError{"Backend 返回 HTTP 599 <unknown status code>", CloudErrorKind::kServerError, 599,
                                true},
       4},
      {"503 then 200", {FakeAnswer::json(503, "{}"), FakeAnswer::json(200, R"({"ok":true})")}, R"({"ok":true})",
       std::nullopt, 2},
      {"a dropped connection then 200", {FakeAnswer::dropped(), FakeAnswer::json(200, "{}")}, "{}", std::nullopt, 2},
      {"message members in order",
       {FakeAnswer::json(400, R"({"error":{"message":7},"message":"m"})")}, std::nullopt,
       cloud_client::CloudError{"m", CloudErrorKind::kClientError, 400, false}, 1},
      {"an empty message counts", {FakeAnswer::json(422, R"({"error":{"message":""},"message":"m"})")}, std::nullopt,
       cloud_client::CloudError{"", CloudErrorKind::kClientError, 422, false}, 1},
  };
  // The members stand as b, a here but are expected on the wire as a, b, so the check also fixes
  // the order in which the body is written.
  const json::Value body = parsed(R"({"b":"二","a":1})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case starts the request count at zero and leaves no queued answer
    // behind from the case before.
    FakeOpenAiServer server;
    // Queues all but the last answer. For {503, 200} only the 503 is queued, and the 200 stands
    // for the second attempt.
    for (std::size_t i = 0; i + 1 < c.answers.size(); ++i) server.enqueue("POST", "/usage/report", c.answers[i]);
    server.on("POST", "/usage/report", c.answers.back());

    Posted posted = post(server.url("/api/usage/report"), body);

    ASSERT_EQ(server.request_count(), c.attempts);
    // A retry must repeat the whole body, so every attempt is compared and not just the last.
    for (const auto& request : server.requests()) EXPECT_EQ(request.body, R"({"a":1,"b":"二"})");
    if (c.document) {
      ASSERT_TRUE(posted.answer) << cloud_client::cloud_error_text(posted.answer.error());
      EXPECT_EQ(*posted.answer, parsed(*c.document));
    } else {
      ASSERT_FALSE(posted.answer);
      EXPECT_EQ(posted.answer.error(), *c.error);
    }
    // Four attempts keep all three waits, two keep only 1000 ms, and one keeps none.
    std::vector<std::chrono::milliseconds> waits = {1000ms, 2000ms, 4000ms};
    waits.resize(c.attempts - 1);
    EXPECT_EQ(posted.pauses, waits);
  }
}

TEST(CloudTransportTest, AnErrorBodyThatEchoesTheAccessTokenKeepsItOutOfTheMessage) {
  FakeOpenAiServer server;
  // The raw string needs its own delimiter because the body contains a parenthesis followed by a
  // quote, which would end a plain one.
  server.on("POST", "/usage/report",
            FakeAnswer::json(401, R"j({"message":"token tok-PROBE-0042 refused (header: Bearer tok-PROBE-0042)"})j"));

  // The spaces around the token matter: the second echo has no space after it, so a search for the
  // untrimmed text would miss it.
  Posted posted = post(server.url("/api/usage/report"), json::Value::object({}), " tok-PROBE-0042 ");

  ASSERT_FALSE(posted.answer);
  EXPECT_EQ(posted.answer.error().kind, CloudErrorKind::kUnauthorized);
  EXPECT_EQ(posted.answer.error().message.find("tok-PROBE-0042"), std::string::npos) << posted.answer.error().message;
  // The compared text stops before the second echo, so only the first replacement's wording is
  // fixed; the check above covers both places.
  EXPECT_TRUE(posted.answer.error().message.starts_with("token [已隐藏] refused (header: "))
      << posted.answer.error().message;
}

TEST(CloudTransportTest, ARefusedConnectionIsTriedFourTimesAndReadsAsNetwork) {
  testing::RefusingPort port;
  Posted posted = post(port.base_url("") + "/client/report-error", json::Value::object({}));

  ASSERT_FALSE(posted.answer);
  const auto& error = posted.answer.error();
  EXPECT_EQ(error.kind, CloudErrorKind::kNetwork);
  // No HTTP answer ever came, so there is no status to report.
  EXPECT_FALSE(error.status);
  EXPECT_TRUE(error.retryable);
  EXPECT_FALSE(error.message.empty());
  EXPECT_EQ(posted.pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms}));
  // The message text itself is left open, so the expected line is built from it.
  EXPECT_EQ(cloud_client::cloud_error_text(error), "云端请求失败（network）：" + error.message);
}

TEST(CloudTransportTest, AnAnswerPastTheTimeLimitReadsAsATimeoutAndIsTriedAgain) {
  // Declared before the override built from it, so it is destroyed after it.
  const ServiceConfig short_limit(json::Value::object({{"cloud.request_timeout_ms", 200}}));
  ScopedServiceConfigOverride config(short_limit);
  FakeOpenAiServer server;
  // Ten times the limit, so the first attempt must time out; the retry then meets the prompt
  // answer set below.
  server.enqueue("POST", "/usage/report", FakeAnswer::json(200, "{}").delayed(2s));
  server.on("POST", "/usage/report", FakeAnswer::json(200, R"({"late":false})"));

  Posted posted = post(server.url("/usage/report"), json::Value::object({}));
  ASSERT_TRUE(posted.answer);
  EXPECT_EQ(*posted.answer, parsed(R"({"late":false})"));
  // The single wait shows that the good answer came from a second attempt.
  EXPECT_EQ(posted.pauses, std::vector<std::chrono::milliseconds>{1000ms});

  // Now every attempt is slow, so all four time out and three waits are recorded.
  server.on("POST", "/usage/report", FakeAnswer::json(200, "{}").delayed(2s));
  posted = post(server.url("/usage/report"), json::Value::object({}));
  ASSERT_FALSE(posted.answer);
  EXPECT_EQ(posted.answer.error().kind, CloudErrorKind::kTimeout) << posted.answer.error().message;
  EXPECT_TRUE(posted.answer.error().retryable);
  EXPECT_FALSE(posted.answer.error().status);
  EXPECT_EQ(posted.pauses.size(), 3u);
}

TEST(CloudTransportTest, CallsCarryTheContentTypeTheUserAgentAndTheTokenOnlyWhenOneIsSaved) {
  FakeOpenAiServer server;
  server.on("POST", "/client/image-service", FakeAnswer::json(200, "{}"));

  ASSERT_TRUE(post(server.url("/client/image-service"), json::Value::object({}), "tok-123").answer);
  // A token of spaces counts as none; otherwise an Authorization header with no token in it would
  // go out.
  ASSERT_TRUE(post(server.url("/client/image-service"), json::Value::object({}), "   ").answer);
  ASSERT_TRUE(post(server.url("/client/image-service"), json::Value::object({})).answer);

  const auto requests = server.requests();
  // Stops the test before the indexing below; the requests are matched to the three calls by their
  // order.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-123");
  EXPECT_FALSE(requests[1].has_header("Authorization"));
  EXPECT_FALSE(requests[2].has_header("Authorization"));
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "Ovren-Kestrelon/0.3.242");
    EXPECT_EQ(request.body, "{}");
  }
}

// With a status the brackets hold the HTTP code and the kind; without one, the kind alone.
TEST(CloudTransportTest, ErrorTextsHaveTheirTwoForms) {
  EXPECT_EQ(cloud_client::cloud_error_text({"x", CloudErrorKind::kClientError, 404, false}),
            "云端请求失败（HTTP 404，client_error）：x");
  EXPECT_EQ(cloud_client::cloud_error_text({"Timeout was reached", CloudErrorKind::kTimeout, std::nullopt, true}),
            "云端请求失败（timeout）：Timeout was reached");
}

TEST(CloudTransportTest, PointersFindTheFirstStringTheyLeadTo) {
  const json::Value document =
      parsed(R"({"a":{"b/c":"slash","m~n":"tilde","n":5},"list":["zero","one"],"empty":"","data":{"x":null}})");
  using cloud_client::json_pointer_text;
  // In a JSON pointer ~1 stands for a slash and ~0 for a tilde, so these reach the members "b/c"
  // and "m~n".
  EXPECT_EQ(json_pointer_text(document, {"/a/b~1c"}), "slash");
  EXPECT_EQ(json_pointer_text(document, {"/a/m~0n"}), "tilde");
  // An array index may not have a leading zero, so "/list/01" leads nowhere and the next pointer
  // is tried.
  EXPECT_EQ(json_pointer_text(document, {"/list/01", "/list/1"}), "one");
  // The number, the null and the object are passed over, but the empty string is a string and ends
  // the search before "/list/0".
  EXPECT_EQ(json_pointer_text(document, {"/a/n", "/data/x", "/a", "/empty", "/list/0"}), "");
  // A missing member, an index past the end and a step into a number all count as not found,
  // without an error.
  EXPECT_EQ(json_pointer_text(document, {"/missing", "/list/2", "/a/n/deeper"}), std::nullopt);
}

}  // namespace
}  // namespace lumora
