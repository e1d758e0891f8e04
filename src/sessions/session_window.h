// An account's hidden session window: a window of the shell with the
// account's own profile folder, in which the platform's seller back office
// stays logged in and open on the customer-service workbench. It shares
// its label and profile with the account's login window (stores), which
// the seller opens visibly; nothing here ever shows a window.
//
// Thread-safety: the functions that drive a window block the calling
// worker thread (never a shell thread); the caller holds the window's lock
// (window_locks.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/call_gate.h"
#include "common/pause.h"
#include "common/result.h"
#include "shell/window_shell.h"
#include "stores/login_strategy.h"

namespace lumora::sessions {

inline constexpr int kSessionWindowWidth = 1120;
inline constexpr int kSessionWindowHeight = 760;
inline constexpr int kSessionWindowMinWidth = 860;
inline constexpr int kSessionWindowMinHeight = 600;

// How often and how far apart settle_on_workbench looks at the window.
inline constexpr int kSettlePolls = 12;
inline constexpr std::chrono::seconds kSettlePause{1};

// Waits between two looks of settle_on_workbench; tests pass one that does
// not wait.
// Sleeps the calling thread.

// The navigation handler of session windows: exactly the https addresses
// on the platform's allowed domains (url_host_allowed).
bool session_navigation_allowed(std::span<const std::string_view> allowed_domains, std::string_view url);

// A hidden, unfocused session window titled "<account label> · 后台登录会话",
// 1120 x 760 (at least 860 x 600), on `initial_url`, with the account's
// profile folder, the switches that keep hidden pages running and
// session_navigation_allowed for the strategy's domains behind `gate`
// (shell::gated_navigation).
shell::WindowOptions session_window_options(std::string_view label, std::string_view account_label,
                                      const stores::PlatformLoginStrategy& strategy, std::filesystem::path profile_dir,
                                      std::string_view initial_url, std::shared_ptr<CallGate> gate);

// Hides the window; fails with "无法隐藏后台会话窗口: <shell's text>".
Status hide_session_window(shell::WindowShell& shell, std::string_view label);

// Watches a window that was just sent to its workbench until it arrives: up
// to 12 looks, `pause` (1 s) apart; at the 4th and 8th look a window
// still on the Meituan pharmacy host but off "/im" (the platform's own
// landing page) is sent to the workbench again. True when the window showed
// the workbench, false when it never did (not an error: the cycle's route
// check deals with it). Fails with "无法读取客服工作台地址: …" or
// "无法重试进入美团客服工作台: …" and the shell's text.
Result<bool> settle_on_workbench(shell::WindowShell& shell, std::string_view label, std::string_view workbench_url,
                                 const Pause& pause = sleep_pause);

}  // namespace lumora::sessions
