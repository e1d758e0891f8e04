// The cloud client's commands as the command layer serves them, in a
// process of their own (lumora-invoke).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "cloud_home.h"
#include "common/json/json.h"
#include "common/json/text_reader.h"
#include "fakes/fake_cloud_server.h"
#include "support/cloud_retry_pauses.h"
#include "support/run_process.h"
#include "support/shared_service_pins.h"

namespace lumora {
namespace {

class CloudCommandsTest : public ::testing::Test {
 protected:
  testing::ProcessResult run(std::string_view command, std::string_view arguments = "{}") {
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.home().string(), std::string(command), std::string(arguments)});
  }

  // The same, with the client's retry pauses off, so a service that keeps
  // failing answers at once.
  testing::ProcessResult run_without_retry_pauses(std::string_view command, std::string_view arguments = "{}") {
    const std::filesystem::path overrides = home_.home() / "overrides.json";
    testing::write_text_file(overrides, json::to_text(testing::without_cloud_retry_pauses()));
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.home().string(), std::string(command), std::string(arguments)},
        {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  }

  json::Value invoke(std::string_view command, std::string_view arguments = "{}") {
    auto result = run(command, arguments);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
    auto answer = json::parse(result.out);
    EXPECT_TRUE(answer) << result.out;
    return answer ? *answer : json::Value();
  }

  testing::CloudHome home_;
};

TEST_F(CloudCommandsTest, ConfigureAndStatusAnswerTheStatusView) {
  auto fresh = run("cloud_client_status");
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(fresh.out.substr(0, fresh.out.find_last_not_of('\n') + 1),
            R"({"configured":false,"connectionState":"not_configured","backendUrl":null,"clientId":null,)"
            R"("customerCode":null,"customerId":null,"lastError":null,"queuedCount":0})");

  testing::FakeCloudServer cloud;
  const json::Value configured = invoke(
      "cloud_client_configure",
      R"({"input":[")" + cloud.base_url() + R"(/", " shop-9 ", "tok-invoke-5150"]})");
  EXPECT_EQ(*configured.find("configured"), json::Value(true));
  EXPECT_EQ(*configured.find("connectionState"), json::Value("offline"));
  EXPECT_EQ(*configured.find("backendUrl"), json::Value(cloud.base_url()));
  EXPECT_EQ(*configured.find("customerCode"), json::Value("shop-9"));
  const json::Value client_id = *configured.find("clientId");

  // The flush with an empty queue talks to nobody; a report records the
  // contact, which the status then shows.
  cloud.require_token("tok-invoke-5150");
  EXPECT_EQ(*invoke("cloud_client_flush_queue").find("connectionState"), json::Value("offline"));
  const json::Value reported =
      invoke("cloud_client_report_usage",
             R"({"input":{"provider":"p","model":"m","feature":"f","promptTokens":1,"usageRecordId":"r1"}})");
  EXPECT_EQ(*reported.find("accepted"), json::Value(true));
  EXPECT_EQ(cloud.usage_keys(), std::vector<std::string>{"r1"});
  const json::Value status = invoke("cloud_client_status");
  EXPECT_EQ(*status.find("connectionState"), json::Value("connected"));
  EXPECT_EQ(*status.find("clientId"), client_id);

  // Both forms of the input, the array with two places or three.
  invoke("cloud_client_configure", R"({"input":{"backendUrl":")" + cloud.base_url() + R"(","customerCode":"x"}})");
  const json::Value again = invoke("cloud_client_configure", R"({"input":[")" + cloud.base_url() + R"(","x"]})");
  EXPECT_EQ(*again.find("clientId"), client_id);
  EXPECT_EQ(*again.find("connectionState"), json::Value("connected"));
}

// An error page that puts a whole document into its message: the seller
// sees its start, and neither the state file nor each status read carries
// the rest.
TEST_F(CloudCommandsTest, AServiceMessageOfAWholeDocumentIsCutBeforeItIsKept) {
  testing::FakeCloudServer cloud;
  cloud.on("/client/report-error", testing::FakeAnswer::json(401, R"({"message":")" + std::string(200000, 'x') + R"("})"));
  invoke("cloud_client_configure", R"({"input":[")" + cloud.base_url() + R"(","shop-9","tok-9"]})");

  const auto reported = run("cloud_client_report_error", R"({"input":{"module":"m","errorCode":"E","message":"x"}})");
  EXPECT_NE(reported.exit_code, 0);
  const std::string expected = "云端请求失败（HTTP 401，unauthorized）：" + std::string(500, 'x') + "…";
  EXPECT_EQ(reported.err.substr(0, reported.err.find_last_not_of('\n') + 1), expected);
  EXPECT_EQ(*invoke("cloud_client_status").find("lastError"), json::Value(expected));
  EXPECT_LT(std::filesystem::file_size(home_.paths().data_dir / "cloud-client" / "identity.json"), 4096u);
}

// A held key that straddles the 2000th character of an error text is still
// hidden: cut first, its letters before the cut would go out as they are.
TEST_F(CloudCommandsTest, AnErrorReportCutInsideAHeldKeyLeavesNoneOfItsLetters) {
  testing::FakeCloudServer cloud;
  cloud.require_token("tok-held-5150abcdef");
  invoke("cloud_client_configure",
         R"({"input":[")" + cloud.base_url() + R"(","shop-9","tok-held-5150abcdef"]})");
  const std::string message = std::string(1990, 'x') + "tok-held-5150abcdef then more";
  const json::Value reported = invoke(
      "cloud_client_report_error",
      json::to_text(json::Value::object(
          {{"input", json::Value::object({{"module", "m"}, {"errorCode", "E1"}, {"message", message}})}})));
  EXPECT_EQ(*reported.find("accepted"), json::Value(true));
  const auto bodies = cloud.bodies("/client/report-error");
  ASSERT_EQ(bodies.size(), 1u);
  const std::string sent = bodies[0].find("message")->as_string();
  EXPECT_EQ(sent.find("tok-h"), std::string::npos) << sent.substr(1980);
  EXPECT_TRUE(sent.starts_with(std::string(1990, 'x') + "[已隐藏]")) << sent.substr(1980);
}

// The token was given by one service: moving the configuration to another
// host without a token of its own sends that host nothing of it, while
// another path on the same service keeps it.
TEST_F(CloudCommandsTest, ATokenNeverGoesToAnotherServiceConfiguredWithoutOne) {
  testing::FakeCloudServer first;
  testing::FakeCloudServer other;
  const std::string usage = R"({"input":{"provider":"p","model":"m","feature":"f","promptTokens":1,"usageRecordId":"REC"}})";
  const auto report = [&](const std::string& record) {
    std::string arguments = usage;
    arguments.replace(arguments.find("REC"), 3, record);
    return invoke("cloud_client_report_usage", arguments);
  };
  invoke("cloud_client_configure", R"({"input":[")" + first.base_url() + R"(","shop-9","tok-first-7070"]})");
  invoke("cloud_client_configure", R"({"input":[")" + first.base_url() + R"(/","shop-9"]})");
  EXPECT_EQ(*report("r1").find("accepted"), json::Value(true));
  ASSERT_EQ(first.requests("/usage/report").size(), 1u);
  EXPECT_EQ(first.requests("/usage/report")[0].header("Authorization"), "Bearer tok-first-7070");

  const json::Value moved =
      invoke("cloud_client_configure", R"({"input":[")" + other.base_url() + R"(","shop-9"]})");
  EXPECT_EQ(*moved.find("backendUrl"), json::Value(other.base_url()));
  EXPECT_EQ(*report("r2").find("accepted"), json::Value(true));
  ASSERT_EQ(other.requests("/usage/report").size(), 1u);
  EXPECT_FALSE(other.requests("/usage/report")[0].has_header("Authorization"));
  EXPECT_FALSE(std::filesystem::exists(cloud_client::cloud_access_token_path(home_.paths())));

  // Its own token, once given, goes with its calls.
  invoke("cloud_client_configure", R"({"input":[")" + other.base_url() + R"(","shop-9","tok-other-8080"]})");
  EXPECT_EQ(*report("r3").find("accepted"), json::Value(true));
  EXPECT_EQ(other.requests("/usage/report").back().header("Authorization"), "Bearer tok-other-8080");
  EXPECT_EQ(first.requests("/usage/report").size(), 1u);
}

// Configured with address and code alone, as a seller does: the sync asks
// the service, and its status says what came back, a failure included.
TEST_F(CloudCommandsTest, ASyncWithoutATokenSaysWhatTheServiceAnswered) {
  testing::FakeCloudServer cloud;
  cloud.on("/client/image-service", testing::FakeAnswer::text(503, "", "text/plain"));
  auto sync = [&] {
    auto result = run_without_retry_pauses("cloud_client_sync");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto answer = json::parse(result.out);
    EXPECT_TRUE(answer) << result.out;
    return answer ? *answer : json::Value();
  };
  invoke("cloud_client_configure", R"({"input":[")" + cloud.base_url() + R"(","shop-9"]})");

  const json::Value failing = sync();
  EXPECT_EQ(cloud.attempts("/client/image-service"), 4u);
  EXPECT_EQ(*failing.find("connectionState"), json::Value("offline"));
  EXPECT_EQ(*failing.find("lastError"),
            json::Value("云端请求失败（HTTP 503，server_error）：Backend 返回 HTTP 503 Service Unavailable"));

  cloud.reset();
  const json::Value back = sync();
  EXPECT_EQ(cloud.attempts("/client/image-service"), 1u);
  EXPECT_EQ(*back.find("connectionState"), json::Value("connected"));
  EXPECT_EQ(*back.find("lastError"), json::Value());
}

// A network that answers every address with its login page: the report
// waiting in the queue is not taken for delivered, the status claims no
// contact, and the report goes once the service itself answers.
TEST_F(CloudCommandsTest, ALoginPageAnsweringInsteadOfTheServiceTakesNoReport) {
  testing::FakeCloudServer cloud;
  invoke("cloud_client_configure", R"({"input":[")" + cloud.base_url() + R"(","shop-9"]})");
  auto usage = [](std::string_view record) {
    return R"({"input":{"provider":"p","model":"m","feature":"f","promptTokens":1,"usageRecordId":")" +
           std::string(record) + R"("}})";
  };
  cloud.on("/usage/report", testing::FakeAnswer::json(503, "{}"));
  ASSERT_EQ(run_without_retry_pauses("cloud_client_report_usage", usage("r7")).exit_code, 0);

  const std::string page = "<!doctype html><html><body>请先登录上网</body></html>";
  cloud.on("/usage/report", testing::FakeAnswer::text(200, page));
  auto direct = run_without_retry_pauses("cloud_client_report_usage", usage("r8"));
  EXPECT_NE(direct.exit_code, 0) << direct.out;
  EXPECT_NE(direct.err.find("Backend 地址返回的是网页"), std::string::npos) << direct.err;
  auto flushed = run_without_retry_pauses("cloud_client_flush_queue", "{}");
  ASSERT_EQ(flushed.exit_code, 0) << flushed.err;
  const json::Value behind = json::parse(flushed.out).value_or(json::Value());
  EXPECT_EQ(*behind.find("queuedCount"), json::Value(1));
  EXPECT_EQ(*behind.find("connectionState"), json::Value("offline"));
  EXPECT_EQ(*behind.find("lastError"),
            json::Value("云端请求失败（HTTP 200，network）：Backend 地址返回的是网页，不是云端服务的应答"));

  cloud.reset();
  auto delivered = run_without_retry_pauses("cloud_client_flush_queue", "{}");
  ASSERT_EQ(delivered.exit_code, 0) << delivered.err;
  EXPECT_EQ(cloud.usage_keys(), std::vector<std::string>{"r7"});
  EXPECT_EQ(*invoke("cloud_client_status").find("connectionState"), json::Value("connected"));
}

// A failed model call's reason, as the usage report carries it, quoting the
// key the provider refused, the cloud's own token and a cookie: neither the
// offline queue nor the report sent later holds any of them.
TEST_F(CloudCommandsTest, AUsageReportsReasonLeavesWithoutTheKeysItQuotes) {
  testing::FakeCloudServer cloud;
  invoke("cloud_client_configure", R"({"input":[")" + cloud.base_url() + R"(","shop-9","tok-cloud-4242abcd"]})");
  const std::string reason =
      "401 Incorrect API key provided: sk-proj-ABCDEF1234567890; retry with tok-cloud-4242abcd\nCookie: SID=77";
  cloud.on("/usage/report", testing::FakeAnswer::json(503, "{}"));
  const auto queued = run_without_retry_pauses(
      "cloud_client_report_usage",
      json::to_text(json::Value::object({{"input", json::Value::object({{"provider", "p"},
                                                                          {"model", "m"},
                                                                          {"feature", "f"},
                                                                          {"status", "failed"},
                                                                          {"usageRecordId", "r-failed"},
                                                                          {"errorReason", reason}})}})));
  ASSERT_EQ(queued.exit_code, 0) << queued.err << queued.out;
  const std::string waiting = home_.queue_text();
  EXPECT_NE(waiting.find("r-failed"), std::string::npos);
  for (const std::string_view secret : {"ABCDEF1234567890", "tok-cloud-4242abcd", "SID=77"}) {
    EXPECT_EQ(waiting.find(secret), std::string::npos) << secret;
  }

  cloud.reset();
  ASSERT_EQ(run_without_retry_pauses("cloud_client_flush_queue", "{}").exit_code, 0);
  const auto bodies = cloud.bodies("/usage/report");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(*bodies[0].find("errorReason"),
            json::Value("401 Incorrect API key provided: [已隐藏密钥]; retry with [已隐藏]\n[已隐藏凭据]"));
}

// With the service down and 2000 reports waiting, a new report finds no
// room: the caller hears so instead of "queued", and the queue is as it
// was. A usage report whose record waits already still counts as queued.
TEST_F(CloudCommandsTest, AReportTheFullQueueCannotTakeIsAnErrorNotQueued) {
  testing::FakeCloudServer cloud;
  cloud.on("/client/report-error", testing::FakeAnswer::json(503, "{}"));
  cloud.on("/usage/report", testing::FakeAnswer::json(503, "{}"));
  invoke("cloud_client_configure", R"({"input":[")" + cloud.base_url() + R"(","shop-9"]})");
  std::string waiting;
  for (int i = 0; i < 2000; ++i) {
    waiting += R"({"kind":"usage","idempotency_key":"r)" + std::to_string(i) +
               R"(","payload":{},"attempts":0,"queued_at":"2026-01-01T00:00:00+00:00"})" + "\n";
  }
  const std::filesystem::path queue = home_.paths().data_dir / "cloud-client" / "outbox.jsonl";
  testing::write_text_file(queue, waiting);

  const struct {
    const char* command;
    std::string arguments;
    bool queued;
  } cases[] = {
      {"cloud_client_report_error", R"({"input":{"module":"订单","errorCode":"E9","message":"新的异常"}})", false},
      {"cloud_client_report_usage",
       R"({"input":{"provider":"p","model":"m","feature":"f","promptTokens":1,"usageRecordId":"r-new"}})", false},
      {"cloud_client_report_usage",
       R"({"input":{"provider":"p","model":"m","feature":"f","promptTokens":1,"usageRecordId":"r7"}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = run_without_retry_pauses(c.command, c.arguments);
    if (c.queued) {
      ASSERT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(*json::parse(result.out)->find("queued"), json::Value(true));
    } else {
      EXPECT_NE(result.exit_code, 0) << result.out;
      EXPECT_NE(result.err.find("云端暂不可用，离线队列已满（2000 条），本次上报未保存"), std::string::npos) << result.err;
    }
    EXPECT_EQ(testing::read_text_file(queue), waiting);
  }
}

// The cloud names the address its image service's key is sent to. One on
// this machine or the local network (a router, a cloud's metadata service,
// a name that resolves there) is no service the seller chose: it is not
// kept, and the studio does not offer it. The cloud's own host is the one
// the seller chose, loopback included.
TEST_F(CloudCommandsTest, ALentImageServiceOnTheLocalNetworkIsNotTaken) {
  testing::FakeCloudServer cloud;
  invoke("cloud_client_configure", R"({"input":[")" + cloud.base_url() + R"(","shop-9","tok-lend-7070"]})");
  const std::filesystem::path overrides = home_.home() / "overrides.json";
  testing::write_text_file(overrides, json::to_text(testing::with_shared_service_pins(
                                          testing::without_cloud_retry_pauses(), "media.lan.example=127.0.0.1")));
  struct Case {
    std::string base_url;
    bool taken;
  };
  const Case cases[] = {
      {"https://10.0.0.5/v1", false},
      {"https://169.254.169.254/latest", false},
      {"http://169.254.169.254/", false},
      {"https://[fe80::1]/v1", false},
      {"https://[::ffff:192.168.1.20]/v1", false},
      {"https://printer.local/v1", false},
      {"https://media.lan.example/v1", false},
      {cloud.base_url() + "/media/v1", true},
      {"https://localhost/v1", true},
      {"https://media.example.com/v1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url);
    cloud.on("/client/image-service",
             testing::FakeAnswer::json(200, json::to_text(json::Value::object({{"apiKey", json::Value("sk-lent-5150")},
                                                                              {"baseUrl", json::Value(c.base_url)},
                                                                              {"provided", json::Value(true)}}))));
    const testing::ProcessResult synced = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.home().string(), "cloud_client_sync", "{}"},
        {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
    ASSERT_EQ(synced.exit_code, 0) << synced.err;
    const json::Value shown = invoke("get_shared_image_service_status");
    const json::Value* base_url = shown.find("baseUrl");
    EXPECT_EQ(base_url != nullptr && base_url->as_string() == c.base_url, c.taken) << json::to_text(shown);
  }
}

// A lent service stored while its name resolved publicly, whose name the
// cloud still offers but which now resolves into this machine: the refusal
// ends the stored copy too, so neither the status nor the studio's cost hint
// (which never resolve names) goes on offering a service the pictures would
// not be sent to. A refused offer of another name leaves the copy in use.
TEST_F(CloudCommandsTest, AStoredServiceWhoseNameNowResolvesHereIsNoLongerOffered) {
  testing::FakeCloudServer cloud;
  invoke("cloud_client_configure", R"({"input":[")" + cloud.base_url() + R"(","shop-9","tok-lend-7070"]})");
  const std::filesystem::path overrides = home_.home() / "overrides.json";
  auto sync = [&](std::string_view base_url, std::string_view pin) {
    testing::write_text_file(
        overrides, json::to_text(testing::with_shared_service_pins(testing::without_cloud_retry_pauses(), pin)));
    cloud.on("/client/image-service",
             testing::FakeAnswer::json(200, json::to_text(json::Value::object({{"apiKey", json::Value("sk-lent-5150")},
                                                                              {"baseUrl", json::Value(base_url)},
                                                                              {"provided", json::Value(true)}}))));
    const testing::ProcessResult synced = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.home().string(), "cloud_client_sync", "{}"},
        {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
    ASSERT_EQ(synced.exit_code, 0) << synced.err;
  };
  const std::string stored = "https://media.example.com/v1";
  sync(stored, "");
  ASSERT_EQ(invoke("get_shared_image_service_status").find("baseUrl")->as_string(), stored);

  sync("https://cdn.lan.example/v1", "cdn.lan.example=127.0.0.1");
  EXPECT_EQ(invoke("get_shared_image_service_status").find("baseUrl")->as_string(), stored);

  sync(stored, "media.example.com=127.0.0.1");
  EXPECT_EQ(json::to_text(invoke("get_shared_image_service_status")), R"({"provided":false})");
  EXPECT_FALSE(std::filesystem::exists(home_.paths().shared_media_key_path));
}

TEST_F(CloudCommandsTest, BadInputIsRefusedBeforeAnythingIsStored) {
  struct Case {
    std::string_view command;
    std::string arguments;
    std::string_view error_start;
  };
  const Case cases[] = {
      {"cloud_client_configure", R"({"input":{"backendUrl":"http://10.0.0.1","customerCode":"c"}})",
       "正式云端地址必须使用 HTTPS；HTTP 仅允许本机调试"},
      {"cloud_client_configure", R"({"input":{"backendUrl":"https://a.example.com"}})", "invalid args `input`"},
      {"cloud_client_report_usage", R"({"input":{"provider":"p","model":"m","feature":"f","promptTokens":1.5}})",
       "invalid args `input`"},
      {"cloud_client_report_usage", R"({"input":{"provider":"p","model":"m","feature":"f","completionTokens":-3}})",
       "invalid args `input`"},
      {"cloud_client_report_error", R"({"input":{"module":"m","errorCode":"E","message":"x"}})",
       "尚未配置云端 Backend"},
  };
  for (const Case& c : cases) {
    auto result = run(c.command, c.arguments);
    EXPECT_NE(result.exit_code, 0) << c.command << " " << c.arguments;
    EXPECT_TRUE(result.err.starts_with(c.error_start)) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(home_.paths().data_dir / "cloud-client" / "identity.json"));
  EXPECT_FALSE(std::filesystem::exists(home_.paths().data_dir / "cloud-client" / "outbox.jsonl"));
}

}  // namespace
}  // namespace lumora
