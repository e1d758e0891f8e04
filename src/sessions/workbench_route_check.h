// Keeping a session window on its workbench. When a platform moves a
// hidden session window away (a landing page, a notice, a page of its own
// choosing), the background cycle steers it back, but not without end: a
// page that keeps jumping away usually means a lost login or a missing
// permission, which only the seller can mend. The limits are counted from
// the account's audit events, so they hold across restarts:
//   - at most 5 route recoveries per account in any 600 s;
//   - beyond that the window is left alone, and one "deferred" event per
//     600 s tells the seller why.
// A sign-in page is never navigated away from: the account waits for the
// seller and for the next login verification.
//
// Thread-safety: runs on the caller's thread; the connection's one-thread
// rule applies. The caller holds the window's lock (window_locks.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "shell/window_shell.h"

namespace lumora::sessions {

inline constexpr std::string_view kRouteRecoveredAction = "platform.workbench_route_recovered";
inline constexpr std::string_view kRouteRecoveryFailedAction = "platform.workbench_route_recovery_failed";
inline constexpr std::string_view kRouteRecoveryDeferredAction = "platform.workbench_route_recovery_deferred";
inline constexpr std::string_view kRouteNotStickingReason = "ROUTE_NOT_STICKING";
inline constexpr std::string_view kRouteNotStickingAdvice =
    "平台页面会自动跳回原页面，通常是登录失效或权限不足，请人工登录后重试";

inline constexpr std::int64_t kMaxRouteRecoveries = 5;
inline constexpr std::chrono::seconds kRouteRecoveryWindow{600};

enum class WorkbenchRouteOutcome {
  kOnWorkbench,       // nothing to do: the account's work goes on
  kLoginPage,         // a sign-in page: left alone, nothing recorded
  kRecovered,         // navigated back to the workbench
  kRecoveryFailed,    // the navigation failed (recorded with its error)
  kDeferred,          // over the limit: a deferral was recorded
  kDeferralStanding,  // over the limit and already deferred within 600 s
};

// Checks the window's current address (read by the caller) against the
// workbench and acts as above, recording "platform.workbench_route_recovered",
// "…_recovery_failed" or "…_recovery_deferred" for the account. A failed
// count counts as below the limit (recoveries) or as no deferral yet;
// failed audit writes are ignored. For any outcome but kOnWorkbench the
// account's page work waits for the next cycle.
WorkbenchRouteOutcome check_workbench_route(shell::WindowShell& shell, std::string_view label,
                                            std::string_view current_url, std::string_view workbench_url,
                                            std::string_view account_id, std::string_view platform,
                                            db::DbConnection& connection);

// True for the outcomes that leave the window where the platform keeps it:
// nobody reads or answers the account's conversations until it is back.
bool route_held_off(WorkbenchRouteOutcome outcome);

// Why a store whose login is fine serves nobody: the account's status
// text and the store's health message the seller reads.
struct PageUnserved {
  std::string_view account_status;
  std::string_view store_health;
};

inline constexpr std::string_view kRouteHeldOffStoreHealth =
    "后台会话窗口没有停留在本店客服工作台，已暂停读取和回复；平台页面会自动跳回原页面，"
    "通常是登录失效或权限不足，请人工登录后重试";
inline constexpr std::string_view kRouteHeldOffAccountStatus =
    "后台会话窗口没有停留在本店客服工作台；平台页面会自动跳回原页面，通常是登录失效或权限不足，请人工登录后重试";
// The route is held off (the platform keeps moving the window away).
inline constexpr PageUnserved kRouteHeldOff{kRouteHeldOffAccountStatus, kRouteHeldOffStoreHealth};

inline constexpr std::string_view kWorkbenchWithoutChatStoreHealth =
    "后台会话窗口停在本店客服工作台，但页面没有显示客服会话（可能是平台维护或页面报错），已暂停读取和回复；"
    "页面恢复后自动继续";
inline constexpr std::string_view kWorkbenchWithoutChatAccountStatus =
    "后台会话窗口停在本店客服工作台，但页面没有显示客服会话（可能是平台维护或页面报错）";
// The window stays on the workbench's address while its page shows no chat
// panel (a maintenance or error notice in its place).
inline constexpr PageUnserved kWorkbenchWithoutChat{kWorkbenchWithoutChatAccountStatus,
                                                    kWorkbenchWithoutChatStoreHealth};

inline constexpr std::string_view kOpenChatWithoutNameStoreHealth =
    "平台页面当前打开的会话读不到买家昵称，无法确认是哪位买家，已暂停读取和回复；"
    "请在平台页面人工查看，打开其他买家的会话后自动继续";
inline constexpr std::string_view kOpenChatWithoutNameAccountStatus =
    "平台页面当前打开的会话读不到买家昵称，无法确认是哪位买家";
// The workbench's open chat gives no buyer's name (an empty nickname, or a
// header the reader does not take for one): the reader needs the name to
// tell whose chat it is, so that chat is neither read nor answered, and the
// page stays on it.
inline constexpr PageUnserved kOpenChatWithoutName{kOpenChatWithoutNameAccountStatus,
                                                   kOpenChatWithoutNameStoreHealth};

inline constexpr std::string_view kChatConnectionLostStoreHealth =
    "平台聊天页面显示连接中断（连接中断，请重连），已暂停读取和回复；连接恢复后自动继续，"
    "长时间未恢复请在平台页面人工重连";
inline constexpr std::string_view kChatConnectionLostAccountStatus = "平台聊天页面显示连接中断，连接尚未恢复";
// The chat page reports its connection lost (the banner stays after the
// cycle's reconnect click).
inline constexpr PageUnserved kChatConnectionLost{kChatConnectionLostAccountStatus, kChatConnectionLostStoreHealth};

// What the seller reads while the account's page serves nobody for `why`:
// the account's status text, and its running real store shown as reading
// nothing yet (RUNNING_READ_ONLY, "消息未接通") with the reason instead of
// as sending replies. It stays switched on, so its button still stops it,
// and it serves again by itself once the work pass confirms the workbench
// with a chat it can read. Each row is written only when it changes.
Status mark_page_unserved(db::DbConnection& connection, std::string_view account_id, std::string_view store_id,
                          std::string_view now, const PageUnserved& why);

}  // namespace lumora::sessions
