// The model key container on real files protected with a real user key.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ai_model_center/model_keys.h"
#include "platform/file_lock.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::ai_model_center {
namespace {

namespace fs = std::filesystem;

// Drives the encrypted model key container through load, read, update and save on real files in a
// temporary folder. The fixture holds a protector with its own user key file, the container path
// and the mutex that update cycles share, and write_plain seals chosen text so that a test can
// decide what decryption yields. load_model_keys reports damage as an error, read_model_keys turns
// it into a notice with no keys, and update_model_keys runs a callback between a load and a save.
// Tests compare raw bytes and folder listings as well as results, because an unwanted write or a
// stray file would not show in a return value.
class ModelKeyFile : public ::testing::Test {
 protected:
  // Writes `plain` as the container's decrypted content, byte for byte.
  void write_plain(std::string_view plain) {
    // Sealing with the fixture's own protector lets the later load get past decryption, so what is
    // tested is how the content itself is judged.
    auto blob = protector_.protect(plain);
    // On failure this leaves the helper, not the calling test, and the file keeps its former
    // content.
    ASSERT_TRUE(blob) << blob.error();
    // The fixture only composes the path, so the folder has to be made here. An existing folder is
    // accepted, which lets a test call this helper repeatedly.
    fs::create_directories(path_.parent_path());
    testing::write_bytes(path_, *blob);
  }

  // Must stay declared before protector_ and path_: members are initialised in declaration order,
  // and both of those build their paths from it.
  testing::TempDir dir_;
  platform::KeyFileUserSecretProtector protector_{dir_ / "config" / "user.key"};
  fs::path path_ = dir_ / "data" / "secrets" / "ai-model-keys.dpapi";
  Mutex cycle_lock_;
};

TEST_F(ModelKeyFile, MissingFileIsEmptyAndAnEmptyContainerLeavesNoFile) {
  auto empty = load_model_keys(protector_, path_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(save_model_keys(protector_, path_, {{"ai-provider:custom-1", "sk-provider-secret"}}));
  EXPECT_TRUE(fs::exists(path_));
  // Searches the raw file, not the decrypted content, so a save that skipped the encryption would
  // be caught.
  EXPECT_EQ(testing::read_bytes(path_).find("sk-provider-secret"), std::string::npos) << "stored in clear";
  auto loaded = load_model_keys(protector_, path_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, (ModelKeyContainer{{"ai-provider:custom-1", "sk-provider-secret"}}));

  // Erasing the sole entry leaves an empty map. An empty container is represented by having no
  // file, so the cycle has to delete it instead of sealing an empty object.
  ASSERT_TRUE(update_model_keys(protector_, path_, cycle_lock_, [](ModelKeyContainer& keys) -> Status {
    keys.erase("ai-provider:custom-1");
    return {};
  }));
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ModelKeyFile, ContentMustBeOneObjectOfStrings) {
  write_plain("{\"ai-model:m\":\"k1\",\"ai-provider:p\":\"k2\"}\n");
  auto loaded = load_model_keys(protector_, path_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->size(), 2u);

  // In turn: an array, a number as a value, text after a complete object, a bare string and an
  // unclosed brace. Each one decrypts properly, so the damage prefix has to cover bad content as
  // well as failed decryption.
  for (const std::string_view invalid : {"[]", R"({"ai-model:m":1})", R"({"a":"b"} x)", R"("text")", "{"}) {
    write_plain(invalid);
    auto refused = load_model_keys(protector_, path_);
    ASSERT_FALSE(refused) << invalid;
    EXPECT_TRUE(refused.error().starts_with(kModelKeysDamagedPrefix)) << refused.error();
  }
  // Whitespace inside a valid seal counts as an empty container. A file of zero bytes is
  // different: the next test expects that to be damage.
  write_plain("  \n ");
  auto blank = load_model_keys(protector_, path_);
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_TRUE(blank->empty());
}

// Each way a container can be damaged: readers see no keys and the notice;
// a change that leaves no entry writes nothing; one that adds an entry
// keeps the damaged file under a new name and starts a new container.
TEST_F(ModelKeyFile, ADamagedFileIsSetAsideOnlyWhenAKeyIsSaved) {
  const std::vector<std::pair<std::string, std::function<void()>>> damages = {
      {"empty", [&] { testing::write_bytes(path_, ""); }},
      {"truncated",
       [&] {
         ASSERT_TRUE(save_model_keys(protector_, path_, {{"ai-model:m", "k"}}));
         const std::string whole = testing::read_bytes(path_);
         testing::write_bytes(path_, whole.substr(0, whole.size() / 2));
       }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    // Clears the set-aside file of the previous round, which would otherwise raise the count of
    // kept files to 2.
    fs::remove_all(path_.parent_path());
    fs::create_directories(path_.parent_path());
    damage();
    // Reference bytes for both later checks: the file in place after the erase, and the renamed
    // file after the add.
    const std::string before = testing::read_bytes(path_);

    auto reading = read_model_keys(protector_, path_);
    ASSERT_TRUE(reading) << reading.error();
    EXPECT_TRUE(reading->keys.empty());
    ASSERT_TRUE(reading->damaged_notice);
    // The notice already names the file the container would be moved to, although reading has
    // moved nothing.
    EXPECT_TRUE(reading->damaged_notice->starts_with(
        std::string(kModelKeysDamagedPrefix) + "ai-model-keys.dpapi.damaged-"))
        << *reading->damaged_notice;
    auto strict = load_model_keys(protector_, path_);
    ASSERT_FALSE(strict);
    EXPECT_TRUE(strict.error().starts_with(kModelKeysDamagedPrefix)) << strict.error();

    // The callback starts from an empty map because the damaged keys cannot be read, and the erase
    // leaves it empty. In a healthy container that result deletes the file; here the file must
    // stay.
    ASSERT_TRUE(update_model_keys(protector_, path_, cycle_lock_, [](ModelKeyContainer& keys) -> Status {
      keys.erase("ai-model:m");
      return {};
    }));
    EXPECT_EQ(testing::read_bytes(path_), before) << "a clear touched the damaged file";

    // Adding an entry gives the cycle something to save, so the damaged file has to be moved away
    // before the new container takes its name.
    ASSERT_TRUE(update_model_keys(protector_, path_, cycle_lock_, [](ModelKeyContainer& keys) -> Status {
      keys["ai-model:n"] = "new";
      return {};
    }));
    auto loaded = load_model_keys(protector_, path_);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, (ModelKeyContainer{{"ai-model:n", "new"}}));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
      if (entry.path().filename().string().starts_with("ai-model-keys.dpapi.damaged-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::read_bytes(kept[0]), before);
  }
}

// A container sealed under another user's key is whole: readers see no keys
// and the notice that says so, every change stops at the load with it, and
// the file is neither cleared, moved nor saved over, so its keys open again
// once that user's key is there.
TEST_F(ModelKeyFile, AContainerSealedForAnotherUserIsNeverChangedAndOpensWithItsKey) {
  platform::KeyFileUserSecretProtector other(dir_ / "other" / "user.key");
  // Uses the protector once before the load, so that the container meets this user's own key and
  // not a user who has none yet.
  ASSERT_TRUE(protector_.protect("make this user's key"));
  ASSERT_TRUE(save_model_keys(other, path_, {{"ai-model:m", "sk-theirs"}}));
  const std::string before = testing::read_bytes(path_);

  auto reading = read_model_keys(protector_, path_);
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_TRUE(reading->keys.empty());
  // The damage field stays unset while notice() still has text, which keeps a foreign seal apart
  // from damage that may be set aside.
  EXPECT_FALSE(reading->damaged_notice);
  EXPECT_EQ(reading->notice(), std::string(kModelKeysSealedElsewhereNotice));
  EXPECT_EQ(load_model_keys(protector_, path_).error(), kModelKeysSealedElsewhereNotice);

  // Runs one change that ends with no entries and one that ends with an entry, the two outcomes
  // that are treated differently for a damaged file. Here both must fail alike.
  for (const bool adds : {false, true}) {
    auto changed = update_model_keys(protector_, path_, cycle_lock_, [&](ModelKeyContainer& keys) -> Status {
      if (adds) keys["ai-model:n"] = "sk-new";
      keys.erase("ai-model:m");
      return {};
    });
    ASSERT_FALSE(changed) << adds;
    EXPECT_EQ(changed.error(), kModelKeysSealedElsewhereNotice);
  }
  EXPECT_EQ(testing::read_bytes(path_), before);
  for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("ai-model-keys.dpapi.damaged-")) << entry.path();
  }
  auto theirs = load_model_keys(other, path_);
  ASSERT_TRUE(theirs) << theirs.error();
  EXPECT_EQ(*theirs, (ModelKeyContainer{{"ai-model:m", "sk-theirs"}}));
}

// A container that cannot be read at all is an error, never set aside.
TEST_F(ModelKeyFile, AnUnreadableFileIsAnErrorAndIsNeverOverwritten) {
  // A directory at the container's path cannot be read as a file whatever rights the test runs
  // with, which removing permissions would not ensure.
  fs::create_directories(path_);
  auto loaded = read_model_keys(protector_, path_);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("无法读取加密密钥: ")) << loaded.error();
  auto changed = update_model_keys(protector_, path_, cycle_lock_, [](ModelKeyContainer& keys) -> Status {
    keys["ai-model:n"] = "new";
    return {};
  });
  // The same text as the plain read shows that the update stopped at its load, before the added
  // key could be saved.
  EXPECT_EQ(changed.error(), loaded.error());
  EXPECT_TRUE(fs::is_directory(path_));
  // Nothing beside it but the lock file the cycle took.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_.parent_path())) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before the exact comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{path_.filename().string(), path_.filename().string() + ".lock"}));
}

TEST_F(ModelKeyFile, ARefusedChangeWritesNothing) {
  ASSERT_TRUE(save_model_keys(protector_, path_, {{"ai-model:m", "k"}}));
  auto refused = update_model_keys(protector_, path_, cycle_lock_, [](ModelKeyContainer& keys) -> Status {
    // Empties the map before failing. Had the cycle saved it, the file would be gone; the one
    // remaining entry shows that a refused callback's changes are dropped.
    keys.clear();
    return fail("no");
  });
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(load_model_keys(protector_, path_)->size(), 1u);
}

TEST_F(ModelKeyFile, ConcurrentCyclesKeepEveryEntry) {
  constexpr int kWriters = 8;
  constexpr int kRounds = 5;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    // The writer number is captured by value because the loop changes it while threads run. The
    // other captures are references, which hold because the threads are joined before the test
    // ends.
    writers.emplace_back([&, writer] {
      for (int round = 0; round < kRounds; ++round) {
        auto done = update_model_keys(protector_, path_, cycle_lock_, [&](ModelKeyContainer& keys) -> Status {
          keys[fmt::format("ai-model:{}-{}", writer, round)] = "key";
          return {};
        });
        EXPECT_TRUE(done) << done.error();
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  auto loaded = load_model_keys(protector_, path_);
  ASSERT_TRUE(loaded) << loaded.error();
  // 8 writers with 5 rounds each add 40 distinct names, from ai-model:0-0 to ai-model:7-4. Two
  // cycles that loaded the same state would overwrite each other and leave fewer.
  EXPECT_EQ(loaded->size(), static_cast<std::size_t>(kWriters * kRounds));
  // Only the container and its lock file are left in the folder: no
  // temporary files.
  for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
    const fs::path name = entry.path().filename();
    EXPECT_TRUE(name == path_.filename() || name == platform::lock_file_path(path_).filename()) << name;
  }
}

TEST(ModelKeyEntries, NamesAndUsableKeys) {
  // Entry names take the id as it is, spaces included, so callers must trim beforehand if they
  // want one name per id.
  EXPECT_EQ(provider_key_entry(" P "), "ai-provider: P ");
  EXPECT_EQ(model_key_entry("model-1"), "ai-model:model-1");
  // An ideographic space counts as blank, so the first key is unusable, while " k " is usable and
  // comes back untrimmed.
  const ModelKeyContainer keys{{"ai-model:a", " \u3000"}, {"ai-model:b", " k "}};
  EXPECT_EQ(usable_key(keys, "ai-model:a"), std::nullopt);
  EXPECT_EQ(usable_key(keys, "ai-model:b"), " k ");
  EXPECT_EQ(usable_key(keys, "ai-model:c"), std::nullopt);
  // The names include ai-model:a although its key is blank: listing an entry does not mean that
  // its key can be used.
  EXPECT_EQ(key_entry_names(keys), (KeyEntryNames{"ai-model:a", "ai-model:b"}));
}

}  // namespace
}  // namespace lumora::ai_model_center
