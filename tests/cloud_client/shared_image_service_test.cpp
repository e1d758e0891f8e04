/*
 * Exercises the local copy of a lent image service and the screening of its address. The fixture
 * builds a fresh home with a database and an AppState on it; the tests save a record and key
 * through that state and read both back, or write record text by hand to see what the loader
 * accepts. The record and the key lie in separate files, so a save that fails halfway must not
 * leave a mixed pair. The screening test needs no home: it passes in a resolver that plays back
 * scripted answers and counts its calls.
 */
#include "cloud_client/shared_image_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "command/app_state.h"
#include "common/text.h"
#include "net/web_address.h"
#include "db/init_database.h"
#include "platform/paths.h"
#include "platform/user_secret.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using cloud_client::SharedImageService;

// Reads the bytes unchanged, so a comparison with the record covers its line ends as well. A file
// that cannot be opened gives an empty string.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SharedImageServiceTest : public ::testing::Test {
 protected:
  SharedImageServiceTest()
      : paths_(platform::resolve_app_paths_for_home(dir_.path(), platform::MapEnvironment{}).value()),
        state_(std::make_unique<command::AppState>(paths_, platform::make_user_secret_protector(paths_),
                                                   command::ApiKeys{})) {
    // Every home the program opens holds its database.
    auto database = db::init_database(paths_.database_path);
    // A constructor cannot use ASSERT_TRUE, which returns from the function it stands in, so a
    // failed database is reported here and the test body still runs.
    EXPECT_TRUE(database) << (database ? "" : database.error());
  }

  // The values follow the member order of SharedImageService: address, image, vision and edit
  // model, image mode, time of the update. A caller can choose just the address.
  static SharedImageService service(std::string base_url = "https://media.example.com/v1") {
    return {std::move(base_url), "img-1", "vision-1", "edit-1", "edit", "2026-12-01T08:00:00+00:00"};
  }

  // Declaration order matters: paths_ is made from dir_, and state_ from paths_. Destruction runs
  // the other way, so the state is gone before the temporary directory.
  testing::TempDir dir_;
  platform::AppPaths paths_;
  std::unique_ptr<command::AppState> state_;
};

TEST_F(SharedImageServiceTest, ASavedCopyReadsBackAndTheRecordFileNeverHoldsTheKey) {
  // The blanks and the line feed around the key are trimmed on the way through, so the key loaded
  // below has none.
  ASSERT_TRUE(cloud_client::save_shared_image_service_cache(*state_, service(), "  sk-shared-secret \n"));

  EXPECT_EQ(cloud_client::load_shared_image_service(*state_), service());
  EXPECT_EQ(cloud_client::load_shared_media_api_key(*state_), "sk-shared-secret");
  const std::string record = file_text(cloud_client::shared_image_service_path(paths_));
  EXPECT_EQ(record,
            "{\n"
            "  \"baseUrl\": \"https://media.example.com/v1\",\n"
            "  \"imageModel\": \"img-1\",\n"
            "  \"visionModel\": \"vision-1\",\n"
            "  \"editModel\": \"edit-1\",\n"
            "  \"imageMode\": \"edit\",\n"
            "  \"updatedAt\": \"2026-12-01T08:00:00+00:00\"\n"
            "}");
  // The key file is read raw here, while the loader above returns the plain key: the file must not
  // hold the key as plain text.
  EXPECT_EQ(file_text(paths_.shared_media_key_path).find("sk-shared-secret"), std::string::npos);
}

TEST_F(SharedImageServiceTest, RecordFilesTheReadersRefuseGiveNothing) {
  const fs::path path = cloud_client::shared_image_service_path(paths_);
  struct Case {
    const char* text;
    bool loads;
  };
  // Address, image model and vision model must all be present and not blank. The address must use
  // https and name neither a local host nor a login. The first row is the smallest record that
  // loads.
  const Case cases[] = {
      {R"({"baseUrl":"https://a.example","imageModel":"m","visionModel":"v"})", true},
      {R"({"baseUrl":"https://a.example","imageModel":"m"})", false},
      {R"({"baseUrl":"https://a.example","imageModel":"  ","visionModel":"v"})", false},
      {R"({"baseUrl":" ","imageModel":"m","visionModel":"v"})", false},
      {R"({"baseUrl":"http://media.example.com","imageModel":"m","visionModel":"v"})", false},
      // This machine, and no cloud configured on it that lent it.
      {R"({"baseUrl":"http://127.0.0.1:9000","imageModel":"m","visionModel":"v"})", false},
      {R"({"baseUrl":"https://10.0.0.5/v1","imageModel":"m","visionModel":"v"})", false},
      {R"({"baseUrl":"https://user:pw@a.example","imageModel":"m","visionModel":"v"})", false},
      {"not json", false},
      {"", false},
  };
  fs::create_directories(path.parent_path());
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    const auto loaded = cloud_client::load_shared_image_service(*state_);
    EXPECT_EQ(loaded.has_value(), c.loads) << c.text;
    if (loaded) {
      // The edit model and the image mode may be missing from a record; they then load as empty
      // strings, with no default filled in.
      EXPECT_TRUE(loaded->edit_model.empty() && loaded->image_mode.empty()) << c.text;
    }
  }
  EXPECT_FALSE(cloud_client::load_shared_media_api_key(*state_)) << "a record without a key file has no key";
}

TEST_F(SharedImageServiceTest, ARefusedSaveLeavesThePreviousCopy) {
  ASSERT_TRUE(cloud_client::save_shared_image_service_cache(*state_, service(), "sk-old"));

  auto refused = cloud_client::save_shared_image_service_cache(*state_, service("http://media.example.com"), "sk-new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), cloud_client::kSharedServiceAddressRefused);
  EXPECT_FALSE(cloud_client::save_shared_image_service_cache(*state_, service(), "   "));

  // The record cannot be written: the new key must not stay paired with the old record.
  const fs::path record = cloud_client::shared_image_service_path(paths_);
  fs::remove(record);
  // A directory in the place of the record makes the write fail without relying on file
  // permissions. The address and key passed next are acceptable, so the write is what has to fail.
  fs::create_directory(record);
  auto failed = cloud_client::save_shared_image_service_cache(*state_, service("https://other.example"), "sk-new");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(cloud_client::kSaveCloudStateFailedPrefix)) << failed.error();
  EXPECT_EQ(cloud_client::load_shared_media_api_key(*state_), "sk-old");
}

// The screen of a lent service's address looks its name up once and
// answers exactly what it screened, for the requests to connect to: a name
// answering a public address now and this machine a moment later (DNS
// rebinding) is pinned to the address it was screened with; one answer
// naming this machine, the local network or a metadata service among public
// ones refuses the name. Numeric addresses and the cloud's own host are not
// looked up at all.
TEST(SharedServiceScreen, TheNameIsLookedUpOnceAndTheScreenedAnswerIsTheOneConnectedTo) {
  struct Case {
    std::string name;
    std::string base_url;
    std::vector<std::vector<std::string>> answers;  // one per lookup, the last repeated
    std::optional<std::vector<std::string>> pinned;  // none: refused or not looked up
    bool refused = false;
    int lookups = 1;
  };
  const std::vector<Case> cases = {
      {"an honest public answer", "https://media.example.com/v1", {{"93.184.216.34"}}, {{"93.184.216.34"}}},
      {"public now, this machine at the next lookup",
       "https://media.example.com/v1",
       {{"93.184.216.34"}, {"127.0.0.1"}},
       {{"93.184.216.34"}}},
      {"public and loopback together", "https://media.example.com/v1", {{"93.184.216.34", "127.0.0.1"}}, {}, true},
      {"the local network", "https://media.example.com/v1", {{"10.0.0.7"}}, {}, true},
      {"a metadata service", "https://media.example.com/v1", {{"169.254.169.254"}}, {}, true},
      {"loopback in an IPv6 spelling", "https://media.example.com/v1", {{"::ffff:127.0.0.1"}}, {}, true},
      {"a public IP address", "https://93.184.216.34/v1", {{"127.0.0.1"}}, {}, false, 0},
      {"the cloud's own host", "https://cloud.example.com/media/v1", {{"127.0.0.1"}}, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    const net::HostResolver resolver = [&](std::string_view host) -> Result<std::vector<std::string>> {
      EXPECT_EQ(host, ascii_lower(*net::parse_web_address(c.base_url)->host));
      const std::size_t at = std::min<std::size_t>(lookups++, c.answers.size() - 1);
      return c.answers[at];
    };
    auto screened = cloud_client::screen_shared_service_address(c.base_url, "https://cloud.example.com", resolver);
    EXPECT_EQ(lookups, c.lookups);
    if (c.refused) {
      ASSERT_FALSE(screened);
      EXPECT_EQ(screened.error(), cloud_client::kSharedServiceHostRefused);
      continue;
    }
    ASSERT_TRUE(screened) << screened.error();
    EXPECT_FALSE(screened->lookup_failure);
    if (!c.pinned) {
      EXPECT_FALSE(screened->pinned);
      continue;
    }
    ASSERT_TRUE(screened->pinned);
    EXPECT_EQ(screened->pinned->host, "media.example.com");
    EXPECT_EQ(screened->pinned->addresses, *c.pinned);
  }
}

}  // namespace
}  // namespace lumora
