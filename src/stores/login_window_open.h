// The command "open_platform_login": puts the surface where the seller signs
// in to one platform account in front of them, then checks the result.
// Web-view platforms get the account's isolated login window on the
// platform's login page (built on the account's own profile folder, or an
// existing window of the account's label brought forward); JD accounts get
// the JD merchant client made ready and shown; Qianniu accounts get the
// workbench shown or started, and nothing more. After a web window or the
// JD client is ready, the manual-login mark, one login verification and the
// liveness update follow, and the refreshed operations snapshot answers.
//
// Thread-safety: runs on a worker thread (never a shell thread), on its own
// connection; two calls for the same account are not serialised.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/call_gate.h"
#include "common/result.h"
#include "desktop/login_surfaces.h"
#include "desktop/window_locks.h"
#include "platform/paths.h"
#include "shell/window_shell.h"
#include "stores/login_strategy.h"

namespace lumora::stores {

// The settings of a new login window: label, the strategy's login page,
// "<account label> · 登录", 1120 x 760 (at least 860 x 600), visible and
// centred, the profile folder, the switches that keep hidden pages running,
// and a navigation handler behind `gate` (shell::gated_navigation) that
// admits only login_navigation_allowed addresses of the strategy's domains.
shell::WindowOptions login_window_options(std::string_view label, std::string_view account_label,
                                    const stores::PlatformLoginStrategy& strategy,
                                    std::filesystem::path profile_dir, std::shared_ptr<CallGate> gate);

// Brings an existing login window forward: show, unminimise, centre, focus,
// then, when `navigate`, loads the login page. Stops at the first failing
// step with that step's text around the shell's error.
Status restore_login_window(shell::WindowShell& shell, std::string_view label, std::string_view login_url,
                            bool navigate);

// Readies a window just built: loads the login page, then show, unminimise,
// centre, focus. Stops at the first failing step like restore_login_window.
Status initialise_login_window(shell::WindowShell& shell, std::string_view label, std::string_view login_url);

// The whole command on the given surfaces. A web-view account needs a
// shell: without one it fails with the no-desktop text and writes nothing.
// Only two failures leave a trace: a failing window step (its text behind
// "软件内登录窗口打开失败：" becomes the status message, with a failure audit
// event; a window built before that step stays open) and a JD client that
// cannot be made ready (its text, likewise). Other refusals before the
// surface is ready write nothing; later failures keep what was written.
// With `locks` the account's window lock is held from the account's read to
// the end, so a removal of its store (which takes the same lock) comes
// wholly before, and the account is not found, or wholly after, and closes
// the window this opened.
Result<command::SnapshotAnswer> open_platform_login(const desktop::LoginSurfaces& surfaces,
                                                           const platform::AppPaths& paths,
                                                           std::string_view account_id,
                                                           desktop::WindowLocks* locks = nullptr);

Result<command::SnapshotAnswer> open_platform_login_command(command::CommandContext& context,
                                                                   std::string account_id);

}  // namespace lumora::stores
