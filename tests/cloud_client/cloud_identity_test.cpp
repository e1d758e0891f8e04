#include "cloud_client/cloud_identity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cloud_client/report_queue.h"
#include "cloud_home.h"
#include "common/clock.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "support/repeated_text.h"

namespace lumora {
namespace {

using lumora::testing::repeat;

using namespace std::chrono_literals;
using cloud_client::cloud_client_configure;
using cloud_client::cloud_client_status;

class CloudIdentityTest : public ::testing::Test {
 protected:
  TimePoint at(std::string_view text) { return parse_rfc3339(text).value(); }

  testing::CloudHome home_;
  FixedClock clock_{parse_rfc3339("2026-12-18T08:00:00Z").value()};
  ScopedClockOverride clock_override_{clock_};
};

TEST_F(CloudIdentityTest, AddressesAndCodesAreCheckedAddressFirst) {
  struct Case {
    std::string address;
    std::string code;
    std::string outcome;  // the stored address, or the refusal
  };
  const Case cases[] = {
      {"  https://cloud.example.com/api//  ", "c", "https://cloud.example.com/api"},
      {"http://localhost:8080", "c", "http://localhost:8080"},
      {"http://127.0.0.1", "c", "http://127.0.0.1"},
      {"http://[::1]:9000/", "c", "http://[::1]:9000"},
      {"https://10.0.0.2", "c", "https://10.0.0.2"},
      {"http://192.168.1.5:8080", "c", std::string(cloud_client::kBackendHttpRefused)},
      {"http://cloud.example.com", "c", std::string(cloud_client::kBackendHttpRefused)},
      {"ftp://cloud.example.com", "c", std::string(cloud_client::kBackendAddressSchemeRefused)},
      {"mailto:ops@cloud.example.com", "c", std::string(cloud_client::kBackendAddressSchemeRefused)},
      {"https://user:pw@cloud.example.com", "c", std::string(cloud_client::kBackendAddressSchemeRefused)},
      {"http://user@127.0.0.1", "c", std::string(cloud_client::kBackendAddressSchemeRefused)},
      {"cloud.example.com", "c", std::string(cloud_client::kBackendAddressInvalid)},
      // Stored as the parser writes it back, which is what is requested.
      {"HTTPS://Cloud.Example.COM:443/api/", "c", "https://cloud.example.com/api"},
      // Texts that name one host to one reader and another to the next, or
      // that would carry the requests' paths into a query or fragment.
      {"http://127.0.0.1\\@evil.example", "c", std::string(cloud_client::kBackendAddressInvalid)},
      {"http://127.0.0.1:80#@evil.example", "c", std::string(cloud_client::kBackendAddressInvalid)},
      {"https://cloud.example.com/api?tenant=1", "c", std::string(cloud_client::kBackendAddressInvalid)},
      {"cloud.example.com", "", std::string(cloud_client::kBackendAddressInvalid)},
      {"https://cloud.example.com", "   ", std::string(cloud_client::kCustomerCodeInvalid)},
      {"https://cloud.example.com", repeat("客", 121), std::string(cloud_client::kCustomerCodeInvalid)},
      {"https://cloud.example.com", repeat("客", 120), "https://cloud.example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " / " + c.code);
    testing::CloudHome home;
    auto status = cloud_client_configure(home.state(), {c.address, c.code, std::nullopt});
    if (c.outcome.starts_with("http")) {
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(status->backend_url, c.outcome);
      EXPECT_EQ(status->customer_code, std::string(trim(c.code)));
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), c.outcome);
      EXPECT_FALSE(std::filesystem::exists(cloud_client::cloud_identity_path(home.paths())));
    }
  }
}

TEST_F(CloudIdentityTest, AFreshHomeReadsNotConfiguredWithItsQueueCounted) {
  ASSERT_TRUE(cloud_client::write_cloud_queue(
      home_.state(), {cloud_client::new_cloud_queue_entry("usage", "k1", json::Value::object({})),
                      cloud_client::new_cloud_queue_entry("usage", "k2", json::Value::object({})),
                      cloud_client::new_cloud_queue_entry("error", "k3", json::Value::object({}))}));

  auto status = cloud_client_status(home_.state());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(json::to_text(*status),
            R"({"configured":false,"connectionState":"not_configured","backendUrl":null,"clientId":null,)"
            R"("customerCode":null,"customerId":null,"lastError":null,"queuedCount":3})");
  EXPECT_EQ(cloud_client::check_cloud_ready(home_.state()).error(), cloud_client::kCloudNotConfigured);
}

TEST_F(CloudIdentityTest, TheFirstConfigurationWritesTheIdentityAndLaterOnesKeepItsClientId) {
  auto first = cloud_client_configure(home_.state(), {"https://a.example.com", " cust-1 ", std::nullopt});
  ASSERT_TRUE(first) << first.error();
  const std::string client_id = first->client_id.value();
  EXPECT_TRUE(client_id.starts_with("client-"));
  EXPECT_EQ(client_id.size(), 39u);
  EXPECT_EQ(home_.identity_text(),
            "{\n"
            "  \"backendUrl\": \"https://a.example.com\",\n"
            "  \"customerCode\": \"cust-1\",\n"
            "  \"clientId\": \"" + client_id + "\",\n"
            "  \"customerId\": null,\n"
            "  \"createdAt\": \"2026-12-18T08:00:00+00:00\",\n"
            "  \"updatedAt\": \"2026-12-18T08:00:00+00:00\",\n"
            "  \"lastContactAt\": null,\n"
            "  \"lastError\": null,\n"
            "  \"lastUsageSyncAt\": null,\n"
            "  \"lastUsageSyncId\": null\n"
            "}");

  clock_.advance(1500ms);
  home_.set_customer_id("cus-9");
  auto second = cloud_client_configure(home_.state(), {"https://b.example.com", "cust-2", std::nullopt});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->client_id, client_id);
  EXPECT_EQ(second->customer_id, "cus-9");
  auto identity = cloud_client::load_cloud_identity(home_.state()).value().value();
  EXPECT_EQ(identity.created_at, "2026-12-18T08:00:00+00:00");
  EXPECT_EQ(identity.updated_at, "2026-12-18T08:00:01.500+00:00");
  EXPECT_EQ(identity.backend_url, "https://b.example.com");
}

TEST_F(CloudIdentityTest, AnInvalidStoredClientIdIsRefusedUntilTheNextConfigurationReplacesIt) {
  for (const std::string bad : {"client1", "client 12345"}) {
    SCOPED_TRACE(bad);
    home_.configure("https://a.example.com");
    auto identity = cloud_client::load_cloud_identity(home_.state()).value().value();
    identity.client_id = bad;
    ASSERT_TRUE(cloud_client::save_cloud_identity(home_.state(), identity));

    EXPECT_EQ(cloud_client::check_cloud_ready(home_.state()).error(), cloud_client::kCloudClientIdInvalid);
    auto status = cloud_client_configure(home_.state(), {"https://a.example.com", "c", std::nullopt});
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(status->client_id, bad);
    EXPECT_TRUE(cloud_client::is_valid_cloud_client_id(status->client_id.value()));
  }
}

TEST_F(CloudIdentityTest, IdentityFilesAreReadLeniently) {
  const auto path = cloud_client::cloud_identity_path(home_.paths());
  struct Case {
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {R"({"clientId":"client-abcdefgh","customerCode":"c","backendUrl":"https://a.example.com",)"
       R"("createdAt":"t","updatedAt":"t","extra":[1,2]}  )" "\n",
       true},
      {R"({"customerCode":"c","backendUrl":"https://a.example.com","createdAt":"t","updatedAt":"t"})", false},
      {R"({"clientId":"client-abcdefgh","customerCode":"c","backendUrl":"https://a.example.com",)"
       R"("createdAt":"t","updatedAt":"t"} x)",
       false},
      {R"({"clientId":"client-abcdefgh","customerCode":"c","backendUrl":"https://a.example.com",)"
       R"("createdAt":"t","updatedAt":"t","customerCode":"d"})",
       false},
      {"", false},
      {"\xff\xfe{}", false},
  };
  int damaged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::write_text_file(path, c.text);
    auto loaded = cloud_client::load_cloud_identity(home_.state());
    if (c.loads) {
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(loaded->value().client_id, "client-abcdefgh");
      EXPECT_FALSE(loaded->value().customer_id);
      continue;
    }
    // What is wrong and what to do, in the seller's words.
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              "云端状态文件格式无效：文件已损坏，无法读取云端配置；重新配置云端客户端（Backend 地址和客户编号）"
              "会另建新文件，损坏的文件会改名保留为 identity.json.damaged-<保存时间>");
    EXPECT_EQ(cloud_client::check_cloud_ready(home_.state()).error(), loaded.error());
    EXPECT_EQ(cloud_client_status(home_.state()).error(), loaded.error());
    // Configuring again keeps the damaged file under its time and starts anew.
    auto configured = cloud_client_configure(home_.state(), {"https://a.example.com", "c", std::nullopt});
    ASSERT_TRUE(configured) << configured.error();
    EXPECT_TRUE(configured->configured);
    const std::string kept = path.string() + ".damaged-20261218T080000Z" +
                             (damaged == 0 ? std::string() : "-" + std::to_string(damaged));
    ++damaged;
    EXPECT_EQ(testing::read_text_file(kept), c.text);
    EXPECT_TRUE(cloud_client::check_cloud_ready(home_.state()));
  }
}

TEST_F(CloudIdentityTest, TheStatusIsConnectedWithinTheWindowAfterAContactAndOfflineAfter) {
  auto identity = home_.configure("https://a.example.com");
  auto state = [&] { return cloud_client_status(home_.state()).value().connection_state; };
  EXPECT_EQ(state(), "offline");

  ASSERT_TRUE(cloud_client::touch_cloud_identity(home_.state(), identity, std::nullopt));
  EXPECT_EQ(identity.last_contact_at, "2026-12-18T08:00:00+00:00");
  EXPECT_EQ(state(), "connected");
  clock_.advance(119s);
  EXPECT_EQ(state(), "connected");
  clock_.advance(2s);
  EXPECT_EQ(state(), "offline");

  // A failed contact keeps the last good time and reads offline with its text.
  clock_.set(at("2026-12-18T09:00:00Z"));
  ASSERT_TRUE(cloud_client::touch_cloud_identity(home_.state(), identity, std::nullopt));
  ASSERT_TRUE(cloud_client::touch_cloud_identity(home_.state(), identity, "云端请求失败（network）：down"));
  auto status = cloud_client_status(home_.state()).value();
  EXPECT_EQ(status.connection_state, "offline");
  EXPECT_EQ(status.last_error, "云端请求失败（network）：down");

  // A configuration clears the error and keeps the contact time.
  clock_.advance(30s);
  home_.configure("https://a.example.com");
  EXPECT_EQ(state(), "connected");

  // A contact time in the future counts as within the window; one that is
  // no time does not.
  for (auto [contact, expected] : {std::pair{"2026-12-18T10:00:00+01:00", "connected"},
                                   std::pair{"2026-12-19T00:00:00Z", "connected"},
                                   std::pair{"yesterday", "offline"}}) {
    ASSERT_TRUE(cloud_client::change_cloud_identity(home_.state(), [&](auto& stored) -> Status {
      stored->last_contact_at = contact;
      return {};
    }));
    EXPECT_EQ(state(), expected) << contact;
  }
}

TEST_F(CloudIdentityTest, AContactRecordedLateDoesNotUndoAConfigurationSavedMeanwhile) {
  auto held = home_.configure("https://a.example.com", "old-code");
  home_.configure("https://b.example.com", "new-code");

  ASSERT_TRUE(cloud_client::touch_cloud_identity(home_.state(), held, std::nullopt));

  auto stored = cloud_client::load_cloud_identity(home_.state()).value().value();
  EXPECT_EQ(stored.backend_url, "https://b.example.com");
  EXPECT_EQ(stored.customer_code, "new-code");
  // The contact was with the old address: the new one is not reached yet.
  EXPECT_EQ(stored.last_contact_at, std::nullopt);
  EXPECT_EQ(cloud_client_status(home_.state())->connection_state, "offline");
}

// The contact belongs to the address it was made with: a new code on the
// same address keeps reading connected, another address does not.
TEST_F(CloudIdentityTest, AnotherAddressIsNotConnectedUntilItIsReached) {
  auto identity = home_.configure("https://a.example.com", "c1");
  ASSERT_TRUE(cloud_client::touch_cloud_identity(home_.state(), identity, std::nullopt));
  auto state = [&] { return cloud_client_status(home_.state()).value().connection_state; };

  home_.configure("https://a.example.com", "c2");
  EXPECT_EQ(state(), "connected");
  auto moved = home_.configure("https://b.example.com", "c2");
  EXPECT_EQ(state(), "offline");
  EXPECT_EQ(moved.last_contact_at, std::nullopt);
  ASSERT_TRUE(cloud_client::touch_cloud_identity(home_.state(), moved, std::nullopt));
  EXPECT_EQ(state(), "connected");
}

TEST_F(CloudIdentityTest, TheAccessTokenLivesOnlyInItsKeyFile) {
  auto first = cloud_client_configure(home_.state(), {"https://a.example.com", "c", "  tok-secret-1234  "});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(cloud_client::load_cloud_access_token(home_.state()).value(), "tok-secret-1234");
  // Reconfiguring without a token keeps the saved one; a new one replaces it.
  ASSERT_TRUE(cloud_client_configure(home_.state(), {"https://a.example.com", "c", std::nullopt}));
  ASSERT_TRUE(cloud_client_configure(home_.state(), {"https://a.example.com", "c", ""}));
  EXPECT_EQ(cloud_client::load_cloud_access_token(home_.state()).value(), "tok-secret-1234");
  ASSERT_TRUE(cloud_client_configure(home_.state(), {"https://a.example.com", "c", "tok-secret-5678"}));
  EXPECT_EQ(cloud_client::cloud_call_options(home_.state()).access_token, "tok-secret-5678");

  // A refused configuration stores no token.
  EXPECT_FALSE(cloud_client_configure(home_.state(), {"http://a.example.com", "c", "tok-other-0000"}));
  EXPECT_EQ(cloud_client::load_cloud_access_token(home_.state()).value(), "tok-secret-5678");

  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.home())) {
    if (!entry.is_regular_file()) continue;
    const std::string text = testing::read_text_file(entry.path());
    EXPECT_EQ(text.find("tok-secret"), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(std::filesystem::exists(cloud_client::cloud_access_token_path(home_.paths())));
  EXPECT_EQ(json::to_value(cloud_client_status(home_.state()).value()).size(), 8u);
}

}  // namespace
}  // namespace lumora
