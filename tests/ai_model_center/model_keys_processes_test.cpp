// The key container written by several real processes on one home at once
// (lumora-invoke started side by side): after every round the container
// holds exactly the keys answered as saved, nothing cleared or deleted comes
// back; a writer killed while replacing the container leaves the old or the
// new key; and temporaries a crashed writer left are gone after the next
// change.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ai_model_center/connection_tests.h"
#include "ai_model_center/model_center_store.h"
#include "ai_model_center/model_keys.h"
#include "common/json/json.h"
#include "db/run_marks.h"
#include "platform/paths.h"
#include "platform/user_secret.h"
#include "fakes/fake_openai_server.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/run_process.h"
#include "support/stopped_invoke.h"
#include "support/temp_dir.h"

namespace lumora::ai_model_center {
namespace {

namespace fs = std::filesystem;

class ModelKeysAcrossProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    auto paths = platform::resolve_app_paths_for_home(home_.path());
    ASSERT_TRUE(paths) << paths.error();
    container_ = paths->ai_model_keys_path;
    database_ = paths->database_path;
    media_key_ = paths->media_key_path;
    protector_ = platform::make_user_secret_protector(*paths);
  }

  testing::ProcessResult invoke(std::string_view command, const std::string& arguments) {
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command), arguments});
  }

  std::string add_provider(int index) {
    auto result = invoke("save_ai_provider_profile",
                         fmt::format(R"({{"input":{{"id":null,"displayName":"中转{}","protocol":"openai_compatible",)"
                                     R"("baseUrl":"https://relay{}.test/v1","description":"","providerKind":"relay",)"
                                     R"("enabled":true}}}})",
                                     index, index));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto view = json::parse(result.out);
    if (!view) return {};
    for (const json::Value& provider : view->find("providers")->as_array()) {
      if (provider.find("displayName")->string_if() == fmt::format("中转{}", index)) {
        return std::string(*provider.find("id")->string_if());
      }
    }
    ADD_FAILURE() << "provider " << index << " missing from " << result.out;
    return {};
  }

  ModelKeyContainer stored() {
    auto keys = load_model_keys(*protector_, container_);
    EXPECT_TRUE(keys) << keys.error();
    return keys ? *keys : ModelKeyContainer{};
  }

  // `processes` providers, one per process; every round each process saves a
  // new key for its own provider or (every third round) clears it, all at
  // once; in the last round every other process deletes its provider.
  void run_rounds(int processes, int rounds) {
    std::vector<std::string> ids;
    for (int i = 0; i < processes; ++i) ids.push_back(add_provider(i));
    ASSERT_FALSE(::testing::Test::HasFailure());

    ModelKeyContainer expected;
    for (int round = 0; round < rounds; ++round) {
      const bool last = round == rounds - 1;
      std::vector<testing::ProcessResult> results(processes);
      std::vector<std::string> keys(processes);
      std::vector<std::thread> children;
      for (int i = 0; i < processes; ++i) {
        keys[i] = fmt::format("sk-p{}-r{}-k", i, round);
        children.emplace_back([&, i] {
          if (last && i % 2 == 0) {
            results[i] = invoke("delete_ai_provider", fmt::format(R"({{"providerProfileId":"{}"}})", ids[i]));
          } else if (round % 3 == 2) {
            results[i] = invoke("clear_ai_provider_key", fmt::format(R"({{"providerProfileId":"{}"}})", ids[i]));
          } else {
            results[i] = invoke("save_ai_provider_key",
                                fmt::format(R"({{"input":["{}","{}",false]}})", ids[i], keys[i]));
          }
        });
      }
      for (auto& child : children) child.join();

      for (int i = 0; i < processes; ++i) {
        ASSERT_EQ(results[i].exit_code, 0) << "round " << round << ", process " << i << ": " << results[i].err;
        const std::string entry = provider_key_entry(ids[i]);
        if ((last && i % 2 == 0) || round % 3 == 2) {
          expected.erase(entry);
        } else {
          expected[entry] = keys[i];
        }
      }
      ASSERT_EQ(stored(), expected) << "after round " << round;
    }
  }

  testing::TempDir home_;
  fs::path container_;
  fs::path database_;
  fs::path media_key_;
  std::shared_ptr<platform::UserSecretProtector> protector_;
};

TEST_F(ModelKeysAcrossProcesses, TwoProcessesKeepEveryAnsweredChange) { run_rounds(2, 100); }

TEST_F(ModelKeysAcrossProcesses, EightProcessesKeepEveryAnsweredChange) { run_rounds(8, 30); }

TEST_F(ModelKeysAcrossProcesses, StaleTemporariesAreRemovedOnTheNextSaveOrClear) {
  struct Case {
    const char* command;
    const char* arguments;
  };
  const Case cases[] = {
      {"save_ai_provider_key", R"({"input":["deepseek","sk-new-key",false]})"},
      {"clear_ai_provider_key", R"({"providerProfileId":"deepseek"})"},
  };
  for (const Case& change : cases) {
    SCOPED_TRACE(change.command);
    auto saved = invoke("save_ai_provider_key", R"({"input":["deepseek","sk-old-key",false]})");
    ASSERT_EQ(saved.exit_code, 0) << saved.err;

    // What a writer killed before its rename leaves: a copy that still
    // decrypts to the old key. Beside it, things that are no temporary file
    // and stay, and another key file's temporary, which the sweep at the
    // opening of the home removes as well.
    const fs::path folder = container_.parent_path();
    const fs::path stale = folder / (container_.filename().string() + ".tmp-Ab12Cd");
    fs::copy_file(container_, stale);
    const fs::path outside = home_ / "outside.bin";
    testing::write_bytes(outside, "not a temporary");
    const fs::path link = folder / (container_.filename().string() + ".tmp-link");
    fs::create_symlink(outside, link);
    const fs::path subfolder = folder / (container_.filename().string() + ".tmp-dir");
    fs::create_directory(subfolder);
    const fs::path other = folder / "other.dpapi.tmp-Zz99Yy";
    testing::write_bytes(other, "another file's temporary");

    auto result = invoke(change.command, change.arguments);
    ASSERT_EQ(result.exit_code, 0) << result.err;

    EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(subfolder));
    EXPECT_FALSE(fs::exists(other));
    const ModelKeyContainer keys = stored();
    const auto found = keys.find(provider_key_entry("deepseek"));
    if (std::string_view(change.command) == "save_ai_provider_key") {
      ASSERT_NE(found, keys.end());
      EXPECT_EQ(found->second, "sk-new-key");
    } else {
      EXPECT_EQ(found, keys.end());
    }
    fs::remove(link);
    fs::remove(subfolder);
    fs::remove(other);
  }
}

TEST_F(ModelKeysAcrossProcesses, AWriterKilledMidReplaceLeavesTheOldOrTheNewKey) {
  const fs::path overrides = home_ / "overrides.json";
  for (const std::string_view step : {"fsync", "rename", "folder_fsync"}) {
    SCOPED_TRACE(step);
    auto saved = invoke("save_ai_provider_key", R"({"input":["deepseek","sk-old-key",false]})");
    ASSERT_EQ(saved.exit_code, 0) << saved.err;

    testing::write_bytes(overrides, fmt::format(R"({{"test.stop_at":"{}","test.stop_file":"{}"}})", step,
                                                container_.filename().string()));
    ASSERT_TRUE(testing::kill_invoke_when_stopped(home_.path(), "save_ai_provider_key",
                                                  R"({"input":["deepseek","sk-new-key",false]})", overrides))
        << "the writer never reached the step";

    const ModelKeyContainer keys = stored();
    const auto found = keys.find(provider_key_entry("deepseek"));
    ASSERT_NE(found, keys.end()) << "neither the old nor the new key";
    EXPECT_TRUE(found->second == "sk-old-key" || found->second == "sk-new-key") << found->second;

    // The next change, by a process that lives, sweeps what the killed one left.
    auto cleared = invoke("clear_ai_provider_key", R"({"providerProfileId":"deepseek"})");
    ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
    for (const auto& entry : fs::directory_iterator(container_.parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(stored().count(provider_key_entry("deepseek")), 0u);
  }
}

// A key save killed after the container took the new key but before the
// rows that go with it committed: the model's health, tested with the key of
// before, no longer reads as the new key's (it is untested); killed before
// the container changed, the health tested stands. So for a model's
// deletion killed after its own key went: the model left takes its
// provider's key, untested.
TEST_F(ModelKeysAcrossProcesses, AKeySaveKilledBeforeItsRowsLeavesNoHealthOfTheKeyBefore) {
  enum class Save { kModelKey, kProviderKey, kAutoConfigure, kDeleteModel };
  struct Case {
    const char* name;
    Save save;
    const char* step;    // where the writer of the container is killed
    const char* health;  // the model's health afterwards
  };
  const Case cases[] = {
      {"own key, container replaced", Save::kModelKey, "folder_fsync", "not_configured"},
      {"own key, container untouched", Save::kModelKey, "fsync", "healthy"},
      {"provider key, container replaced", Save::kProviderKey, "folder_fsync", "not_configured"},
      {"key configured by its address, container replaced", Save::kAutoConfigure, "folder_fsync", "not_configured"},
      {"model deleted, container replaced", Save::kDeleteModel, "folder_fsync", "not_configured"},
  };
  // The service the automatic configuration finds the key good at.
  testing::FakeOpenAiServer service;
  service.on("GET", "/models",
             testing::FakeAnswer::json(200, R"({"data":[{"id":"deepseek-chat"}]})"));
  const fs::path overrides = home_ / "overrides.json";
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string provider;
    if (c.save == Save::kAutoConfigure) {
      auto added = invoke("save_ai_provider_profile",
                          fmt::format(R"({{"input":{{"id":null,"displayName":"服务","protocol":"openai_compatible",)"
                                      R"("baseUrl":"{}","description":"","providerKind":"relay","enabled":true}}}})",
                                      service.base_url()));
      ASSERT_EQ(added.exit_code, 0) << added.err;
      const auto view = json::parse(added.out);
      ASSERT_TRUE(view) << added.out;
      for (const json::Value& entry : view->find("providers")->as_array()) {
        if (entry.find("baseUrl")->string_if() == service.base_url()) provider = *entry.find("id")->string_if();
      }
      ++index;
    } else {
      provider = add_provider(index++);
    }
    ASSERT_FALSE(provider.empty());
    auto saved = invoke("save_ai_model_profile",
                        fmt::format(R"({{"input":{{"id":null,"providerId":"{}","modelId":"chat-{}","displayName":"对话",)"
                                    R"("description":"","modelType":"text","capabilities":["text"],"callScopes":[],)"
                                    R"("enabled":true}}}})",
                                    provider, index));
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    std::string model;
    const auto saved_view = json::parse(saved.out);
    ASSERT_TRUE(saved_view) << saved.out;
    for (const json::Value& entry : saved_view->find("models")->as_array()) {
      if (entry.find("providerId")->string_if() == provider) model = *entry.find("id")->string_if();
    }
    ASSERT_FALSE(model.empty()) << saved.out;
    const auto model_key = [&](std::string_view key) {
      return fmt::format(R"({{"input":{{"modelProfileId":"{}","apiKey":"{}","clear":false}}}})", model, key);
    };
    const auto provider_key = [&](std::string_view key) {
      return fmt::format(R"({{"input":["{}","{}",false]}})", provider, key);
    };
    const bool own_key = c.save == Save::kModelKey || c.save == Save::kDeleteModel;
    auto old_saved = own_key ? invoke("save_ai_model_key", model_key("sk-old"))
                             : invoke("save_ai_provider_key", provider_key("sk-old"));
    ASSERT_EQ(old_saved.exit_code, 0) << old_saved.err;
    if (c.save == Save::kDeleteModel) {
      auto provider_saved = invoke("save_ai_provider_key", provider_key("sk-provider"));
      ASSERT_EQ(provider_saved.exit_code, 0) << provider_saved.err;
    }
    {
      // The old key was tested and worked.
      db::DbConnection connection = testing::open_file(database_);
      testing::exec_statement(connection,
                              "UPDATE ai_model_profiles SET health_state = 'healthy', "
                              "last_test_at = '2026-01-01T00:00:00+00:00' WHERE id = ?1",
                              {model});
    }

    testing::write_bytes(overrides,
                         fmt::format(R"({{"test.stop_at":"{}","test.stop_file":"{}","ai.siliconflow_base_url":"{}"}})",
                                     c.step, container_.filename().string(), service.base_url()));
    const char* command = c.save == Save::kModelKey        ? "save_ai_model_key"
                          : c.save == Save::kProviderKey   ? "save_ai_provider_key"
                          : c.save == Save::kAutoConfigure ? "auto_configure_ai_key"
                                                           : "delete_ai_model";
    const std::string arguments = c.save == Save::kModelKey        ? model_key("sk-new")
                                  : c.save == Save::kProviderKey   ? provider_key("sk-new")
                                  : c.save == Save::kAutoConfigure ? std::string(R"({"apiKey":"sk-new"})")
                                                                   : fmt::format(R"({{"modelProfileId":"{}"}})", model);
    ASSERT_TRUE(testing::kill_invoke_when_stopped(home_.path(), command, arguments, overrides))
        << "the writer never reached the step";

    auto view = invoke("get_ai_model_center", "{}");
    ASSERT_EQ(view.exit_code, 0) << view.err;
    std::string health;
    const auto shown = json::parse(view.out);
    ASSERT_TRUE(shown) << view.out;
    for (const json::Value& entry : shown->find("models")->as_array()) {
      if (entry.find("id")->string_if() == model) health = *entry.find("healthState")->string_if();
    }
    EXPECT_EQ(health, c.health);
  }
}

// A provider key save that fails after the container took the new key: its
// put-back failing too (the container's lock cannot be opened then), the
// save answers its error, the container keeps the new key, and the model
// taking it reads as untested, never healthy from the key of before; put
// back, the failed save has changed nothing, the health tested included.
TEST_F(ModelKeysAcrossProcesses, AFailedKeySaveWhoseContainerStaysChangedLeavesTheModelUntested) {
  struct Case {
    const char* name;
    bool put_back_fails;
    const char* key_after;  // the provider's key in the container afterwards
    const char* health;     // the model's health afterwards
  };
  const Case cases[] = {
      {"put-back fails", true, "sk-new", "not_configured"},
      {"put back", false, "sk-old", "healthy"},
  };
  const fs::path overrides = home_ / "overrides.json";
  fs::path lock = container_;
  lock += ".lock";
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string provider = add_provider(index++);
    ASSERT_FALSE(provider.empty());
    auto saved = invoke("save_ai_model_profile",
                        fmt::format(R"({{"input":{{"id":null,"providerId":"{}","modelId":"vision-1","displayName":"视觉",)"
                                    R"("description":"","modelType":"vision","capabilities":["vision"],"callScopes":[],)"
                                    R"("enabled":true}}}})",
                                    provider));
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    const auto provider_key = [&](std::string_view key) {
      return fmt::format(R"({{"input":["{}","{}",false]}})", provider, key);
    };
    fs::remove(overrides);
    ASSERT_EQ(invoke("save_ai_provider_key", provider_key("sk-old")).exit_code, 0);
    {
      // The old key was tested and worked.
      db::DbConnection connection = testing::open_file(database_);
      testing::exec_statement(connection,
                              "UPDATE ai_model_profiles SET health_state = 'healthy', "
                              "last_test_at = '2026-01-01T00:00:00+00:00' WHERE provider_id = ?1",
                              {provider});
    }

    // Stopped in the media key's write, which comes after the container's:
    // that write is made to fail (a folder where its file goes), and so,
    // when asked, is the container's put-back (a link where its lock file
    // goes).
    testing::write_bytes(overrides, fmt::format(R"({{"test.stop_at":"fsync","test.stop_file":"{}"}})",
                                                media_key_.filename().string()));
    const testing::InvokeEnd end = testing::continue_invoke_when_stopped(
        home_.path(), "save_ai_provider_key", provider_key("sk-new"), overrides, [&] {
          fs::remove(media_key_);
          fs::create_directory(media_key_);
          if (c.put_back_fails) {
            fs::remove(lock);
            fs::create_symlink("/nonexistent", lock);
          }
        });
    ASSERT_TRUE(end.started);
    EXPECT_EQ(end.exit_code, 1);
    fs::remove(lock);
    fs::remove_all(media_key_);
    EXPECT_EQ(stored().at(provider_key_entry(provider)), c.key_after);

    auto view = invoke("get_ai_model_center", "{}");
    ASSERT_EQ(view.exit_code, 0) << view.err;
    const auto shown = json::parse(view.out);
    ASSERT_TRUE(shown) << view.out;
    for (const json::Value& entry : shown->find("models")->as_array()) {
      if (entry.find("providerId")->string_if() == provider) {
        EXPECT_EQ(entry.find("healthState")->string_if(), c.health);
      }
    }
  }
}

// A model test made while a key change is under way (its mark set, its new
// key not yet in the container, the change's process still running: here
// this one) tests the key being replaced: it is refused rather than
// recorded, since a record made after the mark would outlive that change
// killed once its new key went in. With the mark gone the same test stands.
TEST_F(ModelKeysAcrossProcesses, AModelTestBesideAKeyChangeUnderWayIsNotRecorded) {
  testing::FakeOpenAiServer service;
  service.on("POST", "/chat/completions",
             testing::FakeAnswer::json(200, R"({"model":"chat","choices":[{"message":{"content":"可用"}}]})"));
  auto added = invoke("save_ai_provider_profile",
                      fmt::format(R"({{"input":{{"id":"local-relay","displayName":"本机中转","protocol":"openai_compatible",)"
                                  R"("baseUrl":"{}","description":"","providerKind":"relay","enabled":true}}}})",
                                  service.base_url()));
  ASSERT_EQ(added.exit_code, 0) << added.err;
  auto saved = invoke("save_ai_model_profile",
                      R"({"input":{"id":null,"providerId":"local-relay","modelId":"chat","displayName":"对话",)"
                      R"("description":"","modelType":"text","capabilities":["text"],"callScopes":[],"enabled":true}})");
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  const auto saved_view = json::parse(saved.out);
  ASSERT_TRUE(saved_view) << saved.out;
  std::string model;
  for (const json::Value& entry : saved_view->find("models")->as_array()) {
    if (entry.find("providerId")->string_if() == "local-relay") model = *entry.find("id")->string_if();
  }
  ASSERT_FALSE(model.empty()) << saved.out;
  ASSERT_EQ(invoke("save_ai_provider_key", R"({"input":["local-relay","sk-old",false]})").exit_code, 0);

  db::DbConnection connection = testing::open_file(database_);
  auto marked = mark_models_untested(connection, container_, {model});
  ASSERT_TRUE(marked) << marked.error();
  const auto last_test = [&] {
    return testing::column0(connection, "SELECT health_state || '|' || COALESCE(last_test_at, '-') "
                                        "FROM ai_model_profiles WHERE id = '" + model + "'").at(0);
  };
  const std::string before = last_test();

  const std::string arguments = fmt::format(R"({{"modelProfileId":"{}"}})", model);
  auto tested = invoke("test_ai_model_connection", arguments);
  EXPECT_EQ(tested.exit_code, 1) << tested.out;
  EXPECT_EQ(tested.err, std::string(kModelChangedDuringTest) + "\n");
  EXPECT_EQ(last_test(), before);

  auto cleared = db::clear_run_mark(connection, *marked);
  ASSERT_TRUE(cleared) << cleared.error();
  tested = invoke("test_ai_model_connection", arguments);
  EXPECT_EQ(tested.exit_code, 0) << tested.err;
  EXPECT_TRUE(last_test().starts_with("healthy|")) << last_test();
}

}  // namespace
}  // namespace lumora::ai_model_center
