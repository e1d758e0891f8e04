/*
 * Holds the API keys and ERP secrets kept in memory by AppState against the key files on disk.
 * Most cases call start(), which loads the files through a fresh protector as a new process would,
 * then use the command functions and compare what is held with key_on_disk. Saving a key calls the
 * protector while the key lock is held, so ScriptedProtector can throw or pause at that point to
 * break the lock or keep a reader waiting. The model and media keys share one lock; the ERP
 * secrets have a separate one and do not survive a restart.
 */
#include "command/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/secret_files.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

namespace fs = std::filesystem;
using platform::UserSecretProtector;

// Delegates to a real protector, optionally throwing or pausing inside
// protect(): a fault or a slow disk while the key lock is held.
class ScriptedProtector final : public UserSecretProtector {
 public:
  explicit ScriptedProtector(std::shared_ptr<UserSecretProtector> real) : real_(std::move(real)) {}

  // Neither flag is cleared by a call: after throw_next() every later protect() throws as well.
  // After release() a later call passes without waiting, because released_ stays true.
  Result<std::string> protect(std::string_view plain) override {
    if (throw_next_) throw std::runtime_error("fault while sealing");
    if (pause_next_) {
      std::unique_lock lock(mutex_);
      paused_ = true;
      changed_.notify_all();
      // Waiting gives up mutex_, so the test thread can enter wait_until_paused() and release()
      // while this call is held here.
      changed_.wait(lock, [&] { return released_; });
    }
    return real_->protect(plain);
  }
  Result<std::string> unprotect(std::string_view blob) override { return real_->unprotect(blob); }

  void throw_next() { throw_next_ = true; }
  void pause_next() { pause_next_ = true; }
  void wait_until_paused() {
    std::unique_lock lock(mutex_);
    // The predicate covers a writer that paused before this wait began; the call then returns at
    // once.
    changed_.wait(lock, [&] { return paused_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<UserSecretProtector> real_;
  // The test thread sets these two flags while another thread may be in protect(), so they are
  // atomic. paused_ and released_ are read and written only under mutex_.
  std::atomic<bool> throw_next_ = false;
  std::atomic<bool> pause_next_ = false;
  std::mutex mutex_;
  // One condition variable serves both directions, so each waiter checks its own flag after
  // waking.
  std::condition_variable changed_;
  bool paused_ = false;
  bool released_ = false;
};

class AppStateTest : public ::testing::Test {
 protected:
  AppStateTest() : paths_(platform::resolve_app_paths_for_home(dir_.path(), platform::MapEnvironment{}).value()) {}

  // A new process on the same folders: fresh protector, keys read from disk.
  std::unique_ptr<command::AppState> start() {
    // The same protector loads the keys and then goes into the state for later saves.
    auto protector = platform::make_user_secret_protector(paths_);
    command::LoadedApiKeys loaded = command::load_api_keys(paths_, *protector);
    return std::make_unique<command::AppState>(paths_, protector, std::move(loaded.keys));
  }

  // Reads the file with a protector of its own, so the answer does not depend on what a running
  // state holds. A missing file gives no value; a read error makes value() throw and fails the
  // test.
  std::optional<std::string> key_on_disk(const fs::path& path) {
    auto protector = platform::make_user_secret_protector(paths_);
    return db::load_secret_file(*protector, path).value();
  }

  // paths_ is built from dir_.path(), so dir_ must stay declared first.
  testing::TempDir dir_;
  platform::AppPaths paths_;
};

TEST_F(AppStateTest, FreshInstallationHoldsNoKeysAndNoErpSecrets) {
  auto protector = platform::make_user_secret_protector(paths_);
  const command::LoadedApiKeys loaded = command::load_api_keys(paths_, *protector);
  EXPECT_FALSE(loaded.keys.model_key || loaded.keys.media_key);
  EXPECT_FALSE(loaded.media_key_present);

  const auto state = start();
  EXPECT_EQ(command::model_api_key(*state).value(), std::nullopt);
  EXPECT_EQ(command::media_api_key(*state).value(), std::nullopt);
  EXPECT_EQ(command::erp_secret(*state, "erp-1").value(), std::nullopt);
  EXPECT_TRUE(command::erp_secret_connection_ids(*state).value().empty());
  EXPECT_EQ(state->db_path(), paths_.database_path);
  EXPECT_EQ(state->media_key_path(), paths_.media_key_path);
}

TEST_F(AppStateTest, KeysSurviveARestartWhileErpSecretsDoNot) {
  {
    // The inner scope destroys the first state before the restart, so the later values can only
    // come from the files.
    const auto state = start();
    // Blanks around a key are cut off, including the line break and the ideographic space U+3000.
    const auto outcome = command::apply_key_changes(*state, {.new_key = "  sk-model\n"},
                                           {.new_key = "\u3000sk-media "});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->model_key_changed && outcome->media_key_changed);
    ASSERT_TRUE(command::set_erp_secret(*state, "erp-1", "pw").has_value());
    EXPECT_EQ(command::model_api_key(*state).value(), "sk-model");
  }
  auto protector = platform::make_user_secret_protector(paths_);
  EXPECT_TRUE(command::load_api_keys(paths_, *protector).media_key_present);

  const auto restarted = start();
  EXPECT_EQ(command::model_api_key(*restarted).value(), "sk-model");
  EXPECT_EQ(command::media_api_key(*restarted).value(), "sk-media");
  EXPECT_EQ(command::erp_secret(*restarted, "erp-1").value(), std::nullopt);
}

TEST_F(AppStateTest, UnreadableKeyFilesLeaveKeysAbsentButTheMediaFileCounts) {
  fs::create_directories(paths_.secrets_dir);
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the keys are loaded.
  std::ofstream(paths_.model_key_path) << "not a protected key";
  std::ofstream(paths_.media_key_path) << "not a protected key";

  auto protector = platform::make_user_secret_protector(paths_);
  const command::LoadedApiKeys loaded = command::load_api_keys(paths_, *protector);
  EXPECT_FALSE(loaded.keys.model_key || loaded.keys.media_key);
  // media_key_present reports that the file is there, not that a key could be read from it.
  EXPECT_TRUE(loaded.media_key_present);
}

TEST_F(AppStateTest, SaveMediaApiKeyChangesFileAndMemoryTogether) {
  const auto state = start();
  ASSERT_TRUE(command::save_media_api_key(*state, " sk-first ").has_value());
  EXPECT_EQ(command::media_api_key(*state).value(), "sk-first");
  EXPECT_EQ(key_on_disk(paths_.media_key_path), "sk-first");

  // A key of blanks only is an error here, and it leaves both the file and the held key as they
  // were. In a KeyChange the same input is no error and simply changes nothing.
  const auto blank = command::save_media_api_key(*state, " \n ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), "媒体 API Key 不能为空");
  EXPECT_EQ(command::media_api_key(*state).value(), "sk-first");
  EXPECT_EQ(key_on_disk(paths_.media_key_path), "sk-first");

  // The file cannot be written: the key that failed is never held. (While
  // the folder is away no key file is there, and the held key follows its
  // file; with the folder back it is the key saved before.)
  fs::rename(paths_.secrets_dir, dir_ / "moved-secrets");
  // A plain file takes the folder's name, so the folder cannot be created and the save fails
  // before a key is written.
  std::ofstream(paths_.secrets_dir) << "a file where the folder belongs";
  const auto failed = command::save_media_api_key(*state, "sk-second");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("无法创建密钥目录: ")) << failed.error();
  EXPECT_NE(command::media_api_key(*state).value(), "sk-second");
  fs::remove(paths_.secrets_dir);
  fs::rename(dir_ / "moved-secrets", paths_.secrets_dir);
  EXPECT_EQ(command::media_api_key(*state).value(), "sk-first");
}

TEST_F(AppStateTest, KeyChangeRule) {
  // `held` is the key on disk before the start, and `changed` is the answer expected from
  // apply_key_change. Clearing when nothing is held answers false, because nothing was there to
  // remove.
  const struct {
    const char* name;
    std::optional<std::string> held;
    command::KeyChange change;
    bool changed;
    std::optional<std::string> held_after;
  } cases[] = {
      {"new key", std::nullopt, {.new_key = " sk-new "}, true, "sk-new"},
      {"replaced key", "sk-old", {.new_key = "sk-new"}, true, "sk-new"},
      {"blank key changes nothing", "sk-old", {.new_key = " \t "}, false, "sk-old"},
      {"no key changes nothing", "sk-old", {}, false, "sk-old"},
      {"clear", "sk-old", {.clear = true}, true, std::nullopt},
      {"clear with nothing held", std::nullopt, {.clear = true}, false, std::nullopt},
      {"clear wins over a new key", "sk-old", {.clear = true, .new_key = "sk-new"}, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Both kinds must follow the same rule, so the seven rows make fourteen runs.
    for (const command::ApiKeyKind kind : {command::ApiKeyKind::kModel, command::ApiKeyKind::kMedia}) {
      SCOPED_TRACE(std::string(c.name) + (kind == command::ApiKeyKind::kModel ? " (model)" : " (media)"));
      const fs::path& file = kind == command::ApiKeyKind::kModel ? paths_.model_key_path
                                                        : paths_.media_key_path;
      // All runs share one folder, so the key left by the run before has to go first.
      fs::remove(file);
      if (c.held) {
        auto protector = platform::make_user_secret_protector(paths_);
        // The key is written straight to its file before start(), which then loads it as the held
        // key.
        ASSERT_TRUE(db::save_secret_file(*protector, file, *c.held).has_value());
      }
      const auto state = start();
      const auto changed = command::apply_key_change(*state, kind, c.change);
      ASSERT_TRUE(changed.has_value()) << changed.error();
      EXPECT_EQ(*changed, c.changed);
      const auto held = kind == command::ApiKeyKind::kModel ? command::model_api_key(*state) : command::media_api_key(*state);
      EXPECT_EQ(held.value(), c.held_after);
      EXPECT_EQ(key_on_disk(file), c.held_after);
    }
  }
}

TEST_F(AppStateTest, BrokenKeyLockAnswersOnlyItsTextsWhileErpSecretsStillWork) {
  auto scripted = std::make_shared<ScriptedProtector>(platform::make_user_secret_protector(paths_));
  // The keys are given to the state directly and no file is written, so the later check for a
  // missing media file shows that the failed save left nothing behind.
  command::AppState state(paths_, scripted, command::ApiKeys{.model_key = "sk-model", .media_key = "sk-media"});

  scripted->throw_next();
  const auto faulted = command::save_media_api_key(state, "sk-new");
  ASSERT_FALSE(faulted.has_value());
  // The exception does not reach the caller. It comes back as the text of a broken lock, and the
  // lock stays broken from then on.
  EXPECT_EQ(faulted.error(), "视觉与生图密钥内存锁已损坏");
  EXPECT_TRUE(state.api_keys().broken());

  // The fault happened while saving the media key, but the model key is behind the same lock. Only
  // the text differs, according to the key that was asked for.
  EXPECT_EQ(command::model_api_key(state).error(), "模型密钥内存锁已损坏");
  EXPECT_EQ(command::media_api_key(state).error(), "视觉与生图密钥内存锁已损坏");
  EXPECT_EQ(command::save_media_api_key(state, "sk-other").error(), "视觉与生图密钥内存锁已损坏");
  // Blank input is refused before the lock is looked at, so its own text still wins.
  EXPECT_EQ(command::save_media_api_key(state, "  ").error(), "媒体 API Key 不能为空");
  EXPECT_EQ(command::apply_key_change(state, command::ApiKeyKind::kModel, {.clear = true}).error(),
            "模型密钥内存锁已损坏");
  // A change that asks for nothing still enters the lock and reports that it is broken.
  EXPECT_EQ(command::apply_key_change(state, command::ApiKeyKind::kMedia, {}).error(), "视觉与生图密钥内存锁已损坏");
  // With both kinds in one call, the model key's text is the one returned.
  EXPECT_EQ(command::apply_key_changes(state, {}, {}).error(), "模型密钥内存锁已损坏");
  EXPECT_FALSE(fs::exists(paths_.media_key_path)) << "nothing reached the disk";

  ASSERT_TRUE(command::set_erp_secret(state, "erp-1", "pw").has_value());
  EXPECT_EQ(command::erp_secret(state, "erp-1").value(), "pw");
  EXPECT_EQ(command::erp_secret_connection_ids(state).value(), std::vector<std::string>{"erp-1"});
}

TEST_F(AppStateTest, BrokenErpLockLeavesTheKeysWorking) {
  const auto state = start();
  ASSERT_TRUE(command::set_erp_secret(*state, "erp-1", "pw").has_value());
  // A section that finds it left the map half changed gives up on it.
  const Status abandoned = state->erp_secrets().run(
      command::kErpSecretLockBroken, [](command::ErpSecrets& secrets, command::SectionControl& control) -> Status {
        secrets.clear();
        // After abandon() the returned success no longer counts: run() answers with the text it
        // was given, and later sections get the same.
        control.abandon();
        return {};
      });
  EXPECT_EQ(abandoned.error(), "ERP 密钥内存锁已损坏");

  EXPECT_EQ(command::erp_secret(*state, "erp-1").error(), "ERP 密钥内存锁已损坏");
  // Removing a secret needs the lock as well, so it fails just like setting one.
  EXPECT_EQ(command::set_erp_secret(*state, "erp-1", std::nullopt).error(), "ERP 密钥内存锁已损坏");
  EXPECT_EQ(command::erp_secret_connection_ids(*state).error(), "ERP 密钥内存锁已损坏");

  ASSERT_TRUE(command::save_media_api_key(*state, "sk-media").has_value());
  EXPECT_EQ(command::media_api_key(*state).value(), "sk-media");
  EXPECT_EQ(command::model_api_key(*state).value(), std::nullopt);
}

TEST_F(AppStateTest, ErpSecretsAreKeptAsGivenAndRemovedWhenBlank) {
  const auto state = start();
  // Unlike API keys, a secret keeps its surrounding blanks, since they may be part of a password.
  ASSERT_TRUE(command::set_erp_secret(*state, "erp-b", " pw with blanks ").has_value());
  ASSERT_TRUE(command::set_erp_secret(*state, "erp-a", "first").has_value());
  ASSERT_TRUE(command::set_erp_secret(*state, "erp-a", "second").has_value());
  EXPECT_EQ(command::erp_secret(*state, "erp-b").value(), " pw with blanks ");
  EXPECT_EQ(command::erp_secret(*state, "erp-a").value(), "second");
  EXPECT_EQ(command::erp_secret(*state, "ERP-A").value(), std::nullopt) << "ids match exactly";
  // The ids come back sorted: erp-b was set first, yet erp-a is listed before it.
  EXPECT_EQ(command::erp_secret_connection_ids(*state).value(), (std::vector<std::string>{"erp-a", "erp-b"}));

  // A secret made only of blanks, here U+3000 and a space, removes the entry just as passing no
  // value does.
  ASSERT_TRUE(command::set_erp_secret(*state, "erp-b", "\u3000 ").has_value());
  ASSERT_TRUE(command::set_erp_secret(*state, "erp-a", std::nullopt).has_value());
  // Removing an id that was never set is a success, not an error.
  ASSERT_TRUE(command::set_erp_secret(*state, "never-set", std::nullopt).has_value());
  EXPECT_TRUE(command::erp_secret_connection_ids(*state).value().empty());
}

TEST_F(AppStateTest, ReadersWaitWhileAKeyIsBeingWritten) {
  auto scripted = std::make_shared<ScriptedProtector>(platform::make_user_secret_protector(paths_));
  command::AppState state(paths_, scripted, command::ApiKeys{.media_key = "sk-old"});

  scripted->pause_next();
  // The async policy is needed: a deferred task would not start before get(), and
  // wait_until_paused() would never return.
  auto writer = std::async(std::launch::async, [&] { return command::save_media_api_key(state, "sk-new"); });
  // Once the writer is paused it holds the key lock, so the reader started next is certain to meet
  // it.
  scripted->wait_until_paused();
  auto reader = std::async(std::launch::async, [&] { return command::media_api_key(state); });
  // This has to be an EXPECT. Returning early would skip release(), and the destructor of the
  // writer's future would then wait forever.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "a reader must not see the key before its file is written";
  scripted->release();
  ASSERT_TRUE(writer.get().has_value());
  // The reader gets the new key rather than sk-old, because it could enter only after the save was
  // complete.
  EXPECT_EQ(reader.get().value(), "sk-new");
}

TEST_F(AppStateTest, ConcurrentSavesLeaveTheFileMatchingMemory) {
  const auto state = start();
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string key = "sk-" + std::to_string(t) + "-" + std::to_string(i);
        // Even threads save through one function and odd ones through the other, so the two ways
        // of writing the media key also compete with each other. Six threads with ten keys each
        // make 60 saves.
        const bool saved =
            t % 2 == 0 ? command::save_media_api_key(*state, key).has_value()
                       : command::apply_key_change(*state, command::ApiKeyKind::kMedia, {.new_key = key}).has_value();
        // Another thread may have saved in between, so the key read here need not be the one just
        // written. Only its presence is checked.
        if (!saved || !command::media_api_key(*state).value()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Which key came last is left open; the file and the memory just have to agree on it. The
  // comparison is meaningful only after all threads have been joined.
  EXPECT_EQ(key_on_disk(paths_.media_key_path), command::media_api_key(*state).value());
}

}  // namespace
}  // namespace lumora::app
