// Two small account commands. "check_platform_login" reports, without
// verifying anything, whether the account's login surface is there — the
// login window on an allowed address, a running JD merchant client, or a
// running Qianniu workbench — and writes that finding to the status message
// and the audit log; it never opens, shows or starts anything and never
// changes the login, verification or adapter state.
// "account_set_auto_reconnect" switches whether the background session
// cycle keeps re-verifying the account.
//
// Thread-safety: each call runs on its worker thread (never a shell thread)
// on its own connection.
#pragma once

#include <string>
#include <string_view>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/json/value.h"
#include "common/result.h"
#include "desktop/login_surfaces.h"
#include "platform/paths.h"
#include "stores/login_strategy.h"

namespace lumora::stores {

// What check_platform_login saw: the status message and the audit detail.
struct LoginSurfaceFinding {
  std::string message;
  json::Object detail;
};

// The finding for an account of a supported strategy, whose login window
// (when it has one) is `window_label`. Never fails: an address that cannot
// be read counts as not allowed.
LoginSurfaceFinding find_login_surface(const desktop::LoginSurfaces& surfaces, const std::string& window_label,
                                       const stores::PlatformLoginStrategy& strategy);

// Fails, writing nothing, with "账号档案 <id> 不存在", "平台 <p> 没有受控登录
// 策略" or, for a web-view account whose label an older account owns,
// claim_session_window_label's refusal.
Result<command::SnapshotAnswer> check_platform_login(const desktop::LoginSurfaces& surfaces,
                                                            const platform::AppPaths& paths,
                                                            std::string_view account_id);

// Sets auto_reconnect (also to the value it has) and updated_at; fails with
// "账号档案 <id> 不存在" when no row changed.
Result<command::SnapshotAnswer> set_account_auto_reconnect(const platform::AppPaths& paths,
                                                                  std::string_view account_id, bool enabled);

Result<command::SnapshotAnswer> check_platform_login_command(command::CommandContext& context,
                                                                    std::string account_id);
Result<command::SnapshotAnswer> account_set_auto_reconnect_command(command::CommandContext& context,
                                                                          std::string account_id, bool enabled);

}  // namespace lumora::stores
