// A settings save killed while it changes the key files, through the real
// command layer (lumora-invoke stopped at a step of a key file's write and
// killed there): the save never committed, so the next opening shows the
// settings and both keys as they were before it, never the new key beside
// the address saved before (the next reply would carry it to a service the
// seller never gave it to), and leaves no kept copy of a key behind. A
// relay's key save, which also changes the media key, is undone alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "command/app_state.h"
#include "common/json/json.h"
#include "db/connection.h"
#include "db/recovery/recovery_copy.h"
#include "db/secret_files.h"
#include "model_center_app.h"
#include "platform/paths.h"
#include "platform/user_secret.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/run_process.h"
#include "support/stopped_invoke.h"
#include "support/temp_dir.h"

namespace lumora::ai_model_center {
namespace {

namespace fs = std::filesystem;

// The settings form with the address, model and key fields given.
std::string settings_form(std::string_view address, std::string_view keys) {
  return fmt::format(
      R"({{"input":{{"default_mode":"auto","confidence_threshold":0.8,"reply_delay_ms":0,"max_auto_replies":2,)"
      R"("quiet_hours_enabled":false,"quiet_hours_start":"22:00","quiet_hours_end":"07:00",)"
      R"("ai_provider":"openai_compatible","ai_base_url":"{}","ai_model":"m","gateway_enabled":true,)"
      R"("redact_logs":true,"risk_keywords":"","sensitive_alert_enabled":false,"sensitive_alert_keywords":"",)"
      R"("system_prompt":"提示","fallback_reply":"稍等"{}}}}})",
      address, keys);
}

constexpr std::string_view kOldAddress = "http://127.0.0.1:9/old/v1";
constexpr std::string_view kNewAddress = "http://127.0.0.1:9/new/v1";

// lumora-invoke's answer to `command` on `home`.
std::string invoke_in(const fs::path& home, std::string_view command, const std::string& arguments) {
  auto result = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.string(), std::string(command), arguments});
  EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
  return result.out;
}

// A relay with a vision model, saved on `home`; the relay's profile id, or
// empty when it is not in the answer.
std::string add_vision_relay(const fs::path& home) {
  const auto invoke = [&](std::string_view command, const std::string& arguments) {
    return invoke_in(home, command, arguments);
  };
  const std::string providers = invoke(
      "save_ai_provider_profile",
      R"({"input":{"id":null,"displayName":"中转","protocol":"openai_compatible",)"
      R"("baseUrl":"http://127.0.0.1:9/relay/v1","description":"","providerKind":"relay","enabled":true}})");
  const auto view = json::parse(providers);
  std::string provider;
  if (view && view->find("providers") != nullptr) {
    for (const json::Value& entry : view->find("providers")->as_array()) {
      if (entry.find("displayName")->string_if() == "中转") provider = std::string(*entry.find("id")->string_if());
    }
  }
  if (provider.empty()) return provider;
  invoke("save_ai_model_profile",
         fmt::format(R"({{"input":{{"providerId":"{}","modelId":"vision-1","displayName":"视觉","description":"",)"
                     R"("modelType":"vision","capabilities":["vision"],"callScopes":[],"enabled":true}}}})",
                     provider));
  return provider;
}

struct KilledSave {
  std::string_view name;
  std::string_view before_keys;  // key fields of the save that came first; empty: no save
  std::string_view killed_keys;  // key fields of the save that is killed
  std::string_view stop_file;    // the key file whose write it stops in
  std::string_view stop_at;      // the step of that write
};

void PrintTo(const KilledSave& round, std::ostream* out) { *out << round.name; }

class SettingsKillHome : public ::testing::Test {
 protected:
  void SetUp() override {
    auto paths = platform::resolve_app_paths_for_home(home_.path());
    ASSERT_TRUE(paths) << paths.error();
    paths_ = *paths;
    protector_ = platform::make_user_secret_protector(paths_);
  }

  std::string invoke(std::string_view command, const std::string& arguments) {
    return invoke_in(home_.path(), command, arguments);
  }

  std::optional<std::string> key_in(const fs::path& file) {
    auto key = db::load_secret_file(*protector_, file);
    EXPECT_TRUE(key) << key.error();
    return key ? *key : std::nullopt;
  }

  std::string saved_address(std::string_view column = "ai_base_url") {
    auto connection = testing::open_file(paths_.database_path);
    return testing::column0(connection, fmt::format("SELECT {} FROM settings WHERE id = 1", column)).at(0);
  }

  testing::TempDir home_;
  platform::AppPaths paths_;
  std::shared_ptr<platform::UserSecretProtector> protector_;
};

class SettingsKillInvoke : public SettingsKillHome, public ::testing::WithParamInterface<KilledSave> {};

TEST_P(SettingsKillInvoke, TheNextOpeningShowsTheSettingsAndKeysOfBeforeTheSave) {
  const KilledSave& round = GetParam();
  if (round.before_keys.empty()) {
    invoke("bootstrap", "{}");
  } else {
    invoke("save_settings", settings_form(kOldAddress, round.before_keys));
  }
  const std::string address_before = saved_address();
  const std::optional<std::string> model_before = key_in(paths_.model_key_path);
  const std::optional<std::string> media_before = key_in(paths_.media_key_path);

  const fs::path overrides = home_ / "overrides.json";
  testing::write_bytes(overrides, fmt::format(R"({{"test.stop_at":"{}","test.stop_file":"{}"}})", round.stop_at,
                                              round.stop_file));
  ASSERT_TRUE(testing::kill_invoke_when_stopped(home_.path(), "save_settings",
                                                settings_form(kNewAddress, round.killed_keys), overrides))
      << "the save never reached the step";

  invoke("bootstrap", "{}");
  EXPECT_EQ(saved_address(), address_before);
  EXPECT_EQ(key_in(paths_.model_key_path), model_before);
  EXPECT_EQ(key_in(paths_.media_key_path), media_before);
  for (const auto& entry : fs::directory_iterator(paths_.secrets_dir)) {
    EXPECT_EQ(entry.path().filename().string().find(db::KeptSecretFile::kMark), std::string::npos) << entry.path();
  }

  // The same save, left to run, lands whole.
  fs::remove(overrides);
  invoke("save_settings", settings_form(kNewAddress, round.killed_keys));
  EXPECT_EQ(saved_address(), kNewAddress);
}

INSTANTIATE_TEST_SUITE_P(
    KeyWrites, SettingsKillInvoke,
    ::testing::Values(
        KilledSave{"ModelKeyReplacedRenamed", R"(,"api_key":"sk-old")", R"(,"api_key":"sk-new")",
                   "model-api-key.dpapi", "folder_fsync"},
        KilledSave{"ModelKeyReplacedBeforeRename", R"(,"api_key":"sk-old")", R"(,"api_key":"sk-new")",
                   "model-api-key.dpapi", "rename"},
        KilledSave{"FirstModelKey", "", R"(,"api_key":"sk-new")", "model-api-key.dpapi", "folder_fsync"},
        KilledSave{"BothKeysReplaced", R"(,"api_key":"sk-old","media_api_key":"media-old")",
                   R"(,"api_key":"sk-new","media_api_key":"media-new")", "media-api-key.dpapi", "folder_fsync"},
        KilledSave{"ModelKeyClearedThenMediaKey", R"(,"api_key":"sk-old","media_api_key":"media-old")",
                   R"(,"clear_api_key":true,"media_api_key":"media-new")", "media-api-key.dpapi", "folder_fsync"}),
    [](const ::testing::TestParamInfo<KilledSave>& info) { return std::string(info.param.name); });

// A key another process saved after the kill (one that was already running
// and never opened the home again) is the seller's latest word: the next
// opening leaves it, and only takes the killed save's mark away.
TEST_F(SettingsKillHome, AKeySavedSinceTheKillStays) {
  invoke("save_settings", settings_form(kOldAddress, R"(,"api_key":"sk-old")"));
  const fs::path overrides = home_ / "overrides.json";
  testing::write_bytes(overrides, R"({"test.stop_at":"folder_fsync","test.stop_file":"model-api-key.dpapi"})");
  ASSERT_TRUE(testing::kill_invoke_when_stopped(home_.path(), "save_settings",
                                                settings_form(kNewAddress, R"(,"api_key":"sk-new")"), overrides));
  {
    auto lock = db::lock_secret_file(paths_.model_key_path);
    ASSERT_TRUE(lock) << lock.error();
    auto saved = db::save_secret_file(*protector_, paths_.model_key_path, "sk-since");
    ASSERT_TRUE(saved) << saved.error();
  }

  invoke("bootstrap", "{}");
  EXPECT_EQ(key_in(paths_.model_key_path), "sk-since");
  auto connection = testing::open_file(paths_.database_path);
  EXPECT_EQ(testing::column0(connection, "SELECT count(*) FROM run_marks").at(0), "0");
}

// Saving a relay's key points the media service at the relay and makes the
// key the media key: killed between the media key file and the commit, the
// next opening shows the media service and the media key as they were, so
// the relay's key never goes to the media service saved before.
TEST_F(SettingsKillHome, AProviderKeySaveKilledLeavesTheMediaServiceAndItsKey) {
  invoke("save_settings", settings_form(kOldAddress, R"(,"media_api_key":"media-old")"));
  const std::string provider = add_vision_relay(home_.path());
  ASSERT_FALSE(provider.empty());
  const std::string media_before = saved_address("media_base_url");

  const fs::path overrides = home_ / "overrides.json";
  testing::write_bytes(overrides, R"({"test.stop_at":"folder_fsync","test.stop_file":"media-api-key.dpapi"})");
  const std::string save_key = fmt::format(R"({{"input":["{}","sk-relay",false]}})", provider);
  ASSERT_TRUE(testing::kill_invoke_when_stopped(home_.path(), "save_ai_provider_key", save_key, overrides));

  invoke("bootstrap", "{}");
  EXPECT_EQ(saved_address("media_base_url"), media_before);
  EXPECT_EQ(key_in(paths_.media_key_path), "media-old");

  fs::remove(overrides);
  invoke("save_ai_provider_key", save_key);
  EXPECT_EQ(saved_address("media_base_url"), "http://127.0.0.1:9/relay/v1");
  EXPECT_EQ(key_in(paths_.media_key_path), "sk-relay");
}

// The program that was running beside the killed save never opens the home
// again: the undo must not wait for a next opening. While the save has not
// committed, the program keeps the keys it holds; once the save is killed,
// its next look at a key file the save changed (the poll asks every few
// seconds) puts the earlier file back, so the key typed for the new address,
// or a relay's key, never goes to the service saved before.
class RunningProgramBesideAKilledSave : public testing::ModelCenterApp {
 protected:
  std::string invoke(std::string_view command, const std::string& arguments) {
    return invoke_in(home_.path(), command, arguments);
  }
};

TEST_F(RunningProgramBesideAKilledSave, ItsNextKeyIsTheOneOfBeforeTheSave) {
  invoke("save_settings", settings_form(kOldAddress, R"(,"api_key":"sk-old","media_api_key":"media-old")"));
  ASSERT_EQ(command::model_api_key(state()).value_or(std::nullopt), "sk-old");
  ASSERT_EQ(command::media_api_key(state()).value_or(std::nullopt), "media-old");
  const std::string provider = add_vision_relay(home_.path());
  ASSERT_FALSE(provider.empty());

  struct Killed {
    std::string_view name;
    std::string command;
    std::string arguments;
    std::string_view stop_file;
  };
  const Killed rounds[] = {
      {"a settings save with a new address and key", "save_settings",
       settings_form(kNewAddress, R"(,"api_key":"sk-new","media_api_key":"media-new")"), "media-api-key.dpapi"},
      {"a relay's key save", "save_ai_provider_key", fmt::format(R"({{"input":["{}","sk-relay",false]}})", provider),
       "media-api-key.dpapi"},
  };
  const fs::path overrides = home_ / "overrides.json";
  for (const Killed& round : rounds) {
    SCOPED_TRACE(round.name);
    testing::write_bytes(overrides,
                         fmt::format(R"({{"test.stop_at":"folder_fsync","test.stop_file":"{}"}})", round.stop_file));
    // While the save is stopped before its commit, and once it is killed.
    const auto keys_of_before = [&] {
      EXPECT_EQ(rows("SELECT ai_base_url FROM settings WHERE id = 1"), std::string(kOldAddress) + "\n");
      EXPECT_EQ(command::model_api_key(state()).value_or(std::nullopt), "sk-old");
      EXPECT_EQ(command::media_api_key(state()).value_or(std::nullopt), "media-old");
    };
    ASSERT_TRUE(
        testing::kill_invoke_when_stopped(home_.path(), round.command, round.arguments, overrides, keys_of_before));
    keys_of_before();
    EXPECT_EQ(rows("SELECT count(*) FROM run_marks WHERE subject LIKE 'settings.keys %'"), "0\n");
  }
  // A save left to run is followed as before.
  fs::remove(overrides);
  invoke("save_settings", settings_form(kNewAddress, R"(,"api_key":"sk-new")"));
  EXPECT_EQ(command::model_api_key(state()).value_or(std::nullopt), "sk-new");
}

// A recovery copy written while a settings save is under way holds its
// mark and the key it wrote before its commit, not the key of before: the
// data folder lost afterwards and restored from that copy shows the
// settings saved before without a key, never the key the killed save wrote
// beside them, at this opening or the next.
TEST_F(SettingsKillHome, ACopyWrittenDuringAKilledSaveRestoresNoKeyOfIt) {
  invoke("save_settings", settings_form(kOldAddress, R"(,"api_key":"sk-old")"));
  const fs::path overrides = home_ / "overrides.json";
  testing::write_bytes(overrides, R"({"test.stop_at":"folder_fsync","test.stop_file":"model-api-key.dpapi"})");
  ASSERT_TRUE(testing::kill_invoke_when_stopped(
      home_.path(), "save_settings", settings_form(kNewAddress, R"(,"api_key":"sk-new")"), overrides, [&] {
        db::RecoveryCopyWriters writers;
        const Status copied =
            db::write_recovery_copy(writers, paths_.database_path, paths_.local_data_dir, paths_.recovery_dir);
        ASSERT_TRUE(copied) << copied.error();
      }));
  invoke("bootstrap", "{}");
  ASSERT_EQ(key_in(paths_.model_key_path), "sk-old");

  fs::remove_all(paths_.data_dir);
  for (int opening = 0; opening < 2; ++opening) {
    invoke("bootstrap", "{}");
    EXPECT_EQ(saved_address(), kOldAddress);
    EXPECT_EQ(key_in(paths_.model_key_path), std::nullopt);
  }
}

}  // namespace
}  // namespace lumora::ai_model_center
