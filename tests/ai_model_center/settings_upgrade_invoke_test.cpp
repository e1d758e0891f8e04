// A home written by an earlier version, which kept the confidence an
// automatic reply needs in settings.auto_reply_threshold alone: after the
// upgrade the settings page shows the seller's own threshold, and saving an
// unrelated switch there keeps it, through the real command layer.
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

TEST(SettingsUpgrade, TheEarlierReplyThresholdStaysTheSellersThroughASaveOfAnotherSetting) {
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

    json::Value settings = *invoke(home.path(), "bootstrap", "{}").find("settings");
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

}  // namespace
}  // namespace lumora::ai_model_center
