// Conversation activation: before the background cycle reads an account's
// session window, it makes sure a customer conversation is open there. A
// background window is never touched by a person, so one activation script
// for the account's platform runs first (see
// conversation_activation_scripts.h), and on Xianyu also the reconnect
// script for the banner that reports an interrupted connection. A script
// clicks at most one element; the next cycle continues from the page that
// click produced. After a click the cycle pauses briefly so the page can
// render before it is read.
//
//   platform text containing "美团"  Meituan script; changed: pause 350 ms;
//                                    a click on a customer's row (the
//                                    answer has "previousConversation"):
//                                    then looks as on Pinduoduo, no event
//   canonical "pinduoduo"            Pinduoduo script; changed: 450 ms, then
//                                    looks 150 ms apart (at most 24, ending
//                                    at the first look with no answer)
//                                    until the chat shows the clicked
//                                    customer, then the event; not seen:
//                                    the answer's "likelyUnread" becomes
//                                    false (the event keeps the page's and
//                                    has "unreadCounted" false)
//   canonical "xianyu"               Xianyu script; changed: event, 650 ms;
//                                    then the reconnect script; clicked:
//                                    event, 900 ms
//   anything else                    nothing runs
//
// Script errors and time-outs are not reported here (the answer is kept as
// null): the reading that follows shows the page as it is. Failed audit
// writes are ignored.
//
// Thread-safety: runs on the caller's thread and blocks it for the scripts
// and the pauses; the connection's one-thread rule applies. The caller
// holds the window's lock (window_locks.h).
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "common/json/value.h"
#include "common/pause.h"
#include "db/connection.h"
#include "shell/window_shell.h"

namespace lumora::sessions {

inline constexpr std::string_view kPinduoduoConversationActivatedAction =
    "platform.pinduoduo_conversation_activated";
inline constexpr std::string_view kXianyuConversationActivatedAction = "platform.xianyu_conversation_activated";
inline constexpr std::string_view kXianyuReconnectClickedAction = "platform.xianyu_reconnect_clicked";

inline constexpr std::chrono::milliseconds kMeituanActivationPause{350};
inline constexpr std::chrono::milliseconds kPinduoduoActivationPause{450};
inline constexpr std::chrono::milliseconds kXianyuActivationPause{650};
inline constexpr std::chrono::milliseconds kXianyuReconnectPause{900};

// Which activation script a platform text takes.
enum class ActivationPlatform { kNone, kMeituan, kPinduoduo, kXianyu };
ActivationPlatform activation_platform(std::string_view platform);

// Waits after a script changed the page; tests pass one that records the
// pauses instead.
// Sleeps the calling thread.

// The two answers the cycle keeps (and hands on as "activation" and
// "reconnect"): each the script's value, or null when it did not run or
// failed.
struct ConversationActivation {
  json::Value activation;
  json::Value reconnect;
};

// Runs the platform's activation (and on Xianyu the reconnect) script in
// the window `label`, each with a 3 s time-out, and acts on the answers as
// above. Events are written for the account (entity type
// "platform_account") with the whole answer as detail.
ConversationActivation activate_conversation(shell::WindowShell& shell, std::string_view label,
                                             std::string_view platform, std::string_view account_id,
                                             db::DbConnection& connection,
                                             const Pause& pause = sleep_pause);

}  // namespace lumora::sessions
