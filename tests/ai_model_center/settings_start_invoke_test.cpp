// The settings row as a start finds it, through the real command layer. A
// home written by an earlier version, which kept the confidence an automatic
// reply needs in settings.auto_reply_threshold alone: after the upgrade the
// settings page shows the seller's own threshold, and saving an unrelated
// switch there keeps it. A row with a damaged value: the start puts that
// setting's default back, says so in the records, and the program opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "common/json/json.h"
#include "support/home_database.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::ai_model_center {
namespace {

// The settings table of that version, with its one row.
std::string earlier_settings_sql(std::string_view threshold) {
  return "CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK (id = 1), "
         "ai_provider TEXT NOT NULL DEFAULT 'rules', ai_base_url TEXT NOT NULL DEFAULT '', "
         "ai_model TEXT NOT NULL DEFAULT '', auto_reply_threshold REAL NOT NULL DEFAULT 0.82, "
         "draft_threshold REAL NOT NULL DEFAULT 0.35, system_prompt TEXT NOT NULL, fallback_reply TEXT NOT NULL, "
         "max_context_items INTEGER NOT NULL DEFAULT 3, last_provider_status TEXT NOT NULL DEFAULT '未测试', "
         "last_provider_test_at TEXT);\n"
         "INSERT INTO settings (id, ai_base_url, ai_model, system_prompt, fallback_reply, auto_reply_threshold) "
         "VALUES (1, 'http://127.0.0.1:11434/v1', 'qwen2.5:7b', '旧提示词', '稍等', " +
         std::string(threshold) + ");";
}

json::Value invoke(const std::filesystem::path& home, std::string_view command, const std::string& arguments) {
  auto result = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.string(), std::string(command), arguments});
  EXPECT_EQ(result.exit_code, 0) << command << ": " << result.err;
  auto answer = json::parse(result.out);
  return answer ? *answer : json::Value();
}

// The settings record of the first screen; null when the start failed.
json::Value shown_settings(const std::filesystem::path& home) {
  const json::Value snapshot = invoke(home, "bootstrap", "{}");
  const json::Value* settings = snapshot.is_object() ? snapshot.find("settings") : nullptr;
  return settings != nullptr ? *settings : json::Value();
}

TEST(SettingsStart, TheEarlierReplyThresholdStaysTheSellersThroughASaveOfAnotherSetting) {
  struct Case {
    std::string_view stored;
    double shown;  // the threshold the page shows and a save keeps
  };
  const Case cases[] = {
      {"0.9", 0.9},
      {"0", 0},
      {"1", 1},
      // A value the settings save would refuse, or no number at all, is no
      // threshold to keep: the default stands.
      {"1.5", 0.82},
      {"'高'", 0.82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored));
    testing::TempDir home;
    std::filesystem::create_directories(testing::home_database_path(home.path()).parent_path());
    testing::run_home_sql(home.path(), earlier_settings_sql(c.stored));

    json::Value settings = shown_settings(home.path());
    ASSERT_TRUE(settings.is_object());
    EXPECT_EQ(settings.find("confidence_threshold")->number_if(), c.shown);

    // The settings page's save of its redaction switch: the record it shows,
    // changed in that one field.
    settings["redact_logs"] = false;
    settings["default_mode"] = "auto";
    settings["clear_api_key"] = false;
    settings["clear_media_api_key"] = false;
    invoke(home.path(), "save_settings", json::to_text(json::Value::object({{"input", settings}})));
    EXPECT_EQ(testing::home_rows(home.path(), "SELECT printf('%.2f|%.2f|%d', confidence_threshold, "
                                              "auto_reply_threshold, redact_logs) FROM settings"),
              fmt::format("{:.2f}|{:.2f}|0\n", c.shown, c.shown));
  }
}

TEST(SettingsStart, AValueOfTheWrongKindIsResetToItsDefaultAndTheProgramOpens) {
  struct Case {
    std::string_view damage;  // what another tool wrote into the row
    std::string_view column;
    std::string_view shown;  // the setting the first screen then shows
  };
  const Case cases[] = {
      {"reply_delay_ms = 'abc'", "reply_delay_ms", "1200"},
      {"max_auto_replies = 2.5", "max_auto_replies", "3"},
      {"confidence_threshold = x'00'", "confidence_threshold", "0.82"},
      {"redact_logs = 'yes'", "redact_logs", "true"},
      {"quiet_hours_start = x'3233'", "quiet_hours_start", "\"23:00\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.damage));
    testing::TempDir home;
    invoke(home.path(), "bootstrap", "{}");
    // The seller's own values around the damaged one.
    testing::run_home_sql(home.path(), "UPDATE settings SET reply_delay_ms = 3000, risk_keywords = '退款,差评', " +
                                           std::string(c.damage) + ";");

    const json::Value snapshot = invoke(home.path(), "bootstrap", "{}");
    ASSERT_TRUE(snapshot.is_object());
    const json::Value& settings = *snapshot.find("settings");
    // The records say so first.
    EXPECT_EQ(snapshot.find("audit")->as_array().at(0).find("summary")->string_if(), "无法读取的系统设置已恢复为默认值");
    EXPECT_EQ(json::to_text(*settings.find(c.column)), c.shown);
    EXPECT_EQ(settings.find("risk_keywords")->string_if(), "退款,差评");
    if (c.column != "reply_delay_ms") {
      EXPECT_EQ(settings.find("reply_delay_ms")->int_if(), 3000);
    }
    // A second start finds nothing left to mend.
    invoke(home.path(), "bootstrap", "{}");
    EXPECT_EQ(testing::home_rows(home.path(), "SELECT detail_json FROM audit_events WHERE action = 'settings.repaired'"),
              R"({"resetColumns":[")" + std::string(c.column) + "\"]}\n");
  }
}

}  // namespace
}  // namespace lumora::ai_model_center
