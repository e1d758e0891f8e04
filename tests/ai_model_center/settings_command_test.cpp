// "save_settings" on a real application home, the quiet-hours test and the
// gateway route decision.
#include <gtest/gtest.h>

#include <functional>

#include "ai_model_center/settings.h"
#include "ai_model_center/settings_command.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "model_center_app.h"
#include "support/file_probe.h"
#include "support/snapshot_answer.h"

namespace lumora::ai_model_center {
namespace {

SaveSettingsInput valid_input() {
  SaveSettingsInput input;
  input.default_mode = "draft";
  input.confidence_threshold = 0.82;
  input.reply_delay_ms = 1200;
  input.max_auto_replies = 3;
  input.quiet_hours_start = "23:00";
  input.quiet_hours_end = "08:00";
  input.ai_provider = AiProvider::kRules;
  input.ai_base_url = "127.0.0.1:11434";
  input.ai_model = " qwen2.5:7b ";
  input.redact_logs = true;
  input.risk_keywords = " 退款,投诉 ";
  input.sensitive_alert_enabled = true;
  input.sensitive_alert_keywords = " 人工 ";
  input.system_prompt = " 你是店铺客服 ";
  input.fallback_reply = "\u3000稍等\u3000";
  return input;
}

class SaveSettings : public testing::ModelCenterApp {
 protected:
  std::string settings_row() {
    return rows("SELECT default_mode, CAST(confidence_threshold AS TEXT), CAST(auto_reply_threshold AS TEXT), reply_delay_ms, max_auto_replies, "
                "quiet_hours_enabled, quiet_hours_start, quiet_hours_end, ai_provider, ai_base_url, ai_model, "
                "media_base_url, vision_model, image_model, redact_logs, risk_keywords, sensitive_alert_enabled, "
                "sensitive_alert_keywords, system_prompt, fallback_reply, gateway_enabled FROM settings");
  }
  std::string saved_details() {
    return rows("SELECT detail_json FROM audit_events WHERE action = 'settings.saved' ORDER BY id");
  }
  std::string error_of(const Result<command::SnapshotAnswer>& result) { return result ? "ok" : result.error(); }
};

TEST_F(SaveSettings, RefusesWithTheFirstFailingCheckAndChangesNothing) {
  struct Case {
    std::string_view expected;
    std::function<void(SaveSettingsInput&)> change;
  };
  const Case cases[] = {
      {"模型地址不能为空", [](auto& in) { in.ai_base_url = " \u3000"; }},
      {"模型名称不能为空", [](auto& in) { in.ai_model = ""; in.system_prompt = ""; }},
      {"客服角色提示词不能为空", [](auto& in) { in.system_prompt = "\u3000"; in.media_base_url = "ftp://x"; }},
      {"无相关信息时的回复不能为空", [](auto& in) { in.fallback_reply = " "; }},
      {"无相关信息时的回复含有不可见的控制字符，请删除后再保存",
       [](auto& in) { in.fallback_reply = std::string("稍等") + '\0' + "，我帮您确认"; }},
      {"无相关信息时的回复含有不可见的控制字符，请删除后再保存",
       [](auto& in) { in.fallback_reply = "稍等\x1b[0m"; in.ai_provider = AiProvider::kOllama; }},
      {"客服角色提示词含有不可见的控制字符，请删除后再保存", [](auto& in) { in.system_prompt = "你是\a客服\u0085"; }},
      {"模型地址必须以 http:// 或 https:// 开头", [](auto& in) { in.ai_provider = AiProvider::kOllama; }},
      {"模型地址必须以 http:// 或 https:// 开头",
       [](auto& in) { in.ai_provider = AiProvider::kOpenaiCompatible; in.ai_base_url = "HTTP://relay.test/v1"; }},
      {"DeepSeek 请选择官方接口 https://api.deepseek.com/v1",
       [](auto& in) { in.ai_provider = AiProvider::kDeepseek; in.ai_base_url = "https://api.deepseek.com/v2"; }},
      {"模型地址不能包含账号或密码",
       [](auto& in) { in.ai_provider = AiProvider::kOpenaiCompatible; in.ai_base_url = "https://u:pw@relay.test/v1"; }},
      {"模型地址不能包含账号或密码",
       [](auto& in) { in.ai_provider = AiProvider::kDeepseek; in.ai_base_url = " https://me@api.deepseek.com/v1"; }},
      // The key would go to 127.0.0.1 while the address reads as the relay.
      {"模型地址写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写",
       [](auto& in) { in.ai_provider = AiProvider::kOpenaiCompatible; in.ai_base_url = "http://127.0.0.1:9\\@relay.test/v1"; }},
      {"视觉与生图接口地址写法有歧义（协议、主机或端口有两种读法），请按服务商给出的标准格式填写",
       [](auto& in) { in.media_base_url = "https://127.0.0.1:9\\@media.test/v1"; }},
      {"视觉与生图接口地址必须以 http:// 或 https:// 开头", [](auto& in) { in.media_base_url = "///"; }},
      {"视觉与生图接口地址不能包含账号或密码", [](auto& in) { in.media_base_url = "https://:pw@media.test/v1"; }},
      {"视觉与生图接口地址必须以 http:// 或 https:// 开头", [](auto& in) { in.media_base_url = "ftp://media.test"; }},
      // A key in the query would be stored and shown with the address.
      {"模型地址的参数「api_key」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏",
       [](auto& in) { in.ai_provider = AiProvider::kOpenaiCompatible; in.ai_base_url = "https://relay.test/v1?api_key=sk-q1"; }},
      {"视觉与生图接口地址的参数「token」是密钥，会被明文保存和显示；请从地址中去掉它，把密钥填在 API Key 一栏",
       [](auto& in) { in.media_base_url = "https://media.test/v1?v=2&token=t-q2"; }},
      {"置信度门槛必须在 0 到 1 之间", [](auto& in) { in.confidence_threshold = 1.01; }},
      {"置信度门槛必须在 0 到 1 之间", [](auto& in) { in.confidence_threshold = -0.01; }},
      {"发送等待时间必须在 0 到 5000 毫秒之间", [](auto& in) { in.reply_delay_ms = 5001; }},
      {"连续自动回复上限必须在 1 到 10 之间", [](auto& in) { in.max_auto_replies = 0; }},
      {"连续自动回复上限必须在 1 到 10 之间", [](auto& in) { in.max_auto_replies = 11; }},
      {"静默时段必须使用 HH:MM 格式", [](auto& in) { in.quiet_hours_start = "24:00"; }},
      {"静默时段必须使用 HH:MM 格式", [](auto& in) { in.quiet_hours_start = "7:30"; }},
      {"静默时段必须使用 HH:MM 格式", [](auto& in) { in.quiet_hours_end = " 07:30"; }},
      {"静默时段必须使用 HH:MM 格式", [](auto& in) { in.quiet_hours_end = "08:60"; }},
  };
  const std::string before = settings_row();
  for (const Case& c : cases) {
    SaveSettingsInput input = valid_input();
    input.api_key = "sk-should-not-be-saved";
    c.change(input);
    EXPECT_EQ(error_of(save_settings(state(), input)), c.expected);
  }
  EXPECT_EQ(settings_row(), before);
  EXPECT_EQ(saved_details(), "");
  EXPECT_EQ(command::model_api_key(state()).value(), std::nullopt);
}

TEST_F(SaveSettings, WritesTheRowTrimmedAndAuditsWithoutSecrets) {
  SaveSettingsInput input = valid_input();
  input.reply_delay_ms = 0;
  input.max_auto_replies = 10;
  input.quiet_hours_start = "00:00";
  input.quiet_hours_end = "23:59";
  input.gateway_enabled = true;
  input.api_key = "  sk-text-secret  ";
  input.media_api_key = " \u3000 ";
  auto snapshot = lumora::testing::app_snapshot_of(state(), save_settings(state(), input));
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(settings_row(),
            "auto|0.82|0.82|0|10|0|00:00|23:59|rules|127.0.0.1:11434|qwen2.5:7b|https://api.siliconflow.cn/v1|"
            "Qwen/Qwen3-VL-30B-A3B-Instruct|Kwai-Kolors/Kolors|1|退款,投诉|1|人工|你是店铺客服|稍等|1\n");
  EXPECT_TRUE(snapshot->settings.has_api_key);
  EXPECT_FALSE(snapshot->settings.has_media_api_key);
  EXPECT_EQ(snapshot->settings.ai_mode, AiReplyMode::kGatewayActive);
  EXPECT_EQ(command::model_api_key(state()).value(), "sk-text-secret");
  EXPECT_EQ(saved_details(),
            R"({"aiBaseUrl":"127.0.0.1:11434","aiMode":"gateway_active","aiModel":"qwen2.5:7b","aiProvider":"rules",)"
            R"("apiKeyChanged":true,"apiKeyStorage":"LINUX_USER_SECRETBOX","confidenceThreshold":0.82,)"
            R"("defaultMode":"auto","gatewayEnabled":true,"imageModel":"Kwai-Kolors/Kolors","maxAutoReplies":10,)"
            R"("mediaApiKeyChanged":false,"mediaBaseUrl":"https://api.siliconflow.cn/v1","quietHoursEnabled":false,)"
            R"("redactLogs":true,"replyDelayMs":0,"sensitiveAlertEnabled":true,"sensitiveAlertKeywords":"人工",)"
            R"("visionModel":"Qwen/Qwen3-VL-30B-A3B-Instruct"})"
            "\n");
  const std::string stored = testing::read_bytes(state().db_path()) +
                             testing::read_bytes(state().db_path().string() + "-wal");
  EXPECT_EQ(stored.find("sk-text-secret"), std::string::npos);

  // Clearing wins over a new key; clearing again reports no change.
  input.clear_api_key = true;
  ASSERT_TRUE(save_settings(state(), input));
  input.api_key.reset();
  ASSERT_TRUE(save_settings(state(), input));
  EXPECT_EQ(command::model_api_key(state()).value(), std::nullopt);
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.apiKeyChanged') FROM audit_events "
                 "WHERE action = 'settings.saved' ORDER BY id"),
            "1\n1\n0\n");
}

// A disk that fills up between the key files and the commit: the answer is
// an error, so the keys must be the seller's earlier ones, in memory and on
// disk (what the next start reads).
TEST_F(SaveSettings, AFailureAfterTheKeyFilesChangedPutsTheKeysBack) {
  SaveSettingsInput first = valid_input();
  first.api_key = "sk-model-before";
  ASSERT_TRUE(save_settings(state(), first));
  const std::string before = settings_row();
  exec("CREATE TRIGGER refuse_saved BEFORE INSERT ON audit_events WHEN NEW.action = 'settings.saved' "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");

  SaveSettingsInput second = valid_input();
  second.ai_model = "another-model";
  second.api_key = "sk-model-after";
  second.media_api_key = "sk-media-after";
  EXPECT_NE(error_of(save_settings(state(), second)), "ok");

  EXPECT_EQ(settings_row(), before);
  EXPECT_EQ(command::model_api_key(state()).value(), "sk-model-before");
  EXPECT_EQ(command::media_api_key(state()).value(), std::nullopt);
  const command::LoadedApiKeys stored = command::load_api_keys(state().paths(), state().secret_protector());
  EXPECT_EQ(stored.keys.model_key, "sk-model-before");
  EXPECT_EQ(stored.keys.media_key, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(state().media_key_path()));
}

TEST_F(SaveSettings, MediaServiceDefaultsAndRetiredModelIds) {
  struct Case {
    std::string_view base_url, vision, image;
    std::string_view stored;
  };
  const Case cases[] = {
      {"", "", "", "https://api.siliconflow.cn/v1|Qwen/Qwen3-VL-30B-A3B-Instruct|Kwai-Kolors/Kolors"},
      {" HTTPS://API.OPENAI.COM/v1// ", "gpt-4.1-mini", "Kwai-Kolors/Kolors",
       "https://api.siliconflow.cn/v1|Qwen/Qwen3-VL-30B-A3B-Instruct|Kwai-Kolors/Kolors"},
      {"https://api.openai.com/v1", "gpt-4.1-mini", "gpt-image-1", "https://api.openai.com/v1|gpt-4.1-mini|gpt-image-1"},
      {"https://api.siliconflow.cn/v1/", "GPT-4.1-MINI", "BLACK-FOREST-LABS/FLUX.1-SCHNELL",
       "https://api.siliconflow.cn/v1|GPT-4.1-MINI|Kwai-Kolors/Kolors"},
      {"https://api.siliconflow.cn/v1", "Qwen/Qwen2.5-VL-72B-Instruct", " custom/image ",
       "https://api.siliconflow.cn/v1|Qwen/Qwen3-VL-30B-A3B-Instruct|custom/image"},
  };
  for (const Case& c : cases) {
    SaveSettingsInput input = valid_input();
    input.ai_provider = AiProvider::kDeepseek;
    input.ai_base_url = "https://api.deepseek.com/v1/";
    input.media_base_url = c.base_url;
    input.vision_model = c.vision;
    input.image_model = c.image;
    ASSERT_TRUE(save_settings(state(), input)) << c.base_url;
    EXPECT_EQ(rows("SELECT media_base_url, vision_model, image_model FROM settings"), std::string(c.stored) + "\n");
    EXPECT_EQ(rows("SELECT ai_base_url FROM settings"), "https://api.deepseek.com/v1/\n");
  }
}

TEST(SaveSettingsInput, CountsOutsideTheirRangeReachTheRangeCheck) {
  auto read = json::from_text<SaveSettingsInput>(
      R"({"default_mode":"auto","confidence_threshold":1,"reply_delay_ms":5001,"max_auto_replies":0,)"
      R"("quiet_hours_enabled":false,"quiet_hours_start":"23:00","quiet_hours_end":"08:00","ai_provider":"ollama",)"
      R"("ai_base_url":"u","ai_model":"m","redact_logs":true,"risk_keywords":"","sensitive_alert_enabled":false,)"
      R"("sensitive_alert_keywords":"","system_prompt":"p","fallback_reply":"f","unknown":1})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->reply_delay_ms, 5001u);
  EXPECT_EQ(read->max_auto_replies, 0u);
  EXPECT_FALSE(read->api_key);
  EXPECT_EQ(read->media_base_url, "");
  auto unknown_source = json::from_value<SaveSettingsInput>(*json::parse(R"({"ai_provider":"DeepSeek"})"));
  EXPECT_EQ(unknown_source.error().message,
            "unknown variant `DeepSeek`, expected one of `rules`, `ollama`, `deepseek`, `openai_compatible`");
}

TEST(QuietHours, StartIsInsideEndIsOutside) {
  Settings settings;
  settings.quiet_hours_enabled = true;
  settings.quiet_hours_start = "23:00";
  settings.quiet_hours_end = "08:00";
  for (const char* quiet : {"23:00", "23:59", "00:00", "07:59"}) EXPECT_TRUE(in_quiet_hours(settings, quiet)) << quiet;
  for (const char* awake : {"08:00", "22:59", "12:00"}) EXPECT_FALSE(in_quiet_hours(settings, awake)) << awake;
  settings.quiet_hours_start = "09:00";
  settings.quiet_hours_end = "17:00";
  EXPECT_TRUE(in_quiet_hours(settings, "09:00"));
  EXPECT_FALSE(in_quiet_hours(settings, "17:00"));
  settings.quiet_hours_end = "09:00";
  EXPECT_FALSE(in_quiet_hours(settings, "09:00"));
  settings.quiet_hours_enabled = false;
  settings.quiet_hours_start = "00:00";
  settings.quiet_hours_end = "23:59";
  EXPECT_FALSE(in_quiet_hours(settings, "12:00"));
  EXPECT_FALSE(in_quiet_hours(settings));
}

TEST(GatewayCheckItem, NamesTheSwitchAndTheRoute) {
  const GatewayRouteDecision on = gateway_check_item(true);
  EXPECT_EQ(on.route_source, "settings.gateway_enabled");
  EXPECT_EQ(on.route_reason, "生产客服与本地验收统一使用 AI Gateway");
  EXPECT_EQ(on.ai_mode, AiReplyMode::kGatewayActive);
  const GatewayRouteDecision off = gateway_check_item(false);
  EXPECT_EQ(off.route_reason, "Gateway 默认关闭");
  EXPECT_FALSE(off.gateway_enabled);
  EXPECT_EQ(off.ai_mode, AiReplyMode::kLegacy);
}

}  // namespace
}  // namespace lumora::ai_model_center
