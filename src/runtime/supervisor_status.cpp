#include "runtime/supervisor_status.h"

#include <string_view>

#include "common/json/json.h"
#include "common/text.h"

namespace lumora::runtime {
namespace {

constexpr std::string_view kVerifiedMessage = "身份已核验；V1 仍为模拟适配器，真实平台执行未启用";
constexpr std::string_view kReadyUnverifiedMessage = "状态已登记为 READY，但没有身份核验记录，不允许执行";
constexpr std::string_view kLoginRequiredMessage = "尚未完成可验证的平台登录，不能执行";
constexpr std::string_view kNoVerifiedStateMessage = "尚未获得可验证的平台状态，不能执行";

// Stored health states that are passed on as they are (in upper case).
constexpr std::string_view kPassedOnHealthStates[] = {"INITIALIZING", "ACCOUNT_ERROR", "NETWORK_ERROR",
                                                      "BLOCKED",      "PAUSED",        "FAILED"};

}  // namespace

RuntimePlatformStatus platform_status_from_profile(const AccountProfileRow& profile) {
  RuntimePlatformStatus status;
  status.platform_id = profile.platform;
  status.account_id = profile.account_id;
  status.account_name = is_blank(profile.account_name) ? profile.account_id : profile.account_name;
  status.last_verified_at = profile.last_verified_at;
  status.can_execute = false;
  status.verified = false;

  const std::string health = ascii_upper(profile.health_state);
  if (health == "READY") {
    if (profile.last_verified_at && !is_blank(*profile.last_verified_at)) {
      status.state = "READY";
      status.verified = true;
      status.message = kVerifiedMessage;
    } else {
      status.state = "UNKNOWN";
      status.message = kReadyUnverifiedMessage;
    }
    return status;
  }
  if (health == "LOGIN_REQUIRED") {
    status.state = "LOGIN_REQUIRED";
    status.message = kLoginRequiredMessage;
    return status;
  }
  for (std::string_view passed_on : kPassedOnHealthStates) {
    if (health == passed_on) {
      status.state = passed_on;
      status.message = kNoVerifiedStateMessage;
      return status;
    }
  }
  if (ascii_lower(profile.login_state) == "logged_out") {
    status.state = "LOGIN_REQUIRED";
    status.message = kLoginRequiredMessage;
  } else {
    status.state = "UNKNOWN";
    status.message = kNoVerifiedStateMessage;
  }
  return status;
}

Result<std::string> serialize_runtime_supervisor_status(RuntimeSupervisorStatus status) {
  // The writer cannot fail on these member types; the Result keeps the shape
  // every command reply serializer has.
  return json::to_text(status);
}

}  // namespace lumora::runtime

namespace lumora {
template struct json::Codec<runtime::RuntimeTaskCounts>;
template struct json::Codec<runtime::RuntimeOutboxCounts>;
template struct json::Codec<runtime::RuntimeReceiptCounts>;
template struct json::Codec<runtime::RuntimeExecutionStatus>;
template struct json::Codec<runtime::RuntimePlatformStatus>;
template struct json::Codec<runtime::RuntimeWarning>;
template struct json::Codec<runtime::RuntimeRecentTask>;
template struct json::Codec<runtime::RuntimeServiceStatus>;
template struct json::Codec<runtime::RuntimeSupervisorStatus>;
}  // namespace lumora
