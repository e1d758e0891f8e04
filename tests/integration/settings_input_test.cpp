// The settings form through lumora-invoke: the two counts are read as whole
// non-negative numbers before the form's own range checks.
#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::run_process;

// Both counts are pasted in as raw JSON, so a case can send a fraction or, by bringing its own
// quotes, a string. The other fields hold acceptable values, which leaves the two counts as the
// only reason for a refusal.
std::string settings_arguments(std::string_view delay, std::string_view replies) {
  return std::string(R"({"input":{"default_mode":"auto","confidence_threshold":0.8,"reply_delay_ms":)") +
         std::string(delay) + R"(,"max_auto_replies":)" + std::string(replies) +
         R"(,"quiet_hours_enabled":false,"quiet_hours_start":"22:00","quiet_hours_end":"07:00",)"
         R"("ai_provider":"rules","ai_base_url":"http://127.0.0.1:11434/v1","ai_model":"m","redact_logs":true,)"
         R"("risk_keywords":"","sensitive_alert_enabled":false,"sensitive_alert_keywords":"","system_prompt":"p",)"
         R"("fallback_reply":"f"}})";
}

TEST(SettingsInput, CountsAreWholeNonNegativeNumbersWithinTheirRange) {
  testing::TempDir home;
  // Errors from reading the arguments carry this prefix; those from the form's range checks do
  // not.
  const std::string reader = "invalid args `input` for command `save_settings`: ";
  struct Case {
    const char* delay;
    const char* replies;
    std::string err;  // empty: saved
  };
  // The first five cases fail while being read, 2.0 among them although its value is whole. The
  // next three lie just outside the ranges: 5001 above 5000, and 0 and 11 around 1 to 10. The last
  // sits on both upper limits and is saved.
  const Case cases[] = {
      {"-1", "2", reader + "invalid value: integer `-1`, expected u64\n"},
      {"1.5", "2", reader + "invalid type: floating point `1.5`, expected u64\n"},
      {R"("x")", "2", reader + "invalid type: string \"x\", expected u64\n"},
      {"0", "-3", reader + "invalid value: integer `-3`, expected u64\n"},
      {"0", "2.0", reader + "invalid type: floating point `2.0`, expected u64\n"},
      {"5001", "2", "发送等待时间必须在 0 到 5000 毫秒之间\n"},
      {"0", "0", "连续自动回复上限必须在 1 到 10 之间\n"},
      {"0", "11", "连续自动回复上限必须在 1 到 10 之间\n"},
      {"5000", "10", ""},
  };
  for (const auto& c : cases) {
    auto result = run_process({LUMORA_INVOKE_PATH, "--home", home.path().string(), "save_settings",
                               settings_arguments(c.delay, c.replies)});
    EXPECT_EQ(result.exit_code, c.err.empty() ? 0 : 1) << c.delay << " " << c.replies;
    EXPECT_EQ(result.err, c.err) << c.delay << " " << c.replies;
  }
  auto connection = db::open_database(home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3");
  ASSERT_TRUE(connection);
  // The cases share one home, so a single event means that none of the refused forms was recorded
  // as saved.
  EXPECT_EQ(*db::query_count(*connection, "SELECT COUNT(*) FROM audit_events WHERE action = 'settings.saved'"), 1);
  // Folds both columns into one number: 5000 * 100 + 10 = 500010. Replies stay below 100, so they
  // cannot spill into the delay's digits.
  EXPECT_EQ(*db::query_count(*connection, "SELECT reply_delay_ms * 100 + max_auto_replies FROM settings"), 500010);
}

}  // namespace
}  // namespace lumora
