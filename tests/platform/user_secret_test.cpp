#include "platform/user_secret.h"

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

using testing::mode_of;
using testing::read_bytes;
using testing::write_bytes;

class UserSecretTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  fs::path key_path_ = dir_ / "config" / "app.lumora.workstation" / "user.key";
};

TEST(UserKeyPath, SitsInTheApplicationsConfigFolder) {
  const auto paths = resolve_app_paths_for_home("/srv/home", MapEnvironment{});
  ASSERT_TRUE(paths.has_value()) << paths.error();
  EXPECT_EQ(user_key_path(*paths), "/srv/home/config/app.lumora.workstation/user.key");
}

TEST_F(UserSecretTest, MasterKeyIsCreatedPrivatelyOnceAndServesLaterInstances) {
  std::string blob;
  {
    KeyFileUserSecretProtector first(key_path_);
    auto sealed = first.protect("sk-live-123");
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    blob = *sealed;
  }
  EXPECT_EQ(blob.find("sk-live-123"), std::string::npos);
  EXPECT_EQ(mode_of(key_path_), 0600u);
  EXPECT_EQ(mode_of(key_path_.parent_path()), 0700u);
  const std::string key_bytes = read_bytes(key_path_);
  EXPECT_EQ(key_bytes.size(), 32u);

  // A "restart": a new protector over the same file opens the old blob and
  // seals new ones under the same key, which stays as it was.
  KeyFileUserSecretProtector second(key_path_);
  auto opened = second.unprotect(blob);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, "sk-live-123");
  auto again = second.protect("sk-live-123");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, blob) << "every blob gets a fresh nonce";
  EXPECT_EQ(read_bytes(key_path_), key_bytes);

  // A key file whose mode was loosened is made private again on use.
  fs::permissions(key_path_, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(second.unprotect(blob).has_value());
  EXPECT_EQ(mode_of(key_path_), 0600u);
}

TEST_F(UserSecretTest, BlobsThatDoNotAuthenticateAreErrorsNeverData) {
  KeyFileUserSecretProtector mine(key_path_);
  KeyFileUserSecretProtector other_user(dir_ / "other" / "user.key");
  const auto blob = mine.protect("sk-abc");
  const auto foreign = other_user.protect("sk-abc");
  ASSERT_TRUE(blob.has_value() && foreign.has_value());

  std::string flipped = *blob;
  flipped.back() ^= 0x01;
  std::string other_version = *blob;
  other_version[4] = 3;
  // The first format: no key id between the version and the nonce.
  auto first_format = [](const std::string& sealed) { return sealed.substr(0, 4) + '\x01' + sealed.substr(13); };
  const auto opened_first = mine.unprotect(first_format(*blob));
  ASSERT_TRUE(opened_first.has_value()) << opened_first.error();
  EXPECT_EQ(*opened_first, "sk-abc");

  const struct {
    const char* name;
    std::string blob;
    const char* cause_part;
  } cases[] = {
      {"another user's key", *foreign, "sealed under another user's or machine's key ("},
      {"another user's key, first format", first_format(*foreign), "sealed under another user's or machine's key, or altered"},
      {"altered ciphertext", flipped, "altered or cut short"},
      {"truncated", blob->substr(0, blob->size() - 1), "altered or cut short"},
      {"too short", blob->substr(0, 20), "not a secret protected"},
      {"not a blob", std::string(64, 'x'), "not a secret protected"},
      {"unknown version", other_version, "version 3"},
      {"empty", "", "not a secret protected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = mine.unprotect(c.blob);
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().find(c.cause_part), std::string::npos) << opened.error();
  }
}

TEST_F(UserSecretTest, UnprotectWithoutAKeyFailsAndCreatesNone) {
  KeyFileUserSecretProtector sealer(dir_ / "sealer.key");
  const auto blob = sealer.protect("sk-abc");
  ASSERT_TRUE(blob.has_value());

  KeyFileUserSecretProtector keyless(key_path_);
  const auto opened = keyless.unprotect(*blob);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().starts_with(kSealedUnderAnotherKeyCause)) << opened.error();
  EXPECT_NE(opened.error().find("no user key"), std::string::npos) << opened.error();
  EXPECT_FALSE(fs::exists(key_path_.parent_path()));
}

TEST_F(UserSecretTest, DamagedMasterKeyIsReportedAndNeverReplaced) {
  // Replacing a damaged key would make every key file sealed under it
  // unreadable for good; refuse and leave the file for the user to see.
  fs::create_directories(key_path_.parent_path());
  write_bytes(key_path_, "short");
  KeyFileUserSecretProtector protector(key_path_);
  const auto sealed = protector.protect("sk-abc");
  ASSERT_FALSE(sealed.has_value());
  EXPECT_NE(sealed.error().find("damaged"), std::string::npos) << sealed.error();
  EXPECT_EQ(read_bytes(key_path_), "short");
}

// A creator killed between writing the new key's temporary and giving it
// the key's name leaves a key that protects nothing; the next creation
// removes it.
TEST_F(UserSecretTest, CreationRemovesTheTemporaryOfAKilledCreator) {
  fs::create_directories(key_path_.parent_path());
  const fs::path left = key_path_.parent_path() / "user.key.tmp-Xk29fQ";
  write_bytes(left, std::string(32, 'k'));
  KeyFileUserSecretProtector protector(key_path_);
  ASSERT_TRUE(protector.protect("sk-abc").has_value());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_NE(read_bytes(key_path_), std::string(32, 'k'));
}

TEST_F(UserSecretTest, RacingCreatorsAllEndWithTheSameKey) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    const fs::path key_path = dir_ / ("round-" + std::to_string(round)) / "user.key";
    std::vector<std::string> blobs(kThreads);
    std::vector<std::string> errors(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Each thread has its own protector, as separate processes would.
        KeyFileUserSecretProtector protector(key_path);
        start.arrive_and_wait();
        auto sealed = protector.protect("sk-" + std::to_string(i));
        if (sealed) blobs[i] = *sealed; else errors[i] = sealed.error();
      });
    }
    for (auto& thread : threads) thread.join();

    KeyFileUserSecretProtector reader(key_path);
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_EQ(errors[i], "") << "round " << round;
      const auto opened = reader.unprotect(blobs[i]);
      ASSERT_TRUE(opened.has_value()) << "round " << round << ": " << opened.error();
      EXPECT_EQ(*opened, "sk-" + std::to_string(i));
    }
    // Only the key and its lock remain: no temporary file of a losing creator.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(key_path.parent_path())) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"user.key", "user.key.lock"})) << "round " << round;
  }
}

}  // namespace
}  // namespace lumora::platform
