// The cloud client's commands as the command layer serves them, in a
// process of their own (lumora-invoke).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_home.h"
#include "common/json/json.h"
#include "common/json/text_reader.h"
#include "fakes/fake_cloud_server.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

class CloudCommandsTest : public ::testing::Test {
 protected:
  testing::ProcessResult run(std::string_view command, std::string_view arguments = "{}") {
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.home().string(), std::string(command), std::string(arguments)});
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

// A home copied to a second machine, and a home moved on its own machine,
// opened as if on that machine (the test override "testMachineId"): the copy
// tells itself apart with a client id of its own, once, also when two of
// its processes read the identity at the same moment, and keeps all the
// seller configured; the moved home and the original keep theirs.
TEST_F(CloudCommandsTest, AHomeCopiedToAnotherMachineTakesItsOwnClientIdAndKeepsWhatTheSellerSaved) {
  testing::TempDir machines;
  auto machine = [&](std::string_view name) {
    const std::filesystem::path file = machines.path() / (std::string(name) + ".json");
    std::ofstream(file) << R"({"testMachineId":")" << name << R"("})";
    return std::vector<std::string>{"LUMORA_SERVICE_OVERRIDES=" + file.string()};
  };
  auto invoke_on = [&](const std::filesystem::path& home, std::string_view name, std::string_view command,
                       std::string_view arguments = "{}") {
    auto result = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home.string(), std::string(command), std::string(arguments)}, machine(name));
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
    auto answer = json::parse(result.out);
    return answer ? *answer : json::Value();
  };
  auto identity_file = [](const std::filesystem::path& home) {
    return home / "data" / "app.lumora.workstation" / "cloud-client" / "identity.json";
  };
  auto read_text = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  testing::FakeCloudServer cloud;
  const std::filesystem::path original = home_.home();
  const json::Value configured = invoke_on(
      original, "machine-a", "cloud_client_configure", R"({"input":[")" + cloud.base_url() + R"(", "shop-9"]})");
  const std::string original_id(configured.find("clientId")->string_if().value_or(""));
  // What the cloud service and the usage sync made known meanwhile.
  std::string text = read_text(identity_file(original));
  for (const auto& [from, to] : {std::pair{std::string(R"("customerId": null)"), R"("customerId": "cus-7")"},
                                 std::pair{std::string(R"("lastUsageSyncAt": null)"),
                                           R"("lastUsageSyncAt": "2026-12-01T00:00:00.000Z")"}}) {
    ASSERT_NE(text.find(from), std::string::npos) << text;
    text.replace(text.find(from), from.size(), to);
  }
  std::ofstream(identity_file(original), std::ios::trunc) << text;

  testing::TempDir elsewhere;
  const std::filesystem::path copy = elsewhere.path() / "copy";
  const std::filesystem::path moved = elsewhere.path() / "moved";
  const std::filesystem::path raced = elsewhere.path() / "raced";
  for (const auto& target : {copy, moved, raced}) {
    std::filesystem::copy(original, target, std::filesystem::copy_options::recursive);
  }
  std::filesystem::remove_all(original / "data");

  struct Case {
    std::filesystem::path home;
    std::string_view machine;
    bool own_id;
  };
  const Case cases[] = {{copy, "machine-b", true}, {moved, "machine-a", false}};
  std::vector<std::string> ids{original_id};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.filename().string());
    const json::Value status = invoke_on(c.home, c.machine, "cloud_client_status");
    const std::string id(status.find("clientId")->string_if().value_or(""));
    EXPECT_EQ(id != original_id, c.own_id) << id;
    EXPECT_TRUE(id.starts_with("client-")) << id;
    EXPECT_EQ(*status.find("backendUrl"), json::Value(cloud.base_url()));
    EXPECT_EQ(*status.find("customerCode"), json::Value("shop-9"));
    EXPECT_EQ(*status.find("customerId"), json::Value("cus-7"));
    EXPECT_NE(read_text(identity_file(c.home)).find(R"("lastUsageSyncAt": "2026-12-01T00:00:00.000Z")"),
              std::string::npos);
    // The report goes out under the id the status showed, which stays.
    invoke_on(c.home, c.machine, "cloud_client_report_error",
              R"({"input":{"module":"m","errorCode":"E1","message":"boom","timestamp":null,"clientVersion":null}})");
    const auto reports = cloud.bodies("/client/report-error");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(*reports.back().find("clientId"), json::Value(id));
    EXPECT_EQ(*invoke_on(c.home, c.machine, "cloud_client_status").find("clientId"), json::Value(id));
    ids.push_back(id);
  }

  // Two processes of a fresh copy on a third machine claim it at once.
  std::vector<std::future<json::Value>> readers;
  for (int i = 0; i < 2; ++i) {
    readers.push_back(std::async(std::launch::async, [&] { return invoke_on(raced, "machine-c", "cloud_client_status"); }));
  }
  const json::Value first = readers[0].get();
  const json::Value second = readers[1].get();
  EXPECT_EQ(*first.find("clientId"), *second.find("clientId"));
  EXPECT_EQ(*invoke_on(raced, "machine-c", "cloud_client_status").find("clientId"), *first.find("clientId"));
  EXPECT_NE(*first.find("clientId"), json::Value(original_id));
  EXPECT_NE(*first.find("clientId"), json::Value(ids[1]));
}

}  // namespace
}  // namespace lumora
