// The model-centre commands through the real command layer (lumora-invoke):
// each change shows in the view, and a saved key is nowhere on disk in
// clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "common/json/json.h"
#include "support/file_probe.h"
#include "support/home_database.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::ai_model_center {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecretKey = "sk-lumora-test-3f9c1a7e5b";

class ModelCenterInvoke : public ::testing::Test {
 protected:
  // Runs the command; returns its JSON answer (failing the test on an error).
  json::Value invoke(std::string_view command, std::string_view arguments) {
    auto result = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command), std::string(arguments)});
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
    auto answer = json::parse(result.out);
    EXPECT_TRUE(answer) << result.out;
    return answer ? *answer : json::Value();
  }
  // Runs a command that must fail; returns its error text.
  std::string invoke_error(std::string_view command, std::string_view arguments) {
    auto result = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command), std::string(arguments)});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    return result.err;
  }
  // Every byte of every file under the home.
  std::string all_stored_bytes() {
    std::string bytes;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
      if (entry.is_regular_file()) bytes += testing::read_bytes(entry.path());
    }
    return bytes;
  }
  static const json::Value* find_by(const json::Value& list, std::string_view key, std::string_view value) {
    for (const json::Value& item : list.as_array()) {
      if (item.find(key) != nullptr && item.find(key)->string_if() == value) return &item;
    }
    return nullptr;
  }

  // For each amount of room (kB, a list in `rooms`), a fresh 20 MB tmpfs in
  // a user and mount namespace of its own: a home there gets
  // `first_command` with `first_arguments` and a copy of its key container
  // `key_file` ("<out>/<room>.first-key"), is filled to that room and given
  // `command` with `arguments`; the home is copied out to "<out>/<room>"
  // before the disk goes with the namespace. Prints "<room> saved|refused"
  // a line.
  static testing::ProcessResult run_on_full_disks(std::string_view first_command, std::string_view key_file,
                                                  std::string_view rooms, const fs::path& disks, const fs::path& out,
                                                  std::string_view first_arguments, std::string_view command,
                                                  std::string_view arguments) {
    const std::string script = fmt::format(R"(
set -e
mnt=$1 out=$2 inv=$3 first=$4 command=$5 second=$6
keys=data/app.lumora.workstation/secrets
for room in {2}; do
  mkdir -p "$mnt/$room" && mount -t tmpfs -o size=20m tmpfs "$mnt/$room"
  "$inv" --home "$mnt/$room/home" {0} "$first" >/dev/null
  cp "$mnt/$room/home/$keys/{1}" "$out/$room.first-key"
  free=$(df -k --output=avail "$mnt/$room" | tail -1)
  dd if=/dev/zero of="$mnt/$room/filler" bs=1k count=$((free - room)) status=none 2>/dev/null || true
  if "$inv" --home "$mnt/$room/home" "$command" "$second" >/dev/null 2>&1; then r=saved; else r=refused; fi
  rm -f "$mnt/$room/filler"
  cp -a "$mnt/$room/home" "$out/$room"
  umount "$mnt/$room"
  echo "$room $r"
done
)",
                                           first_command, key_file, rooms);
    return testing::run_process({"/usr/bin/env", "unshare", "-rm", "sh", "-c", script, "sh", disks.string(),
                                 out.string(), LUMORA_INVOKE_PATH, std::string(first_arguments),
                                 std::string(command), std::string(arguments)});
  }

  testing::TempDir home_;
};

TEST_F(ModelCenterInvoke, ProviderModelKeyAndDeletionShowInTheView) {
  json::Value view = invoke("get_ai_model_center", "{}");
  ASSERT_TRUE(view.is_object());
  EXPECT_EQ(view.find("providers")->size(), 3u);
  EXPECT_EQ(view.find("models")->size(), 0u);

  view = invoke("save_ai_provider_profile",
                R"({"input":{"id":null,"displayName":"测试中转","protocol":"openai_compatible",)"
                R"("baseUrl":" https://relay.test/v1/ ","description":"中转站","providerKind":"relay","enabled":true}})");
  const json::Value* provider = find_by(*view.find("providers"), "displayName", "测试中转");
  ASSERT_NE(provider, nullptr);
  const std::string provider_id(*provider->find("id")->string_if());
  EXPECT_TRUE(provider_id.starts_with("custom-")) << provider_id;
  EXPECT_EQ(provider->find("baseUrl")->string_if(), "https://relay.test/v1");
  EXPECT_EQ(provider->find("providerKind")->string_if(), "relay");

  view = invoke("save_ai_model_profile",
                fmt::format(R"({{"input":{{"providerId":"{}","modelId":"qwen-plus","displayName":"通义",)"
                            R"("description":"","modelType":"text","capabilities":["text"],)"
                            R"("callScopes":["customer_reply"],"enabled":true}}}})",
                            provider_id));
  ASSERT_EQ(view.find("models")->size(), 1u);
  const json::Value& model = view.find("models")->as_array()[0];
  const std::string model_id(*model.find("id")->string_if());
  EXPECT_EQ(model.find("keyConfigured")->bool_if(), false);
  EXPECT_EQ(model.find("healthState")->string_if(), "not_configured");

  // A second profile of the same provider and model id is named, not the
  // database's constraint.
  EXPECT_EQ(invoke_error("save_ai_model_profile",
                         fmt::format(R"({{"input":{{"providerId":"{}","modelId":"qwen-plus","displayName":"又一个",)"
                                     R"("description":"","modelType":"text","capabilities":["text"],)"
                                     R"("callScopes":[],"enabled":true}}}})",
                                     provider_id)),
            "该 Provider 下已有模型配置使用模型 ID：qwen-plus\n");

  EXPECT_EQ(invoke_error("save_ai_model_key", fmt::format(R"({{"input":{{"modelProfileId":"{}"}}}})", model_id)),
            "invalid args `input` for command `save_ai_model_key`: missing field `clear`\n");

  view = invoke("save_ai_model_key", fmt::format(R"({{"input":{{"modelProfileId":"{}","apiKey":" {} ","clear":false}}}})",
                                                 model_id, kSecretKey));
  EXPECT_EQ(view.find("models")->as_array()[0].find("keyConfigured")->bool_if(), true);
  EXPECT_EQ(view.find("models")->as_array()[0].find("healthState")->string_if(), "not_configured");
  const fs::path container = home_.path() / "data" / "app.lumora.workstation" / "secrets" / "ai-model-keys.dpapi";
  EXPECT_TRUE(fs::exists(container));
  EXPECT_EQ(all_stored_bytes().find(kSecretKey), std::string::npos) << "the key is stored in clear somewhere";

  view = invoke("save_ai_provider_key",
                fmt::format(R"({{"input":["{}","{}-provider",false]}})", provider_id, kSecretKey));
  EXPECT_EQ(find_by(*view.find("providers"), "id", provider_id)->find("keyConfigured")->bool_if(), true);
  view = invoke("clear_ai_provider_key", fmt::format(R"({{"providerProfileId":"{}"}})", provider_id));
  EXPECT_EQ(find_by(*view.find("providers"), "id", provider_id)->find("keyConfigured")->bool_if(), false);
  EXPECT_EQ(all_stored_bytes().find(kSecretKey), std::string::npos);

  view = invoke("delete_ai_model", fmt::format(R"({{"modelProfileId":"{}"}})", model_id));
  EXPECT_EQ(view.find("models")->size(), 0u);
  EXPECT_FALSE(fs::exists(container));
  EXPECT_EQ(invoke_error("delete_ai_model", fmt::format(R"({{"modelProfileId":"{}"}})", model_id)), "模型不存在\n");

  view = invoke("delete_ai_provider", fmt::format(R"({{"providerProfileId":"{}"}})", provider_id));
  EXPECT_EQ(find_by(*view.find("providers"), "id", provider_id), nullptr);
  EXPECT_EQ(invoke_error("delete_ai_provider", R"({"providerProfileId":"deepseek"})"),
            "内置服务商不能删除；可以清除 Key 或改为不使用\n");
}

TEST_F(ModelCenterInvoke, SaveSettingsAnswersTheSnapshotAndRefusesANegativeDelay) {
  const std::string form =
      R"({"default_mode":"draft","confidence_threshold":0.9,"reply_delay_ms":%DELAY%,"max_auto_replies":2,)"
      R"("quiet_hours_enabled":true,"quiet_hours_start":"22:00","quiet_hours_end":"07:00","ai_provider":"ollama",)"
      R"("ai_base_url":"http://127.0.0.1:11434/v1","ai_model":"qwen2.5:7b","gateway_enabled":false,)"
      R"("has_api_key":false,"redact_logs":true,"risk_keywords":"退款","sensitive_alert_enabled":true,)"
      R"("sensitive_alert_keywords":"人工","system_prompt":"提示","fallback_reply":"稍等","api_key":null})";
  const auto with_delay = [&](std::string_view delay) {
    std::string input = form;
    input.replace(input.find("%DELAY%"), 7, delay);
    return "{\"input\":" + input + "}";
  };
  EXPECT_EQ(invoke_error("save_settings", with_delay("-1")),
            "invalid args `input` for command `save_settings`: invalid value: integer `-1`, expected u64\n");
  EXPECT_EQ(invoke_error("save_settings", with_delay("5001")), "发送等待时间必须在 0 到 5000 毫秒之间\n");

  const json::Value snapshot = invoke("save_settings", with_delay("2500"));
  const json::Value* settings = snapshot.find("settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->find("reply_delay_ms")->int_if(), 2500);
  EXPECT_EQ(settings->find("default_mode")->string_if(), "auto");
  EXPECT_EQ(settings->find("ai_provider")->string_if(), "ollama");
  EXPECT_EQ(settings->find("quiet_hours_enabled")->bool_if(), true);
}

// A key copied across two lines can never be sent (the HTTP client refuses
// such a header unsent, which reads as a network failure): every command
// that takes a key refuses it with that reason and stores nothing. A line
// break at either end is trimmed away as before.
TEST_F(ModelCenterInvoke, AKeyWithALineBreakInsideIsRefusedAndNothingIsStored) {
  const std::string settings =
      R"({"input":{"default_mode":"draft","confidence_threshold":0.9,"reply_delay_ms":0,"max_auto_replies":2,)"
      R"("quiet_hours_enabled":false,"quiet_hours_start":"22:00","quiet_hours_end":"07:00",)"
      R"("ai_provider":"openai_compatible","ai_base_url":"http://127.0.0.1:9/v1","ai_model":"m",)"
      R"("gateway_enabled":false,"has_api_key":false,"redact_logs":true,"risk_keywords":"",)"
      R"("sensitive_alert_enabled":false,"sensitive_alert_keywords":"","system_prompt":"提示",)"
      R"("fallback_reply":"稍等",%KEYS%}})";
  const auto settings_with = [&](std::string_view keys) {
    std::string text = settings;
    return text.replace(text.find("%KEYS%"), 6, keys);
  };
  invoke("save_settings", settings_with(R"("api_key":null)"));
  const std::string before = all_stored_bytes();

  struct Case {
    std::string command;
    std::string arguments;
  };
  const Case cases[] = {
      {"save_ai_provider_key", R"({"input":{"providerProfileId":"deepseek","apiKey":"sk-first\nsk-second","clear":false}})"},
      {"save_ai_provider_key", R"({"input":{"providerProfileId":"deepseek","apiKey":" sk-first\r\nhalf ","clear":false}})"},
      {"auto_configure_ai_key", R"({"apiKey":"sk-first\nsk-second"})"},
      {"save_settings", settings_with(R"("api_key":"sk-first\nsk-second")")},
      {"save_settings", settings_with(R"("api_key":null,"media_api_key":"sk-media\u0000tail")")},
      {"cloud_client_configure",
       R"({"input":{"backendUrl":"http://127.0.0.1:9","customerCode":"C1","accessToken":"tok\nen"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.arguments);
    EXPECT_EQ(invoke_error(c.command, c.arguments), "API 密钥中间含有换行符，请重新复制完整的一行密钥后再保存\n");
    EXPECT_TRUE(all_stored_bytes() == before) << "a refused key changed the home";
  }

  const json::Value view = invoke(
      "save_ai_provider_key", R"({"input":{"providerProfileId":"deepseek","apiKey":"\n sk-one-line \r\n","clear":false}})");
  EXPECT_EQ(find_by(*view.find("providers"), "id", "deepseek")->find("keyConfigured")->bool_if(), true);
}

// Settings saves with a new model key on a real full disk: a small tmpfs (in
// a user and mount namespace of its own) filled to a few kB of room, from
// none at all to enough for the save. Whichever step the disk refuses (the
// key file, the commit), a save that answers an error leaves the key file
// byte for byte and the settings row as they were, and no kept copy of the
// key behind; one that goes through holds the new key and row.
TEST_F(ModelCenterInvoke, ASettingsSaveOnAFullDiskChangesTheKeyOnlyWithTheRow) {
  if (testing::run_process({"/usr/bin/env", "unshare", "-rm", "true"}).exit_code != 0) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  auto settings = [](std::string_view key, std::string_view model) {
    return fmt::format(
        R"({{"input":{{"default_mode":"draft","confidence_threshold":0.82,"reply_delay_ms":1200,)"
        R"("max_auto_replies":3,"quiet_hours_enabled":false,"quiet_hours_start":"23:00","quiet_hours_end":"08:00",)"
        R"("ai_provider":"rules","ai_base_url":"127.0.0.1:11434","ai_model":"{}","redact_logs":true,)"
        R"("risk_keywords":"","sensitive_alert_enabled":false,"sensitive_alert_keywords":"","system_prompt":"p",)"
        R"("fallback_reply":"f","api_key":"{}"}}}})",
        model, key);
  };
  testing::TempDir disks;
  const auto run = run_on_full_disks("save_settings", "model-api-key.dpapi", "0 16 32 40 48 56 64 96 160 320",
                                     disks.path(), home_.path(), settings("sk-first-key-aaaa", "first-model"),
                                     "save_settings", settings("sk-second-key-bbbb", "second-model"));
  ASSERT_EQ(run.exit_code, 0) << run.err;

  std::istringstream lines(run.out);
  std::string room, outcome;
  int refused = 0;
  while (lines >> room >> outcome) {
    SCOPED_TRACE(room + " kB of room: " + outcome);
    const fs::path copy = home_.path() / room;
    const fs::path keys = copy / "data" / "app.lumora.workstation" / "secrets";
    const std::string first_key = testing::read_bytes(home_.path() / (room + ".first-key"));
    const std::string row = testing::home_rows(copy, "SELECT ai_model FROM settings");
    if (outcome == "refused") {
      ++refused;
      EXPECT_EQ(row, "first-model\n");
      EXPECT_EQ(testing::read_bytes(keys / "model-api-key.dpapi"), first_key);
    } else {
      EXPECT_EQ(row, "second-model\n");
      EXPECT_NE(testing::read_bytes(keys / "model-api-key.dpapi"), first_key);
    }
    for (const auto& entry : fs::directory_iterator(keys)) {
      EXPECT_EQ(entry.path().filename().string().find(".before-"), std::string::npos) << entry.path();
    }
  }
  EXPECT_GE(refused, 2) << run.out;
  EXPECT_NE(run.out.find(" saved"), std::string::npos) << run.out;
}

// The key commands on a real full disk, as the settings save above: the
// container changes before the rows' commit, which the disk may refuse. A
// command that answers an error leaves the container byte for byte (the
// key not replaced, not cleared) and no kept copy behind; one that goes
// through changed it.
TEST_F(ModelCenterInvoke, AKeyCommandOnAFullDiskChangesTheContainerOnlyWithTheRows) {
  if (testing::run_process({"/usr/bin/env", "unshare", "-rm", "true"}).exit_code != 0) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  const struct {
    std::string_view command;
    std::string_view arguments;
  } cases[] = {
      {"save_ai_provider_key", R"({"input":{"providerProfileId":"deepseek","apiKey":"sk-second-key","clear":false}})"},
      {"clear_ai_provider_key", R"({"providerProfileId":"deepseek"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    testing::TempDir disks;
    testing::TempDir out;
    const auto run = run_on_full_disks(
        "save_ai_provider_key", "ai-model-keys.dpapi", "0 24 32 40 48 64 160", disks.path(), out.path(),
        R"({"input":{"providerProfileId":"deepseek","apiKey":"sk-first-key","clear":false}})", c.command, c.arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    std::string room, outcome;
    int refused = 0;
    while (lines >> room >> outcome) {
      SCOPED_TRACE(room + " kB of room: " + outcome);
      const fs::path keys = out.path() / room / "data" / "app.lumora.workstation" / "secrets";
      const std::string first_keys = testing::read_bytes(out.path() / (room + ".first-key"));
      const bool kept = fs::exists(keys / "ai-model-keys.dpapi");
      if (outcome == "refused") {
        ++refused;
        ASSERT_TRUE(kept);
        EXPECT_EQ(testing::read_bytes(keys / "ai-model-keys.dpapi"), first_keys);
      } else {
        EXPECT_TRUE(!kept || testing::read_bytes(keys / "ai-model-keys.dpapi") != first_keys);
      }
      for (const auto& entry : fs::directory_iterator(keys)) {
        EXPECT_EQ(entry.path().filename().string().find(".before-"), std::string::npos) << entry.path();
      }
    }
    EXPECT_GE(refused, 2) << run.out;
    EXPECT_NE(run.out.find(" saved"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace lumora::ai_model_center
