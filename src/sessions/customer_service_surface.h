// Opening one of a platform's own customer-service surfaces for an account
// (its customer-service tools, its chat records or its IM settings), in
// what already exists: the Qianniu desktop workbench, or the account's
// session window. Nothing is created, shown, hidden or focused, no buyer
// message is read or sent and no platform setting changed; each opening is
// recorded as one audit event saying so.
//
// The way follows the platform: Qianniu platforms show or start the desktop
// workbench; JD loads the DongDong web workbench into the session window;
// any other platform navigates the window to the Meituan IM settings
// ("IM_SETTINGS", Meituan accounts only: another platform's window may not
// leave its own domains) or clicks the surface's menu entry in the page and
// answers what the click found (customer_service_entry.js).
//
// Thread-safety: call from a command worker, never from a shell thread; the
// page work holds the window's lock (window_locks.h), so it never
// interleaves with the background cycle's work on the same window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "desktop/desktop_clients.h"
#include "desktop/window_locks.h"
#include "shell/window_shell.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::sessions {

// "https://<JD DongDong web host>/".
std::string jd_web_workbench_url();
// The Meituan pharmacy workbench's IM settings page (its service switches).
std::string meituan_im_settings_url();

// What the command reaches outside the database.
struct CustomerServiceReach {
  shell::WindowShell* shell = nullptr;  // none: no window exists (no desktop program)
  desktop::DesktopClients* clients = nullptr;    // none: this computer's clients
  desktop::WindowLocks* locks = nullptr;         // required with a shell
};

// Opens the surface ("CUSTOMER_TOOLS" when none is named) of the enabled
// account and answers the result record of its way. Errors, one text each,
// with no audit event: the database's text; "账号 <id> 不存在或已停用";
// the workbench opener's text; "京东官方咚咚 Web 会话尚未建立，请先在软件内
// 登录京东账号"; "不支持的客服诊断入口: <surface>"; the IM settings of a
// platform whose window may not show them; "软件内登录会话尚未建立，请先打开
// 该账号"; the navigation and script texts of customer_service_surface_texts.h;
// the page's own message or the surface's not-found text; the audit writer's
// text (a navigation or click already handed to the page stays done).
Result<json::Value> open_platform_customer_service(const CustomerServiceReach& reach,
                                                   const std::filesystem::path& database_path,
                                                   std::string_view account_id,
                                                   const std::optional<std::string>& surface);

Result<json::Value> open_platform_customer_service_command(command::CommandContext& context, std::string account_id,
                                                           std::optional<std::string> surface);

}  // namespace lumora::sessions
