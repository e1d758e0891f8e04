// Bringing back an account's hidden session window, once per process in the
// first background cycle (and again after a cycle whose account pass
// failed): an existing window is sent back to its workbench (or login page)
// only when it is off it and keeps its visibility; a missing one is created
// hidden on the workbench (or the login page when the account has no
// workbench), watched until it arrives and hidden again.
//
// Thread-safety: blocks the calling worker thread (up to 12 s of settling);
// the caller holds the window's lock (window_locks.h).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/call_gate.h"
#include "common/result.h"
#include "conversations/session_cycle_rows.h"
#include "db/connection.h"
#include "sessions/session_window.h"
#include "shell/window_shell.h"

namespace lumora::sessions {

// Restores the account's session window. Taobao accounts and platforms
// without an in-app login are skipped (success, nothing done); an account
// whose label belongs to an account stored earlier is refused
// (session_window_label.h). The profile folder under
// `profile_root` is created when missing. Fails with the first failing
// step's text:
//   the profile id's text (account_profile_dir)
//   "无法确认后台会话窗口归属: …" or the shared-label text
//   "无法恢复隔离登录档案目录: …"            the profile folder
//   "登录地址无效: …"                        the strategy's login page
//   "无法切换到平台官方登录或客服工作台: …"  navigating an existing window
//   "恢复后台登录会话失败: …"                creating the window
//   "恢复后台登录会话导航失败: …"            navigating the new window
//   the texts of settle_on_workbench and hide_session_window
// A window created before a failing step stays and is reused next time. A
// window created here passes `gate` (session_window_options).
Status restore_session_window(shell::WindowShell& shell, db::DbConnection& connection,
                              const conversations::ReconnectCandidate& account, const std::filesystem::path& profile_root,
                              std::shared_ptr<CallGate> gate, const Pause& pause = sleep_pause);

// What the seller reads on the store for a failed restore (`error` is a
// failure text of restore_session_window): the failing step in Chinese with
// what to do, never the browser's or the file system's own words nor a
// folder path, which stay in the records. A text without such a detail
// (the shared-label refusal, a bad profile id) is returned as it is.
std::string restore_failure_for_seller(std::string_view error);

}  // namespace lumora::sessions
