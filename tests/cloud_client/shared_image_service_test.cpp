#include "cloud_client/shared_image_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "command/app_state.h"
#include "db/init_database.h"
#include "platform/paths.h"
#include "platform/user_secret.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using cloud_client::SharedImageService;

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
    EXPECT_TRUE(database) << (database ? "" : database.error());
  }

  static SharedImageService service(std::string base_url = "https://media.example.com/v1") {
    return {std::move(base_url), "img-1", "vision-1", "edit-1", "edit", "2026-12-01T08:00:00+00:00"};
  }

  testing::TempDir dir_;
  platform::AppPaths paths_;
  std::unique_ptr<command::AppState> state_;
};

TEST_F(SharedImageServiceTest, ASavedCopyReadsBackAndTheRecordFileNeverHoldsTheKey) {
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
  EXPECT_EQ(file_text(paths_.shared_media_key_path).find("sk-shared-secret"), std::string::npos);
}

TEST_F(SharedImageServiceTest, RecordFilesTheReadersRefuseGiveNothing) {
  const fs::path path = cloud_client::shared_image_service_path(paths_);
  struct Case {
    const char* text;
    bool loads;
  };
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
  fs::create_directory(record);
  auto failed = cloud_client::save_shared_image_service_cache(*state_, service("https://other.example"), "sk-new");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(cloud_client::kSaveCloudStateFailedPrefix)) << failed.error();
  EXPECT_EQ(cloud_client::load_shared_media_api_key(*state_), "sk-old");
}

}  // namespace
}  // namespace lumora
