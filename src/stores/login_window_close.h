// The commands "hide_platform_login" and "close_platform_login": end the
// visible part of an account's login without touching what it produced.
// For a web-view account (or one whose platform has no login strategy) the
// window of the account's login label — the login window, or the
// background session window that shares its label — is hidden (moved off
// screen, its page and session keep running) or closed. For JD and Qianniu
// accounts no window and no process is touched: only the binding prompt
// ends. The profile folder always stays. Each writes a status message and
// an audit event and answers the operations snapshot.
//
// Thread-safety: runs on a worker thread (never a shell thread), on its own
// connection.
#pragma once

#include <string>
#include <string_view>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/result.h"
#include "desktop/login_surfaces.h"
#include "platform/paths.h"

namespace lumora::stores {

// Disabled accounts are accepted. A missing window is no error. A failing
// hide or close returns at once with nothing written, as does a web-view
// account whose label an older account owns (claim_session_window_label's
// refusal): that window is the other account's session.
Result<command::SnapshotAnswer> hide_platform_login(const desktop::LoginSurfaces& surfaces,
                                                           const platform::AppPaths& paths,
                                                           std::string_view account_id);
Result<command::SnapshotAnswer> close_platform_login(const desktop::LoginSurfaces& surfaces,
                                                            const platform::AppPaths& paths,
                                                            std::string_view account_id);

Result<command::SnapshotAnswer> hide_platform_login_command(command::CommandContext& context,
                                                                   std::string account_id);
Result<command::SnapshotAnswer> close_platform_login_command(command::CommandContext& context,
                                                                    std::string account_id);

}  // namespace lumora::stores
