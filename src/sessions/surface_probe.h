// The surface probe: a read-only snapshot of what an account's in-app
// session page shows (address, title, visible text, interactive and
// customer-service elements, shadow roots, the IM area, the login form and
// the Meituan IM settings), for the seller and for calibrating page
// adapters. An account served by the Qianniu desktop workbench is reported
// from the workbench's state; its page is never touched.
//
// The probe reads and never clicks, types or navigates. It never reads the
// value of a password or hidden input and reports only presence and length
// for other inputs. Its one lasting effect is the missing-permission block:
// when the page itself says that the account lacks the online-contact
// permission (its permission route, its permission notice or its IM
// settings area; never chat content), the account is blocked and its real
// stores are stopped.
//
// Thread-safety: the command body blocks its worker for up to 5 s while the
// page answers; it uses its own connection. Several probes may run at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "common/result.h"
#include "db/connection.h"
#include "desktop/login_surfaces.h"
#include "desktop/window_locks.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::sessions {

// The message of a probe that changed nothing.
inline constexpr std::string_view kDefaultProbeMessage = "已读取登录页面结构；尚未读取或发送平台消息";
// No answer from the page within the probe's wait.
inline constexpr std::string_view kProbeTimeoutText = "页面探针超时，登录页面可能尚未完成加载";
// The probe's IM status when the page gave none: {"rootPresent": false,
// "realtimeReady": false}.
json::Value default_probe_messaging();

// The probe's answer to the seller, members in this order.
struct PlatformSurfaceProbe {
  std::string account_id;
  std::string platform;
  std::string url;
  std::string title;
  std::string body_excerpt;
  json::Value interactive_elements = json::Array{};
  json::Value shadow_roots = json::Array{};
  json::Value im_status;
  std::string captured_at;
  std::string message;

  friend constexpr auto json_record(const PlatformSurfaceProbe*) {
    return json::record<PlatformSurfaceProbe>(
        "PlatformSurfaceProbe", json::field("account_id", &PlatformSurfaceProbe::account_id),
        json::field("platform", &PlatformSurfaceProbe::platform), json::field("url", &PlatformSurfaceProbe::url),
        json::field("title", &PlatformSurfaceProbe::title),
        json::field("body_excerpt", &PlatformSurfaceProbe::body_excerpt),
        json::field("interactive_elements", &PlatformSurfaceProbe::interactive_elements),
        json::field("shadow_roots", &PlatformSurfaceProbe::shadow_roots),
        json::field("im_status", &PlatformSurfaceProbe::im_status),
        json::field("captured_at", &PlatformSurfaceProbe::captured_at),
        json::field("message", &PlatformSurfaceProbe::message));
  }
};

// Applies the missing-permission block when `im_status`."settings"
// ."permissionDenied" is true: the account becomes LOGGED_IN, VERIFIED,
// BLOCKED_PERMISSION at stage "blocked" with the message as its status, and
// its REAL stores (those it is the primary account of) stop as BLOCKED with
// the message as their health. The message is the page's
// "permissionMessage" when it is not blank, else the standard Meituan text.
// Both updates are one transaction. Returns the message when the block was
// applied, none when nothing was written, or the database's error text
// (nothing is then changed).
Result<std::optional<std::string>> record_permission_block(db::DbConnection& connection, std::string_view account_id,
                                                           std::string_view now, const json::Value& im_status);

// The Qianniu answer for a workbench running as `pids` (none: not running).
PlatformSurfaceProbe qianniu_surface_probe(std::string_view account_id, std::string_view platform,
                                           const std::vector<int>& pids, std::string captured_at);
// The Qianniu IM status: not readable, whether the workbench runs, its
// process ids and what the seller should do next.
json::Value qianniu_probe_messaging(const std::vector<int>& pids);

// The web-view answer from the page's probe object; `window_url` stands in
// for a missing "href". `message` is the block's text, or none.
PlatformSurfaceProbe web_surface_probe(std::string_view account_id, std::string_view platform,
                                       const json::Value& answer, std::string_view window_url,
                                       std::optional<std::string> message, std::string captured_at);

// The command body: reads the enabled account, then probes its workbench
// or its session window ("platform-login-<part>"), holding that window's
// lock in `locks` (when given) while its page is read. Fails with
// "账号 <id> 不存在或已停用", a database error, claim_session_window_label's
// refusal (the window's label is an older account's), "软件内登录会话窗口尚未建立，
// 请先打开该账号的登录窗口", "无法读取登录会话地址: …", "无法执行页面探针: …",
// kProbeTimeoutText, "页面探针返回格式无效: …" or "页面探针内容无效: …".
Result<PlatformSurfaceProbe> probe_platform_surface(const desktop::LoginSurfaces& surfaces,
                                                    const std::filesystem::path& database_path,
                                                    std::string_view account_id,
                                                    desktop::WindowLocks* locks = nullptr);

Result<PlatformSurfaceProbe> probe_platform_surface_command(command::CommandContext& context, std::string account_id);

}  // namespace lumora::sessions

// The record's codec is compiled once, in surface_probe.cpp.
namespace lumora {
extern template struct json::Codec<sessions::PlatformSurfaceProbe>;
}  // namespace lumora
