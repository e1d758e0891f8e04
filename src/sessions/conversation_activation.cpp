#include "sessions/conversation_activation.h"

#include <string>
#include <thread>

#include "approvals/approval_kind.h"
#include "common/json/member.h"
#include "db/audit_writer.h"
#include "domain/platform_names.h"
#include "sessions/conversation_activation_answer.h"
#include "sessions/conversation_activation_scripts.h"
#include "shell/page_script.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kEntityType = "platform_account";

// The script's value; null when it could not run or gave no value in time.
json::Value run_script(shell::WindowShell& shell, std::string_view label, const std::string& script) {
  auto answer = shell::run_page_script(shell, label, script, kActivationScriptTimeout);
  return answer ? std::move(*answer) : json::Value();
}

// After a click on a customer's row: the platform's pause, then looks until
// the chat shows that customer (see chat_switch_script), at most
// kSwitchLooks of them; a page that gives no answer to a look is not looked
// at again. Returns whether the switch was seen.
bool wait_for_switch(shell::WindowShell& shell, std::string_view label, const json::Value& activation,
                     std::chrono::milliseconds first_pause, const Pause& pause) {
  const json::Value* previous = activation.find("previousConversation");
  const std::string script = chat_switch_script(previous != nullptr ? *previous : json::Value());
  pause(first_pause);
  for (int look = 0; look < kSwitchLooks; ++look) {
    if (look > 0) pause(kSwitchLookInterval);
    const json::Value answer = run_script(shell, label, script);
    if (answer.is_null()) return false;
    if (json::true_member(answer, "switched")) return true;
  }
  return false;
}

}  // namespace

ActivationPlatform activation_platform(std::string_view platform) {
  if (platform.find("美团") != std::string_view::npos) return ActivationPlatform::kMeituan;
  const auto canonical = domain::canonical_platform_name(platform);
  if (canonical == "pinduoduo") return ActivationPlatform::kPinduoduo;
  if (canonical == "xianyu") return ActivationPlatform::kXianyu;
  return ActivationPlatform::kNone;
}


ConversationActivation activate_conversation(shell::WindowShell& shell, std::string_view label,
                                             std::string_view platform, std::string_view account_id,
                                             db::DbConnection& connection, const Pause& pause) {
  ConversationActivation result;
  switch (activation_platform(platform)) {
    case ActivationPlatform::kNone:
      return result;
    case ActivationPlatform::kMeituan:
      result.activation = run_script(shell, label, meituan_activation_script());
      if (!activation_changed_page(result.activation)) return result;
      if (result.activation.find("previousConversation") == nullptr) {
        pause(kMeituanActivationPause);
        return result;
      }
      // A click on a customer's row, or on the selected one whose list
      // still shows the bubbles before: as on Pinduoduo, the reading is the
      // clicked customer's only once the chat shows them.
      {
        const bool switched = wait_for_switch(shell, label, result.activation, kMeituanActivationPause, pause);
        result.activation["switchSeen"] = json::Value(switched);
        if (!switched) result.activation["likelyUnread"] = json::Value(false);
      }
      return result;
    case ActivationPlatform::kPinduoduo:
      result.activation = run_script(shell, label, pinduoduo_activation_script());
      if (activation_changed_page(result.activation)) {
        // The reading that follows is the clicked customer's only once the
        // chat shows them; until then the reader takes the list as no one's.
        // The row's unread mark says nothing of a chat not seen.
        // The event keeps the page's "likelyUnread"; "unreadCounted" is what
        // the reading is handed.
        const bool switched =
            wait_for_switch(shell, label, result.activation, kPinduoduoActivationPause, pause);
        result.activation["switchSeen"] = json::Value(switched);
        json::Value detail = result.activation;
        if (!switched) result.activation["likelyUnread"] = json::Value(false);
        detail["unreadCounted"] = json::Value(json::true_member(result.activation, "likelyUnread"));
        (void)db::write_audit_event(connection, kPinduoduoConversationActivatedAction, kEntityType, account_id,
                                    detail);
      }
      return result;
    case ActivationPlatform::kXianyu:
      result.activation = run_script(shell, label, xianyu_activation_script());
      if (activation_changed_page(result.activation)) {
        (void)db::write_audit_event(connection, kXianyuConversationActivatedAction, kEntityType, account_id,
                                    result.activation);
        pause(kXianyuActivationPause);
      }
      result.reconnect = run_script(shell, label, xianyu_reconnect_script());
      if (reconnect_clicked(result.reconnect)) {
        (void)db::write_audit_event(connection, kXianyuReconnectClickedAction, kEntityType, account_id,
                                    result.reconnect);
        pause(kXianyuReconnectPause);
      }
      return result;
  }
  return result;
}

}  // namespace lumora::sessions
