/*
 * Runs the refresh of the lent image service against a fake cloud and checks what stays on the
 * machine afterwards: the service record, the key file, the customer id and the outcome of the
 * contact. Each test sets the next answer with answer(), runs refresh() and reads the stored state
 * back. The stored copy changes only when an answer provides a usable service, while a customer id
 * can also arrive with an answer that provides none.
 */
#include "cloud_client/shared_service_refresh.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ai_gateway/media_models.h"
#include "cloud_home.h"
#include "cloud_sync_home.h"
#include "common/json/json.h"

namespace lumora::cloud_client {
namespace {

namespace fs = std::filesystem;

class SharedServiceRefreshTest : public CloudSyncHomeTest {
 protected:
  void answer(std::string body, int status = 200) {
    cloud_.on(std::string(kImageServicePath), testing::FakeAnswer::json(status, std::move(body)));
  }

  // Takes the identity anew on each run and starts with an empty contact log. The log is kept
  // whether or not the refresh succeeds, so tests can examine it after a failure too.
  Result<bool> refresh() {
    CloudIdentity current = identity();
    CloudContactLog contacts;
    auto outcome = refresh_shared_image_service(state(), current, options(), contacts);
    last_contacts_ = contacts;
    return outcome;
  }

  CloudContactLog last_contacts_;
};

TEST_F(SharedServiceRefreshTest, AProvidedServiceIsStoredWithItsDefaultsAndTheCustomerIdKept) {
  // Missing and unfit members are treated differently: imageModel 7 is no text and gets the
  // default, as do the absent address, edit model and image mode, but the empty visionModel stays
  // empty. The blanks around the key are trimmed.
  answer(R"({"data":{"provided":true,"apiKey":"  shared-key-42  ","imageModel":7,"visionModel":"",)"
         R"("customerId":"C7"}})");
  auto refreshed = refresh();
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_TRUE(*refreshed);

  EXPECT_EQ(load_shared_image_service(state()),
            (SharedImageService{std::string(ai_gateway::kDefaultMediaBaseUrl), std::string(kDefaultSharedImageModel), "",
                                std::string(kDefaultSharedEditModel), std::string(kDefaultSharedImageMode), ""}));
  EXPECT_EQ(load_shared_media_api_key(state()), "shared-key-42");
  EXPECT_EQ(identity().customer_id, "C7");
  EXPECT_TRUE(last_contacts_.contacted());
  EXPECT_EQ(last_contacts_.error(), std::nullopt);

  const auto sent = cloud_.requests(kImageServicePath);
  ASSERT_EQ(sent.size(), 1u);
  // customerId is sent as null because the request goes out before the answer brings C7.
  EXPECT_EQ(sent[0].body, R"({"clientId":")" + identity().client_id + R"(","customerCode":"C-001","customerId":null})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string(kTestAccessToken));
}

TEST_F(SharedServiceRefreshTest, AnswersThatProvideNothingUsableLeaveTheStoredCopy) {
  // Stores the copy that every row below is measured against. It carries no customer id, so an id
  // found afterwards would come from one of the rows.
  answer(R"({"provided":true,"apiKey":"first-key-1","baseUrl":"https://media.example.com/v1","imageModel":"m1"})");
  ASSERT_TRUE(refresh().value_or(false));
  const fs::path record = shared_image_service_path(state().paths());
  const std::string record_before = testing::read_text_file(record);
  const std::string key_before = testing::read_text_file(state().paths().shared_media_key_path);

  struct Case {
    const char* answer;
    int status;
    std::optional<std::string> error;  // none: refreshed with false
  };
  // Only a JSON true counts as provided: the text "true" and the number 1 do not, and a blank key
  // provides nothing either. The \n in the last key is a JSON escape, so that key has a line feed
  // in its middle, which is refused, not trimmed.
  const Case cases[] = {
      {R"({"data":{"provided":false,"apiKey":"other-key-2"}})", 200, std::nullopt},
      {R"({"provided":"true","apiKey":"other-key-2"})", 200, std::nullopt},
      {R"({"provided":1,"apiKey":"other-key-2"})", 200, std::nullopt},
      {R"({"data":{"provided":true,"apiKey":"   "}})", 200, std::nullopt},
      {R"({"data":"provided"})", 200, std::nullopt},
      // A refused answer is refused whole: its customer id is not kept either.
      {R"({"provided":true,"apiKey":"other-key-2","baseUrl":"http://192.168.1.20/v1","customerId":"C9"})", 200,
       std::string(kSharedServiceAddressRefused)},
      {R"({"data":{"provided":true,"apiKey":"other-key-2","baseUrl":"https://user:pw@media.example.com",)"
       R"("customerId":"C9"}})",
       200, std::string(kSharedServiceAddressRefused)},
      {R"({"provided":true,"apiKey":"other\nkey-2","customerId":"C9"})", 200, std::string(kSharedServiceKeyRefused)},
      {R"({"message":"down"})", 503, "云端请求失败（HTTP 503，server_error）：down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    answer(c.answer, c.status);
    auto refreshed = refresh();
    if (c.error) {
      ASSERT_FALSE(refreshed);
      EXPECT_EQ(refreshed.error(), *c.error);
    } else {
      ASSERT_TRUE(refreshed) << refreshed.error();
      EXPECT_FALSE(*refreshed);
    }
    EXPECT_EQ(testing::read_text_file(record), record_before);
    EXPECT_EQ(testing::read_text_file(state().paths().shared_media_key_path), key_before);
    EXPECT_EQ(load_shared_media_api_key(state()), "first-key-1");
    EXPECT_EQ(identity().customer_id, std::nullopt);
  }
  // Each refresh replaces the log, so this sees the last row alone; the 503 row must therefore
  // stay at the end.
  EXPECT_EQ(last_contacts_.error(), "云端请求失败（HTTP 503，server_error）：down");
}

// A client configured with address and code only still asks every pass:
// that exchange is what tells the seller whether the service is there, and
// it is where the customer id that the syncs wait for comes from.
TEST_F(SharedServiceRefreshTest, WithoutATokenTheServiceIsStillAskedWithoutAnAuthorization) {
  fs::remove(cloud_access_token_path(state().paths()));
  answer(R"({"provided":false,"customerId":"C9"})");

  // The fake still wants the token: its 401 is the failed contact.
  auto refused = refresh();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "云端请求失败（HTTP 401，unauthorized）：invalid access token");
  EXPECT_EQ(last_contacts_.error(), refused.error());
  EXPECT_EQ(identity().customer_id, std::nullopt);

  // A service that lends without a token answers, and is heard.
  cloud_.require_token(std::nullopt);
  auto answered = refresh();
  ASSERT_TRUE(answered) << answered.error();
  // False means that no service was stored, yet the customer id from the same answer is kept.
  EXPECT_FALSE(*answered);
  EXPECT_TRUE(last_contacts_.contacted());
  EXPECT_EQ(last_contacts_.error(), std::nullopt);
  EXPECT_EQ(identity().customer_id, "C9");

  const auto sent = cloud_.requests(kImageServicePath);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace lumora::cloud_client
