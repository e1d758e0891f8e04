// The settings that point the intake's text model at the fake AI service:
// an "auto" default mode, the openai_compatible source through the gateway,
// a key and the fixed texts the intake needs; and the save_settings
// command's arguments that carry them to lumora-invoke.
#pragma once

#include <string>

#include "ai_model_center/settings_command.h"
#include "common/json/json.h"

namespace lumora::conversations {

inline ai_model_center::SaveSettingsInput fake_model_settings(std::string base_url, std::string api_key) {
  ai_model_center::SaveSettingsInput settings;
  settings.default_mode = "auto";
  settings.confidence_threshold = 0.9;
  settings.max_auto_replies = 2;
  settings.quiet_hours_start = "22:00";
  settings.quiet_hours_end = "07:00";
  settings.ai_provider = AiProvider::kOpenaiCompatible;
  settings.ai_base_url = std::move(base_url);
  settings.ai_model = "fake-model";
  settings.gateway_enabled = true;
  settings.system_prompt = "提示";
  settings.fallback_reply = "稍等，我帮您确认。";
  settings.api_key = std::move(api_key);
  return settings;
}

// `{"input": settings}`, as the front end sends the settings form.
inline std::string save_settings_arguments(const ai_model_center::SaveSettingsInput& settings) {
  return json::to_text(json::Value::object({{"input", json::to_value(settings)}}));
}

}  // namespace lumora::conversations
