// The model centre on a home whose key container is damaged or cannot be
// read, through the real command layer (lumora-invoke): a damaged container
// leaves the centre and the customer status usable and is kept aside when a
// key is saved; an
// unreadable one fails every command that needs it, with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ai_model_center/model_keys.h"
#include "common/json/json.h"
#include "db/connection.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::ai_model_center {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProviderForm =
    R"({{"input":{{"id":null,"displayName":"{}","protocol":"openai_compatible",)"
    R"("baseUrl":"https://relay.test/v1","description":"","providerKind":"relay","enabled":true}}}})";

fs::path container_in(const fs::path& home) {
  return home / "data" / "app.lumora.workstation" / "secrets" / "ai-model-keys.dpapi";
}

class DamagedKeysInvoke : public ::testing::Test {
 protected:
  testing::ProcessResult run(const fs::path& home, std::string_view command, std::string_view arguments) {
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home.string(), std::string(command), std::string(arguments)});
  }
  json::Value invoke(const fs::path& home, std::string_view command, std::string_view arguments) {
    auto result = run(home, command, arguments);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
    auto answer = json::parse(result.out);
    EXPECT_TRUE(answer) << result.out;
    return answer ? *answer : json::Value();
  }
  // Saves a provider profile named `name`; answers its id.
  std::string add_provider(const fs::path& home, std::string_view name) {
    const json::Value view = invoke(home, "save_ai_provider_profile", fmt::format(fmt::runtime(kProviderForm), name));
    for (const json::Value& provider : view.find("providers")->as_array()) {
      if (provider.find("displayName")->string_if() == name) return std::string(*provider.find("id")->string_if());
    }
    ADD_FAILURE() << "no provider " << name;
    return {};
  }
  static const json::Value& provider_in(const json::Value& view, std::string_view id) {
    for (const json::Value& provider : view.find("providers")->as_array()) {
      if (provider.find("id")->string_if() == id) return provider;
    }
    static const json::Value none;
    ADD_FAILURE() << "no provider " << id;
    return none;
  }

  testing::TempDir root_;
};

TEST_F(DamagedKeysInvoke, TheCentreOpensAndSavingAKeyKeepsTheDamagedFileAside) {
  const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> damages = {
      {"emptied", [](const std::string&) { return std::string(); }},
      {"truncated", [](const std::string& whole) { return whole.substr(0, whole.size() - 7); }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    const fs::path home = root_ / name;
    const fs::path container = container_in(home);
    const std::string provider = add_provider(home, "中转");
    invoke(home, "save_ai_provider_key", fmt::format(R"({{"input":["{}","sk-old-key",false]}})", provider));
    const std::string damaged = damage(testing::read_bytes(container));
    testing::write_bytes(container, damaged);

    json::Value view = invoke(home, "get_ai_model_center", "{}");
    const std::optional<std::string_view> notice = view.find("keyFileNotice")->string_if();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->starts_with(std::string(kModelKeysDamagedPrefix) + "ai-model-keys.dpapi.damaged-")) << *notice;
    EXPECT_EQ(notice->find("Linux 用户"), std::string::npos) << *notice;
    EXPECT_EQ(provider_in(view, provider).find("keyConfigured")->bool_if(), false);
    // Buyers are then answered by the settings' model, and the customer
    // status says so rather than failing on the container.
    const json::Value status = invoke(home, "get_customer_ai_model_status", "{}");
    ASSERT_NE(status.find("route"), nullptr);
    EXPECT_EQ(status.find("route")->string_if(), "RULES_ONLY") << json::to_text(status);

    // Clearing and adding a provider work and leave the damaged file alone.
    view = invoke(home, "clear_ai_provider_key", fmt::format(R"({{"providerProfileId":"{}"}})", provider));
    EXPECT_TRUE(view.find("keyFileNotice")->string_if());
    add_provider(home, "另一个");
    EXPECT_EQ(testing::read_bytes(container), damaged);

    view = invoke(home, "save_ai_provider_key", fmt::format(R"({{"input":["{}","sk-new-key",false]}})", provider));
    EXPECT_TRUE(view.find("keyFileNotice")->is_null());
    EXPECT_EQ(provider_in(view, provider).find("keyConfigured")->bool_if(), true);
    view = invoke(home, "get_ai_model_center", "{}");
    EXPECT_TRUE(view.find("keyFileNotice")->is_null());
    EXPECT_EQ(provider_in(view, provider).find("keyConfigured")->bool_if(), true);

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(container.parent_path())) {
      if (entry.path().filename().string().starts_with("ai-model-keys.dpapi.damaged-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::read_bytes(kept[0]), damaged);
  }
}

// A home copied to another user, whose own user key is another: the
// container is whole but not this user's to open. The seller is told so,
// not that it is damaged; the centre and the customer status stay usable;
// saving or clearing a key answers the same words and changes nothing; and
// once the first user's key is copied along, every saved key reads again.
TEST_F(DamagedKeysInvoke, AContainerOfAnotherUserIsReportedAsSuchAndNeverOverwritten) {
  const fs::path home = root_ / "home";
  const fs::path container = container_in(home);
  const fs::path user_key = home / "config" / "app.lumora.workstation" / "user.key";
  const std::string provider = add_provider(home, "中转");
  invoke(home, "save_ai_provider_key", fmt::format(R"({{"input":["{}","sk-kept-key",false]}})", provider));
  const std::string container_bytes = testing::read_bytes(container);
  const std::string first_users_key = testing::read_bytes(user_key);
  // The other user's key: another home's.
  const fs::path other_home = root_ / "other-user";
  add_provider(other_home, "别处");
  invoke(other_home, "save_ai_provider_key",
         fmt::format(R"({{"input":["{}","sk-other",false]}})", add_provider(other_home, "别处二")));
  testing::write_bytes(user_key, testing::read_bytes(other_home / "config" / "app.lumora.workstation" / "user.key"));

  json::Value view = invoke(home, "get_ai_model_center", "{}");
  EXPECT_EQ(view.find("keyFileNotice")->string_if(), kModelKeysSealedElsewhereNotice);
  EXPECT_EQ(provider_in(view, provider).find("keyConfigured")->bool_if(), false);
  const json::Value status = invoke(home, "get_customer_ai_model_status", "{}");
  ASSERT_NE(status.find("route"), nullptr);
  EXPECT_EQ(status.find("route")->string_if(), "RULES_ONLY") << json::to_text(status);

  const std::pair<std::string, std::string> changes[] = {
      {"save_ai_provider_key", fmt::format(R"({{"input":["{}","sk-new-key",false]}})", provider)},
      {"clear_ai_provider_key", fmt::format(R"({{"providerProfileId":"{}"}})", provider)},
  };
  for (const auto& [command, arguments] : changes) {
    const auto refused = run(home, command, arguments);
    EXPECT_EQ(refused.exit_code, 1) << command << ": " << refused.out;
    EXPECT_EQ(refused.err, std::string(kModelKeysSealedElsewhereNotice) + "\n");
  }
  EXPECT_EQ(testing::read_bytes(container), container_bytes);
  for (const auto& entry : fs::directory_iterator(container.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("ai-model-keys.dpapi.damaged-")) << entry.path();
  }

  testing::write_bytes(user_key, first_users_key);
  view = invoke(home, "get_ai_model_center", "{}");
  EXPECT_TRUE(view.find("keyFileNotice")->is_null());
  EXPECT_EQ(provider_in(view, provider).find("keyConfigured")->bool_if(), true);
}

// A damaged user key makes the whole container unreadable, but the container
// is not what is damaged: a save answers the key's error and moves nothing,
// so the saved keys read again once the user key is put back.
TEST_F(DamagedKeysInvoke, ADamagedUserKeyLeavesTheContainerInPlace) {
  const fs::path home = root_ / "home";
  const fs::path container = container_in(home);
  const fs::path user_key = home / "config" / "app.lumora.workstation" / "user.key";
  const std::string provider = add_provider(home, "中转");
  invoke(home, "save_ai_provider_key", fmt::format(R"({{"input":["{}","sk-kept-key",false]}})", provider));
  const std::string container_bytes = testing::read_bytes(container);
  const std::string key_bytes = testing::read_bytes(user_key);
  testing::write_bytes(user_key, key_bytes.substr(0, 5));

  const auto result =
      run(home, "save_ai_provider_key", fmt::format(R"({{"input":["{}","sk-new-key",false]}})", provider));
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_TRUE(result.err.starts_with("Linux 无法加密 API 密钥: ")) << result.err;
  EXPECT_EQ(testing::read_bytes(container), container_bytes);
  for (const auto& entry : fs::directory_iterator(container.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("ai-model-keys.dpapi.damaged-")) << entry.path();
  }

  testing::write_bytes(user_key, key_bytes);
  const json::Value view = invoke(home, "get_ai_model_center", "{}");
  EXPECT_TRUE(view.find("keyFileNotice")->is_null());
  EXPECT_EQ(provider_in(view, provider).find("keyConfigured")->bool_if(), true);
}

// With a container that cannot be read at all (here a folder in its place),
// every command that needs it answers the read error and the model centre
// holds exactly what it held before.
TEST_F(DamagedKeysInvoke, AnUnreadableContainerFailsEachCommandWithNothingStored) {
  const fs::path home = root_ / "home";
  const std::string provider = add_provider(home, "中转");
  json::Value view = invoke(
      home, "save_ai_model_profile",
      fmt::format(R"({{"input":{{"providerId":"{}","modelId":"qwen-plus","displayName":"通义","description":"",)"
                  R"("modelType":"text","capabilities":["text"],"callScopes":["customer_reply"],"enabled":true}}}})",
                  provider));
  const std::string model(*view.find("models")->as_array()[0].find("id")->string_if());
  const std::string before = json::to_text(invoke(home, "get_ai_model_center", "{}"));
  fs::create_directories(container_in(home));

  const std::vector<std::pair<std::string_view, std::string>> commands = {
      {"save_ai_provider_profile", fmt::format(fmt::runtime(kProviderForm), "新的")},
      {"save_ai_model_profile",
       fmt::format(R"({{"input":{{"providerId":"{}","modelId":"m2","displayName":"二","description":"",)"
                   R"("modelType":"text","capabilities":["text"],"callScopes":[],"enabled":true}}}})",
                   provider)},
      {"save_ai_model_key",
       fmt::format(R"({{"input":{{"modelProfileId":"{}","apiKey":"sk-x","clear":false}}}})", model)},
      {"clear_ai_model_key", fmt::format(R"({{"modelProfileId":"{}"}})", model)},
      {"save_ai_provider_key", fmt::format(R"({{"input":["{}","sk-x",false]}})", provider)},
      {"clear_ai_provider_key", fmt::format(R"({{"providerProfileId":"{}"}})", provider)},
      {"delete_ai_model", fmt::format(R"({{"modelProfileId":"{}"}})", model)},
      {"delete_ai_provider", fmt::format(R"({{"providerProfileId":"{}"}})", provider)},
  };
  for (const auto& [command, arguments] : commands) {
    const auto result = run(home, command, arguments);
    EXPECT_EQ(result.exit_code, 1) << command << ": " << result.out;
    EXPECT_TRUE(result.err.starts_with("无法读取加密密钥: ")) << command << ": " << result.err;
  }

  fs::remove(container_in(home));
  EXPECT_EQ(json::to_text(invoke(home, "get_ai_model_center", "{}")), before);
}

// Saving settings with a key the key file cannot take leaves the settings
// row as it was.
TEST_F(DamagedKeysInvoke, SettingsStayWhenTheirKeyCannotBeStored) {
  const fs::path home = root_ / "home";
  invoke(home, "get_ai_model_center", "{}");
  const fs::path folder = home / "data" / "app.lumora.workstation";
  const auto settings_row = [&] {
    auto connection = db::open_database(folder / "kestrelon.sqlite3");
    EXPECT_TRUE(connection) << connection.error();
    return testing::column0(*connection, "SELECT reply_delay_ms || '|' || ai_model FROM settings");
  };
  const auto before = settings_row();
  fs::create_directories(folder / "secrets" / "model-api-key.dpapi");

  const auto result = run(
      home, "save_settings",
      R"({"input":{"default_mode":"draft","confidence_threshold":0.9,"reply_delay_ms":2500,"max_auto_replies":2,)"
      R"("quiet_hours_enabled":false,"quiet_hours_start":"22:00","quiet_hours_end":"07:00","ai_provider":"ollama",)"
      R"("ai_base_url":"http://127.0.0.1:11434/v1","ai_model":"changed-model","gateway_enabled":false,)"
      R"("has_api_key":false,"redact_logs":true,"risk_keywords":"","sensitive_alert_enabled":false,)"
      R"("sensitive_alert_keywords":"","system_prompt":"提示","fallback_reply":"稍等","api_key":"sk-settings"}})");
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_TRUE(result.err.starts_with("无法保存加密 API 密钥: ")) << result.err;
  EXPECT_EQ(settings_row(), before);
}

}  // namespace
}  // namespace lumora::ai_model_center
