// The reply pipeline's small services: the gateway route decision read from
// the stored switch, and the array form of the reply settings form.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ai_gateway/call_records.h"
#include "ai_model_center/settings_command.h"
#include "common/json/json.h"
#include "common/text.h"
#include "pipeline/pipeline_services.h"
#include "support/schema_database.h"

namespace lumora::pipeline {
namespace {

// The switch is read from the settings row on each call: the second check on the same connection
// sees the updated value. A missing row is an error, not a disabled gateway.
TEST(GatewaySettingsCheck, FollowsTheStoredSwitchAndPassesReadErrorsOn) {
  testing::SchemaDatabase database;
  auto missing = gateway_settings_check(database.connection());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");

  database.exec("INSERT INTO settings (id, system_prompt, fallback_reply, gateway_enabled) VALUES (1, 'p', 'f', 1)");
  auto on = gateway_settings_check(database.connection());
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on->route_source, "settings.gateway_enabled");
  EXPECT_EQ(on->route_reason, "生产客服与本地验收统一使用 AI Gateway");
  EXPECT_TRUE(on->gateway_enabled);
  EXPECT_EQ(on->ai_mode, AiReplyMode::kGatewayActive);

  database.exec("UPDATE settings SET gateway_enabled = 0");
  auto off = gateway_settings_check(database.connection());
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->route_reason, "Gateway 默认关闭");
  EXPECT_FALSE(off->gateway_enabled);
  EXPECT_EQ(off->ai_mode, AiReplyMode::kLegacy);
}

TEST(ReplyRequestIds, AreFreshVersionFourUuidsInLowerHex) {
  const std::string first = ai_gateway::new_request_id();
  const std::string second = ai_gateway::new_request_id();
  EXPECT_NE(first, second);
  for (const std::string& id : {first, second}) {
    ASSERT_TRUE(id.starts_with("ai-request-")) << id;
    const std::string hex = id.substr(std::string_view("ai-request-").size());
    // The length is asserted first because the index below needs at least 13 characters. Without
    // hyphens, a UUID's first two groups take 8 + 4 = 12 digits, so index 12 is the start of the
    // third group, where the version digit stands.
    ASSERT_EQ(hex.size(), 32u) << id;
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(hex[12], '4') << id;  // version 4
  }
  EXPECT_FALSE(is_blank("0"));  // a key of "0" is a key
}

// The form's values in declared order; the first 18 are needed, the last
// seven may be left off from the end.
constexpr std::string_view kSettingsValues[] = {
    R"("auto")", "0.8", "1200", "3", "false", R"("23:00")", R"("08:00")", R"("openai_compatible")",
    R"("http://127.0.0.1:9/v1")", R"("m")", "true", "false", "true", R"("退款")", "false", R"("")",
    R"("系统提示")", R"("稍等")", R"("sk-test")", "false", R"("")", R"("")", R"("")", "null", "true", "0"};

// Joins the first values into a JSON array; a length of 3 gives ["auto",0.8,1200]. The length must
// not exceed the 26 values listed, since the loop does not check it. The 26th exists only to make
// an array one value too long.
std::string settings_array(std::size_t length) {
  std::string text = "[";
  for (std::size_t i = 0; i < length; ++i) text += fmt::format("{}{}", i ? "," : "", kSettingsValues[i]);
  return text + "]";
}

TEST(SettingsInputArray, TakesEighteenToTwentyFiveValues) {
  struct Case {
    std::size_t length;
    std::string_view failure;  // empty: accepted
  };
  // The two lengths just outside the accepted range fail with different messages: the short one
  // names the full count of 25, not the minimum of 18, and the long one reports too many elements.
  const Case cases[] = {
      {17, "invalid length 17, expected struct SaveSettingsInput with 25 elements"},
      {18, ""},
      {25, ""},
      {26, "invalid length 26, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto value = json::parse(settings_array(c.length));
    ASSERT_TRUE(value) << settings_array(c.length);
    auto read = json::from_value<ai_model_center::SaveSettingsInput>(*value);
    if (c.failure.empty()) {
      ASSERT_TRUE(read) << c.length << ": " << read.error().text();
      // The fallback reply is the 18th value, the last one required, so reading it correctly at
      // both accepted lengths shows that the positions line up.
      EXPECT_EQ(read->fallback_reply, "稍等");
      EXPECT_EQ(read->ai_provider, AiProvider::kOpenaiCompatible);
      // The key is the 19th value and the clear flag the 25th. An array of 18 therefore leaves the
      // key unset and the flag false, while the full array fills both.
      EXPECT_EQ(read->api_key.has_value(), c.length == 25);
      EXPECT_EQ(read->clear_media_api_key, c.length == 25);
    } else {
      ASSERT_FALSE(read) << c.length;
      EXPECT_EQ(read.error().text(), c.failure);
    }
  }
}

}  // namespace
}  // namespace lumora::pipeline
