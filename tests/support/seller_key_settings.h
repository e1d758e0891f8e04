// The settings of a seller who keeps a model key of their own with the
// gateway off, as the save_settings command takes them: the program then
// runs its background cycle while the rules answer alone, and no model is
// ever called (the model's address is a closed loopback port).
#pragma once

#include <string>
#include <string_view>

namespace lumora::testing {

inline std::string seller_key_settings(std::string_view api_key) {
  return std::string(R"({"input":{"default_mode":"auto","confidence_threshold":0.82,"reply_delay_ms":0,)"
                     R"("max_auto_replies":3,"quiet_hours_enabled":false,"quiet_hours_start":"23:00",)"
                     R"("quiet_hours_end":"08:00","ai_provider":"openai_compatible",)"
                     R"("ai_base_url":"http://127.0.0.1:9/v1","ai_model":"unused","gateway_enabled":false,)"
                     R"("has_api_key":false,"redact_logs":true,"risk_keywords":"","sensitive_alert_enabled":false,)"
                     R"("sensitive_alert_keywords":"","system_prompt":"提示","fallback_reply":"稍等，我帮您确认。",)"
                     R"("api_key":")") +
         std::string(api_key) + R"("}})";
}

}  // namespace lumora::testing
