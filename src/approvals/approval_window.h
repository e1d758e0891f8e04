// An approval channel's window: the platform's prescription review list kept
// open in a window of its own ("platform-approval-<account>-prescription"),
// separate from the account's customer-service session window, and the
// routines that bring that window back to the review list and wait until
// the list is ready.
//
// Thread-safety: every routine blocks the calling worker (a command body or
// the background cycle) while the shell and the page answer; the caller
// holds the window's lock (window_locks.h) for page work.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/pause.h"
#include "common/result.h"
#include "shell/window_shell.h"

namespace lumora::approvals {

inline constexpr int kApprovalWindowWidth = 1320;
inline constexpr int kApprovalWindowHeight = 820;
inline constexpr int kApprovalWindowMinWidth = 920;
inline constexpr int kApprovalWindowMinHeight = 640;
inline constexpr int kApprovalRouteAttempts = 16;
inline constexpr std::chrono::milliseconds kApprovalRoutePause{500};

// "platform-approval-<account id reduced to a label part>-prescription".
std::string approval_window_label(std::string_view account_id);

// The approval allow-list of a canonical platform; empty when the platform
// has no approval channel.
std::span<const std::string_view> approval_allowed_domains(std::string_view canonical_platform);

struct ApprovalWindowRequest {
  std::string account_id;
  std::string platform;  // as stored on the account
  std::string profile_id;
  std::string account_label;
  std::string target_url;
  bool show = false;  // the operator opens the channel
};

// Finds or creates the account's approval window and, for a window that
// exists, sends it back to the target when it wandered off; shows, centres
// and focuses it when asked, else keeps it hidden (a window the seller is
// looking at stays visible). Answers the window's label.
Result<std::string> ensure_approval_window(shell::WindowShell& shell, const std::filesystem::path& local_data_dir,
                                           const ApprovalWindowRequest& request);

// True while the account must still log in before its channel is worked.
bool approval_channel_login_pending(std::string_view platform, std::string_view login_status,
                                    std::string_view verification_state);

// False only for a Pinduoduo console target while the window shows another
// page inside the console (a prescription page is kept, not reloaded).
bool approval_route_retry_allowed(std::string_view current_url, std::string_view target_url);

// Waits between two attempts of the list route; tests pass one that does not
// wait.

// Drives the window to the ready review list: up to 16 attempts 500 ms apart.
Status advance_approval_list_route(shell::WindowShell& shell, std::string_view label, std::string_view target_url,
                                   std::string_view initial_status,
                                   const Pause& pause = sleep_pause);

// Reloads the review list (or keeps a Pinduoduo prescription page) and waits
// for it.
Status refresh_approval_list(shell::WindowShell& shell, std::string_view label, std::string_view target_url,
                             const Pause& pause = sleep_pause);

// The menu stepper script of the approval window's list route (bound to the
// back offices' hosts): one step along the official menu towards the review
// list; answers {progressed, step}.
const std::string& approval_route_progress_script();

// Sends a window that drifted away back to its list and waits for it.
Status restore_approval_list(shell::WindowShell& shell, std::string_view label, std::string_view target_url,
                             const Pause& pause = sleep_pause);

}  // namespace lumora::approvals
