// A test fixture base for the cloud pass and the syncs: an application
// opened in a temporary home, configured with a fake cloud service that
// requires the access token, and no waits between a call's attempts.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud_client/cloud_identity.h"
#include "common/json/value.h"
#include "common/pause.h"
#include "common/service_config.h"
#include "fakes/fake_cloud_server.h"
#include "support/cloud_retry_pauses.h"
#include "support/opened_home.h"
#include "support/shared_service_pins.h"

namespace lumora::cloud_client {

inline constexpr std::string_view kTestAccessToken = "cloud-token-7f3a9c21";

class CloudSyncHomeTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    app::OpenedHomeTest::SetUp();
    cloud_.require_token(std::string(kTestAccessToken));
    configure(std::string(kTestAccessToken));
  }

  void configure(std::optional<std::string> token) {
    auto status = cloud_client_configure(state(), {cloud_.base_url(), "C-001", std::move(token)});
    ASSERT_TRUE(status) << status.error();
  }

  void set_customer_id(std::optional<std::string> customer_id) {
    auto changed = change_cloud_identity(state(), [&](std::optional<CloudIdentity>& identity) -> Status {
      identity->customer_id = customer_id;
      return {};
    });
    ASSERT_TRUE(changed) << changed.error();
  }

  CloudIdentity identity() {
    auto loaded = load_cloud_identity(state());
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : CloudIdentity{};
  }

  // The options of a call from this home, without waits.
  CloudCallOptions options() { return cloud_call_options(state(), no_pause()); }
  static Pause no_pause() {
    return [](std::chrono::milliseconds) {};
  }

  testing::FakeCloudServer cloud_;
  // Keeps a test that forgot to pass no_pause() from sleeping, and the
  // screen of a lent service's name off the system resolver.
  ServiceConfig config_{testing::with_shared_service_pins(testing::without_cloud_retry_pauses()),
                        TestOverrides::kHonoured};
  ScopedServiceConfigOverride config_override_{config_};
};

}  // namespace lumora::cloud_client
