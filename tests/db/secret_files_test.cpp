/*
 * Drives saving, loading and deleting of a protected API key file against real files in a
 * temporary folder that each test gets afresh. A key given to a save is trimmed, sealed by a
 * protector and put in place of the old file; a load reverses this and checks the text it gets. A
 * load has three outcomes, which the tests keep apart: an error, success with no key, and success
 * with a key. Error texts are matched literally, by prefix where a varying detail follows.
 */
#include "db/secret_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;
using platform::KeyFileUserSecretProtector;

using testing::mode_of;
using testing::read_bytes;
using testing::write_bytes;

// The order is whatever directory_iterator yields, so the result is compared only with one-name
// lists. A leftover temporary makes the list longer and fails the comparison.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Thread 3, save 7 gives "sk-3-7". Each pair gives a different key, with no blanks for trimming to
// alter.
std::string fmt_key(int thread, int save) {
  return "sk-" + std::to_string(thread) + "-" + std::to_string(save);
}

// Seals nothing: stands for a protector whose back end is unavailable.
class RefusingProtector final : public platform::UserSecretProtector {
 public:
  Result<std::string> protect(std::string_view) override { return fail("sealing refused"); }
  Result<std::string> unprotect(std::string_view) override { return fail("opening refused"); }
};

class SecretFilesTest : public ::testing::Test {
 protected:
  // Shares only the path with protector_, so whatever it opens must rest on the key file on disk.
  KeyFileUserSecretProtector fresh_protector() const { return KeyFileUserSecretProtector(key_path_); }

  // Members initialise in declaration order: the paths build on dir_ and protector_ takes
  // key_path_, so dir_ stays first and protector_ last.
  testing::TempDir dir_;
  fs::path key_path_ = dir_ / "config" / "user.key";
  fs::path secrets_ = dir_ / "data" / "secrets";
  fs::path file_ = secrets_ / "model-api-key.dpapi";
  KeyFileUserSecretProtector protector_{key_path_};
};

TEST_F(SecretFilesTest, KeyIsStoredTrimmedProtectedAndReadAfterARestart) {
  // The padding mixes ASCII blanks with U+3000 and U+00A0, so trimming only ASCII whitespace would
  // fail the comparison below.
  ASSERT_TRUE(save_secret_file(protector_, file_, " \n\u3000sk-abc-123\t\r\n\u00a0").has_value());

  EXPECT_EQ(mode_of(secrets_), 0700u) << "the missing folder is created, private";
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(read_bytes(file_).find("sk-abc"), std::string::npos);
  EXPECT_EQ(names_in(secrets_), std::vector<std::string>{"model-api-key.dpapi"});

  auto restarted = fresh_protector();
  const auto loaded = load_secret_file(restarted, file_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, "sk-abc-123");

  // Saving again replaces the whole file and leaves nothing else behind.
  ASSERT_TRUE(save_secret_file(protector_, file_, "sk-second").has_value());
  EXPECT_EQ(load_secret_file(restarted, file_).value(), "sk-second");
  EXPECT_EQ(names_in(secrets_), std::vector<std::string>{"model-api-key.dpapi"});
}

TEST_F(SecretFilesTest, MissingFilesAreAbsentAndDeletingThemSucceeds) {
  // The outer result succeeds while the optional inside is empty: a missing file is not an error.
  EXPECT_EQ(load_secret_file(protector_, file_).value(), std::nullopt);
  EXPECT_TRUE(delete_secret_file(file_).has_value());

  ASSERT_TRUE(save_secret_file(protector_, file_, "sk-abc").has_value());
  ASSERT_TRUE(delete_secret_file(file_).has_value());
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(load_secret_file(protector_, file_).value(), std::nullopt);
}

TEST_F(SecretFilesTest, BlankKeyIsRefusedAndCreatesNothing) {
  for (const char* blank : {"", "   ", "\t\r\n", "\u3000\u2003 \u0085"}) {
    SCOPED_TRACE(::testing::PrintToString(blank));
    const auto saved = save_secret_file(protector_, file_, blank);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "API 密钥不能为空");
  }
  EXPECT_FALSE(fs::exists(dir_ / "data"));
  // The refusal has to come before sealing too, or the protector would have left its own key file
  // here.
  EXPECT_FALSE(fs::exists(key_path_));
}

TEST_F(SecretFilesTest, FileOfAnotherUserGivesTheDecryptionText) {
  KeyFileUserSecretProtector other_user(dir_ / "other-user" / "user.key");
  ASSERT_TRUE(save_secret_file(other_user, file_, "sk-secret-value").has_value());
  // Gives protector_ a key of its own first, so the load below fails on a different key and not on
  // a missing one.
  ASSERT_TRUE(save_secret_file(protector_, secrets_ / "mine.dpapi", "sk-mine").has_value());

  const auto loaded = load_secret_file(protector_, file_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().starts_with("Linux 无法解密 API 密钥: ")) << loaded.error();
  // Some detail must follow the prefix, and the next check keeps the secret out of it.
  EXPECT_GT(loaded.error().size(), std::string_view("Linux 无法解密 API 密钥: ").size());
  EXPECT_EQ(loaded.error().find("sk-secret"), std::string::npos);
}

TEST_F(SecretFilesTest, DecryptedContentIsCheckedThenTrimmed) {
  fs::create_directories(secrets_);
  // Bypasses save_secret_file, which would trim or refuse these contents before load could meet
  // them.
  const auto write_sealed = [&](std::string_view plain) {
    write_bytes(file_, protector_.protect(plain).value());
  };

  write_sealed("\xff\xfe not utf-8");
  const auto invalid = load_secret_file(protector_, file_);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "解密后的 API 密钥格式无效");

  // Content that trims to nothing counts as no key, not as an error.
  write_sealed(" \u3000\n");
  EXPECT_EQ(load_secret_file(protector_, file_).value(), std::nullopt);

  write_sealed("\n sk-padded \n");
  EXPECT_EQ(load_secret_file(protector_, file_).value(), "sk-padded");
}

TEST_F(SecretFilesTest, FileSystemFailuresGiveTheirTexts) {
  // A regular file where the folder should be.
  fs::create_directories(dir_ / "data");
  write_bytes(secrets_, "not a folder");
  const auto saved = save_secret_file(protector_, file_, "sk-abc");
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("无法创建密钥目录: ")) << saved.error();
  // The stray file must go, or creating the folders below would fail.
  fs::remove(secrets_);

  // A folder where the key file should be.
  fs::create_directories(file_ / "child");
  const auto loaded = load_secret_file(protector_, file_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().starts_with("无法读取加密密钥: ")) << loaded.error();
  const auto replaced = save_secret_file(protector_, file_, "sk-abc");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(replaced.error().starts_with("无法保存加密 API 密钥: ")) << replaced.error();
  // The child matters here: an empty folder could be removed like a file, but one with content
  // cannot.
  const auto deleted = delete_secret_file(file_);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(deleted.error().starts_with("无法删除加密 API 密钥: ")) << deleted.error();
  EXPECT_EQ(names_in(secrets_), std::vector<std::string>{"model-api-key.dpapi"})
      << "a failed save leaves no temporary file";
}

TEST_F(SecretFilesTest, FailedSaveKeepsThePreviousKey) {
  ASSERT_TRUE(save_secret_file(protector_, file_, "sk-old").has_value());
  RefusingProtector refusing;
  const auto saved = save_secret_file(refusing, file_, "sk-new");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Linux 无法加密 API 密钥: sealing refused");
  EXPECT_EQ(load_secret_file(protector_, file_).value(), "sk-old");
}

TEST_F(SecretFilesTest, FileOfFourGibibytesIsTooLarge) {
  fs::create_directories(secrets_);
  write_bytes(file_, "");
  // 4LL << 30 is 4294967296, one more than 32 bits can hold, so a size cut to 32 bits would read
  // as 0. The LL keeps the shift from overflowing int.
  ASSERT_EQ(::truncate(file_.c_str(), 4LL << 30), 0);  // sparse: takes no disk space
  const auto loaded = load_secret_file(protector_, file_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "加密密钥文件过大");
}

TEST_F(SecretFilesTest, ConcurrentSavesLeaveOneReadableFile) {
  constexpr int kThreads = 8;
  constexpr int kSavesEach = 15;
  // Filled before any thread starts and only read afterwards, so the threads can search it without
  // a lock.
  std::set<std::string> written;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kSavesEach; ++i) written.insert(fmt_key(t, i));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it; the rest is captured by reference and outlives the
    // threads, which are joined below.
    threads.emplace_back([&, t] {
      // No user key exists yet, so the first saves also race to create it. Threads ending up with
      // different keys could not open each other's files.
      KeyFileUserSecretProtector own(key_path_);
      for (int i = 0; i < kSavesEach; ++i) {
        if (!save_secret_file(own, file_, fmt_key(t, i))) ++failures;
        // Readers in between always find a complete file.
        auto loaded = load_secret_file(own, file_);
        // Another thread may have saved in between, so any written key is accepted, not just this
        // thread's latest.
        if (!loaded || !*loaded || !written.contains(**loaded)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const auto last = load_secret_file(protector_, file_);
  ASSERT_TRUE(last.has_value() && last->has_value());
  EXPECT_TRUE(written.contains(**last));
  EXPECT_EQ(names_in(secrets_), std::vector<std::string>{"model-api-key.dpapi"});
}

}  // namespace
}  // namespace lumora::db
