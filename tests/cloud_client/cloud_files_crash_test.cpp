// A process killed while it rewrites a cloud file leaves the old or the new
// file, never a damaged one, and the next writer sweeps its leftovers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cloud_client/cloud_identity.h"
#include "cloud_client/report_queue.h"
#include "cloud_client/shared_image_service.h"
#include "cloud_home.h"
#include "fakes/fake_cloud_server.h"
#include "db/recovery/recovery_copy.h"
#include "db/secret_files.h"
#include "support/cloud_retry_pauses.h"
#include "support/run_process.h"
#include "support/shared_service_pins.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

void expect_no_leftovers(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST(CloudFilesCrashTest, AConfigurationKilledMidWriteLeavesTheOldOrTheNewIdentity) {
  for (const std::string_view step : {"fsync", "rename", "folder_fsync"}) {
    SCOPED_TRACE(step);
    testing::CloudHome home;
    const auto before = home.configure("https://old.example.com", "old");

    ASSERT_TRUE(testing::kill_invoke_at(home.home(), "cloud_client_configure",
                                        R"({"input":["https://new.example.com","new"]})", step, "identity.json"));

    auto identity = cloud_client::load_cloud_identity(home.state());
    ASSERT_TRUE(identity) << identity.error();
    ASSERT_TRUE(identity->has_value());
    EXPECT_TRUE((*identity)->backend_url == "https://old.example.com" ||
                (*identity)->backend_url == "https://new.example.com");
    EXPECT_EQ((*identity)->client_id, before.client_id);
    home.configure("https://third.example.com", "third");
    expect_no_leftovers(cloud_client::cloud_identity_path(home.paths()).parent_path());
  }
}

TEST(CloudFilesCrashTest, AReportKilledWhileQueuingLeavesTheQueueWhole) {
  testing::FakeCloudServer cloud;
  cloud.on("/client/report-error", testing::FakeAnswer::json(503, "{}"));
  for (const std::string_view step : {"fsync", "rename"}) {
    SCOPED_TRACE(step);
    testing::CloudHome home;
    home.configure(cloud.base_url());
    ASSERT_TRUE(cloud_client::write_cloud_queue(
        home.state(), {cloud_client::new_cloud_queue_entry("usage", "a", json::Value::object({})),
                       cloud_client::new_cloud_queue_entry("usage", "b", json::Value::object({}))}));
    const std::string before = home.queue_text();

    ASSERT_TRUE(testing::kill_invoke_at(
        home.home(), "cloud_client_report_error", R"({"input":{"module":"m","errorCode":"E","message":"x"}})", step,
        "outbox.jsonl", json::to_text(testing::without_cloud_retry_pauses())));

    EXPECT_EQ(home.queue_text(), before);
    EXPECT_EQ(cloud_client::enqueue_cloud_report(
                  home.state(), cloud_client::new_cloud_queue_entry("usage", "c", json::Value::object({})))
                  ->queue_length,
              3u);
    expect_no_leftovers(cloud_client::cloud_queue_path(home.paths()).parent_path());
  }
}


// Before any writer comes back: the opening of the home sweeps what a
// writer killed before its rename left, the identity and the queued copy.
TEST(CloudFilesCrashTest, TheNextOpeningSweepsAKilledWritersTemporaries) {
  testing::FakeCloudServer cloud;
  cloud.on("/client/report-error", testing::FakeAnswer::json(503, "{}"));
  testing::CloudHome home;
  home.configure(cloud.base_url());
  const fs::path folder = cloud_client::cloud_queue_path(home.paths()).parent_path();
  const auto temporaries = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      count += entry.path().filename().string().find(".tmp-") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  const std::string no_retry_pauses = json::to_text(testing::without_cloud_retry_pauses());
  const struct {
    std::string_view command, arguments, file, overrides;
  } kills[] = {
      {"cloud_client_configure", R"({"input":["https://new.example.com","new"]})", "identity.json", "{}"},
      {"cloud_client_report_error", R"({"input":{"module":"m","errorCode":"E","message":"x"}})", "outbox.jsonl",
       no_retry_pauses},
  };
  for (const auto& kill : kills) {
    SCOPED_TRACE(kill.file);
    ASSERT_TRUE(testing::kill_invoke_at(home.home(), std::string(kill.command), std::string(kill.arguments),
                                        "rename", kill.file, std::string(kill.overrides)));
    ASSERT_EQ(temporaries(), 1u) << "the killed writer left its temporary";
    const auto opened = lumora::testing::run_process({LUMORA_INVOKE_PATH, "--home", home.home().string()});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
    expect_no_leftovers(folder);
  }
}

// The cloud lends another shared image service, with its own key: a refresh
// killed after the new key file and before the new record is in place must
// not leave that key beside the address of before, where the next studio
// run would send it. The next opening shows the service of before with its
// key (nothing, when nothing was lent before); a refresh killed once the
// record stands shows the new pair.
TEST(CloudFilesCrashTest, ARefreshKilledBetweenTheKeyAndTheRecordLeavesAMatchingPair) {
  const cloud_client::SharedImageService before{"https://media-a.example.com/v1", "model-a", "", "", "quality", "1"};
  const std::string lent_address = "https://media.example.com/v1";
  testing::FakeCloudServer cloud;
  cloud.on("/client/image-service",
           testing::FakeAnswer::json(200, R"({"provided":true,"apiKey":"key-b","baseUrl":")" + lent_address +
                                              R"(","imageModel":"model-b","imageMode":"quality","updatedAt":"2"})"));
  const struct {
    std::string_view step, file;
    bool record_stands;
    bool first_lent = false;  // nothing was lent before
  } kills[] = {
      {"folder_fsync", "shared-media-api-key.dpapi", false},
      {"rename", "shared-image-service.json", false},
      {"folder_fsync", "shared-image-service.json", true},
      {"folder_fsync", "shared-media-api-key.dpapi", false, true},
  };
  for (const auto& kill : kills) {
    SCOPED_TRACE(std::string(kill.step) + " " + std::string(kill.file));
    testing::CloudHome home;
    const auto first = lumora::testing::run_process({LUMORA_INVOKE_PATH, "--home", home.home().string()});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    home.configure(cloud.base_url());
    if (!kill.first_lent) {
      ASSERT_TRUE(cloud_client::save_shared_image_service_cache(home.state(), before, "key-a"));
    }

    ASSERT_TRUE(testing::kill_invoke_at(
        home.home(), "cloud_client_sync", "{}", kill.step, kill.file,
        json::to_text(testing::with_shared_service_pins(testing::without_cloud_retry_pauses()))));
    const auto opened = lumora::testing::run_process({LUMORA_INVOKE_PATH, "--home", home.home().string()});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;

    const auto service = cloud_client::load_shared_image_service(home.state());
    const auto key = cloud_client::load_shared_media_api_key(home.state());
    if (kill.first_lent) {
      EXPECT_EQ(service, std::nullopt);
      EXPECT_EQ(key, std::nullopt);
    } else {
      ASSERT_TRUE(service);
      EXPECT_EQ(service->base_url, kill.record_stands ? lent_address : before.base_url);
      EXPECT_EQ(key, kill.record_stands ? "key-b" : "key-a");
    }
    for (const auto& entry : fs::directory_iterator(home.paths().secrets_dir)) {
      EXPECT_EQ(entry.path().filename().string().find(db::KeptSecretFile::kMark), std::string::npos)
          << entry.path();
    }
  }
}

// Configuring the cloud with a new address and its token, killed after the
// token file and before the identity is in place: the token given for the
// new address must not stay beside the old one, where the next cloud call
// would carry it. The next opening shows the address and token of before
// (no token, when none was saved before), the new pair once the identity
// stands; and a recovery copy written while the configuration was under way
// never brings the undone token back. Moving to the new address without a
// token clears the old one, and a kill there leaves the old pair alike.
TEST(CloudFilesCrashTest, AConfigurationKilledBetweenTheTokenAndTheIdentityLeavesAMatchingPair) {
  const std::string old_address = "https://old.example.com";
  const std::string new_address = "https://new.example.com";
  const struct {
    std::string_view step, file;
    bool identity_stands;
    bool first_token = false;  // no token was saved before
    bool no_new_token = false;  // the new address is configured without one
  } kills[] = {
      {"folder_fsync", "cloud-access-token.dpapi", false},
      {"fsync", "identity.json", false},
      {"rename", "identity.json", false},
      {"folder_fsync", "identity.json", true},
      {"rename", "identity.json", false, true},
      {"rename", "identity.json", false, false, true},
      {"folder_fsync", "identity.json", true, false, true},
  };
  for (const auto& kill : kills) {
    SCOPED_TRACE(std::string(kill.step) + " " + std::string(kill.file) + (kill.first_token ? " first token" : "") +
                 (kill.no_new_token ? " no new token" : ""));
    const std::optional<std::string> new_token =
        kill.no_new_token ? std::nullopt : std::optional<std::string>("token-new");
    testing::CloudHome home;
    home.configure(old_address, "cust-1", kill.first_token ? std::nullopt : std::optional<std::string>("token-old"));

    ASSERT_TRUE(testing::kill_invoke_at(
        home.home(), "cloud_client_configure", R"({"input":[")" + new_address + R"(","cust-1")" + (new_token ? R"(,"token-new")" : "") + "]}",
        kill.step, kill.file, "{}", [&] {
          ASSERT_TRUE(db::write_recovery_copy(home.state().recovery_copy_writers(), home.paths().database_path,
                                              home.paths().local_data_dir, home.paths().recovery_dir));
        }));
    // A process already running, as the desktop program is, reads the pair
    // of before until the identity stands.
    const std::optional<std::string> running_token = cloud_client::cloud_call_options(home.state()).access_token;
    if (kill.identity_stands) {
      EXPECT_EQ(running_token, new_token);
    } else {
      EXPECT_EQ(running_token, kill.first_token ? std::nullopt : std::optional<std::string>("token-old"));
    }
    for (int opening = 0; opening < 2; ++opening) {
      const auto opened = lumora::testing::run_process({LUMORA_INVOKE_PATH, "--home", home.home().string()});
      ASSERT_EQ(opened.exit_code, 0) << opened.err;
    }

    auto identity = cloud_client::load_cloud_identity(home.state());
    ASSERT_TRUE(identity && identity->has_value());
    auto token = cloud_client::load_cloud_access_token(home.state());
    ASSERT_TRUE(token) << token.error();
    if (kill.identity_stands) {
      EXPECT_EQ((*identity)->backend_url, new_address);
      EXPECT_EQ(*token, new_token);
    } else {
      EXPECT_EQ((*identity)->backend_url, old_address);
      EXPECT_EQ(*token, kill.first_token ? std::nullopt : std::optional<std::string>("token-old"));
    }
    for (const auto& entry : fs::directory_iterator(home.paths().secrets_dir)) {
      EXPECT_EQ(entry.path().filename().string().find(db::KeptSecretFile::kMark), std::string::npos)
          << entry.path();
    }
  }
}

}  // namespace
}  // namespace lumora
