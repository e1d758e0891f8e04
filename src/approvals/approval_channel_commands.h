// The seller's commands on an account's prescription approval channel:
// "configure_platform_approval_channel" sets the two switches and prepares
// (hidden) or closes the channel's approval window,
// "open_platform_approval_channel" shows the window so the seller can log in
// or review by hand, and "hide_platform_approval_channel" sends it back
// behind the scenes. Each answers the refreshed operations snapshot.
//
// Without a desktop program (lumora-invoke) there is no window: a step that
// would create or show one answers kNoDesktopText, a look-up finds none.
//
// Thread-safety: each runs on a worker thread on its own connection; the
// background cycle may write the same channel row at once (the last writer
// stands).
#pragma once

#include <string>
#include <string_view>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/result.h"
#include "desktop/window_locks.h"
#include "platform/paths.h"
#include "shell/window_shell.h"

namespace lumora::approvals {

// What the commands reach outside the database; none without a desktop.
struct ApprovalChannelWindows {
  shell::WindowShell* shell = nullptr;
  desktop::WindowLocks* locks = nullptr;
};

// Refuses automatic approval without monitoring before anything else;
// writes CHECKING or STOPPED before it touches the window (the row stays
// written when the window step fails afterwards).
Result<command::SnapshotAnswer> configure_platform_approval_channel(const ApprovalChannelWindows& windows,
                                                                           const platform::AppPaths& paths,
                                                                           std::string_view account_id,
                                                                           bool monitor_enabled,
                                                                           bool auto_approve_enabled);

// Shows, centres and focuses the window (creating it when missing), then
// writes CHECKING or NEEDS_LOGIN; writes nothing when the window fails.
Result<command::SnapshotAnswer> open_platform_approval_channel(const ApprovalChannelWindows& windows,
                                                                      const platform::AppPaths& paths,
                                                                      std::string_view account_id);

// Hides the window when there is one; also for a disabled account's
// channel. Writes nothing.
Result<command::SnapshotAnswer> hide_platform_approval_channel(const ApprovalChannelWindows& windows,
                                                                      const platform::AppPaths& paths,
                                                                      std::string_view account_id);

Result<command::SnapshotAnswer> configure_platform_approval_channel_command(command::CommandContext& context,
                                                                                   std::string account_id,
                                                                                   bool monitor_enabled,
                                                                                   bool auto_approve_enabled);
Result<command::SnapshotAnswer> open_platform_approval_channel_command(command::CommandContext& context,
                                                                              std::string account_id);
Result<command::SnapshotAnswer> hide_platform_approval_channel_command(command::CommandContext& context,
                                                                              std::string account_id);

}  // namespace lumora::approvals
