// Two small commands around the text model that answers customers:
// "get_customer_ai_model_status" says whether automatic replies can use a
// real language model under the current settings, why not, and how the last
// call of that provider and model ended (through a relay, its last call that
// told whether the relay serves: a call that failed on the way leaves the
// relay answering buyers); "open_recommended_provider_url"
// opens the registration page of the recommended relay service (Zavri) in
// the user's browser.
//
// Neither writes anything. The status never fails for want of
// configuration: a missing part shows as the reason with "enabled" false.
//
// Thread-safety: each call opens its own connection; the key lock is held
// only while the key is copied; the opener may be used from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_model_center/settings.h"
#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"
#include "platform/desktop_opener.h"

namespace lumora::command {
class AppState;
class CommandContext;
}  // namespace lumora::command

namespace lumora::ai_model_center {

// The registration page of the recommended relay service.
inline constexpr std::string_view kZavriRegisterUrl = "https://zavri.com/register";
inline constexpr std::string_view kZavriPageLabel = "Zavri 注册购买页";
inline constexpr std::string_view kUnknownRecommendedProvider = "未知的推荐模型服务商";

inline constexpr std::string_view kRouteRulesOnly = "RULES_ONLY";
inline constexpr std::string_view kRouteAiGateway = "AI_GATEWAY";

struct CustomerAiModelStatus {
  std::string provider;
  std::string model;  // trimmed
  bool enabled = false;
  std::string route;
  std::string readiness_reason;
  std::optional<std::string> last_call_status;
  std::optional<std::string> last_call_error_kind;
  std::optional<std::string> last_call_operation;
  std::optional<std::string> last_call_at;

  friend bool operator==(const CustomerAiModelStatus&, const CustomerAiModelStatus&) = default;

  friend constexpr auto json_record(const CustomerAiModelStatus*) {
    using S = CustomerAiModelStatus;
    return json::record<S>(
        "CustomerAiModelStatus", json::field("provider", &S::provider), json::field("model", &S::model),
        json::field("enabled", &S::enabled), json::field("route", &S::route),
        json::field("readinessReason", &S::readiness_reason), json::field("lastCallStatus", &S::last_call_status),
        json::field("lastCallErrorKind", &S::last_call_error_kind),
        json::field("lastCallOperation", &S::last_call_operation), json::field("lastCallAt", &S::last_call_at));
  }
};

// Whether the settings let customer replies use a real model, with the
// route and the reason. Base address and model are tested trimmed; the key
// matters only for the cloud sources.
struct CustomerAiReadiness {
  bool enabled = false;
  std::string_view route;
  std::string_view reason;

  friend bool operator==(const CustomerAiReadiness&, const CustomerAiReadiness&) = default;
};
CustomerAiReadiness customer_ai_readiness(const Settings& settings, bool key_held, bool gateway_enabled);

// The status from the database and the in-memory text-model key. Errors: the
// database's text (opening, settings, call records, gateway flag) or
// "模型密钥内存锁已损坏".
Result<CustomerAiModelStatus> get_customer_ai_model_status(const command::AppState& state);

// Opens `page_url` for the provider "zavri" (exactly; anything else gives
// "未知的推荐模型服务商") and answers "已打开Zavri 注册购买页"; an opener that
// cannot start gives "无法打开Zavri 注册购买页：" and the cause.
Result<std::string> open_recommended_provider_url(platform::DesktopOpener& opener, std::string_view provider,
                                                  std::string_view page_url);

// Command-table entries; the link opens the configured page
// ("ai.zavri_register_url") with the desktop's opener.
Result<CustomerAiModelStatus> get_customer_ai_model_status_command(command::CommandContext& context);
Result<std::string> open_recommended_provider_url_command(command::CommandContext& context, std::string provider);

}  // namespace lumora::ai_model_center

// The record's codec is compiled once, in customer_model_status.cpp.
namespace lumora {
extern template struct json::Codec<ai_model_center::CustomerAiModelStatus>;
}  // namespace lumora
