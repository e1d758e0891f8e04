/*
 * Ends the visible part of a login by one shared path, end_login, which a constant WindowEnding
 * steers with its texts, audit action and window function. The path finds the account's platform,
 * derives from its login strategy whether a window is involved, ends that window, and then records
 * the outcome. The order matters: lookups and refusals come before the window is touched, and the
 * status message and audit event are written only once the window step has succeeded or was not
 * needed.
 */
#include "stores/login_window_close.h"

#include <fmt/format.h>

#include "common/time_text.h"
#include "db/audit_writer.h"
#include "desktop/desktop_access.h"
#include "stores/account_lookups.h"
#include "stores/account_windows.h"
#include "stores/login_status_writes.h"
#include "stores/login_strategy.h"
#include "stores/session_window_label.h"

namespace lumora::stores {
namespace {

using stores::LoginStrategyKind;

// What differs between hiding and closing.
struct WindowEnding {
  std::string_view action;
  // Also the text for a platform without a login strategy: end_login starts from it and replaces
  // it only for the JD and Qianniu kinds.
  std::string_view web_text;
  std::string_view jd_text;
  std::string_view qianniu_text;
  // Runs on the window; its error becomes the command's failure text.
  Status (*end_window)(shell::WindowShell& shell, std::string_view label);
};

Status hide_window(shell::WindowShell& shell, std::string_view label) {
  if (auto hidden = shell.hide(label); !hidden) return fail("无法隐藏后台会话窗口: " + hidden.error());
  return {};
}

// Passes the shell's error on unchanged, whereas hide_window puts its own text in front.
Status close_window(shell::WindowShell& shell, std::string_view label) { return shell.close(label); }

constexpr WindowEnding kHide{
    .action = "platform_account.login_window_hidden",
    .web_text = "软件内登录窗口已转入离屏后台，登录资料保留在本机",
    .jd_text = "已结束本次绑定提示；京麦/咚咚客户端保持原状态",
    .qianniu_text = "已结束本次绑定提示；千牛桌面工作台保持原状态",
    .end_window = &hide_window,
};

constexpr WindowEnding kClose{
    .action = "platform_account.login_window_closed",
    .web_text = "软件内登录窗口已关闭，登录资料保留在本机",
    .jd_text = "本次绑定提示已关闭；未关闭外部京麦/咚咚客户端",
    .qianniu_text = "本次绑定提示已关闭；未关闭外部千牛桌面工作台",
    .end_window = &close_window,
};

Result<command::SnapshotAnswer> end_login(const WindowEnding& ending, const desktop::LoginSurfaces& surfaces,
                                                 const platform::AppPaths& paths, std::string_view account_id) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(paths.database_path));
  const auto platform = LUMORA_TRY(find_account_platform(connection, account_id));
  if (!platform) return fail(fmt::format("账号档案 {} 不存在", account_id));

  const LoginStrategyKind kind = stores::platform_login_strategy(*platform).kind;
  // True for exactly these two kinds; kUnsupported therefore takes the window path like a web
  // view. The flag guards the label claim, the load-failure lookup and the window step, and goes
  // into the audit event as externalClientUnchanged.
  const bool external_client =
      kind == LoginStrategyKind::kJdMerchantClient || kind == LoginStrategyKind::kQianniuDesktopClient;
  // The window under the account's label may belong to an older account
  // whose id reduces to the same label: refused before anything is touched.
  std::string label;
  // For an external client the label stays empty, so it may be used only behind the same
  // external_client check.
  if (!external_client) label = LUMORA_TRY(claim_session_window_label(connection, account_id));
  std::string message(ending.web_text);
  if (kind == LoginStrategyKind::kJdMerchantClient) message = ending.jd_text;
  if (kind == LoginStrategyKind::kQianniuDesktopClient) message = ending.qianniu_text;
  // A login page that could not load stays the card's reason.
  if (!external_client) {
    // Must be read before the status write below, which replaces the message holding this reason.
    // With a stored reason X, closing writes web_text + "；" + X; with none, web_text stands alone.
    if (auto failure = LUMORA_TRY(stored_page_load_failure(connection, account_id))) message += "；" + *failure;
  }

  // With no shell, or no window under the label, the step is skipped and the status and audit
  // writes still follow, so repeating the command succeeds.
  if (!external_client && surfaces.shell != nullptr) {
    if (surfaces.shell->contains(label)) LUMORA_TRY(ending.end_window(*surfaces.shell, label));
  }

  LUMORA_TRY(write_account_status_heartbeat(connection, account_id, message, now_text()));
  LUMORA_TRY(db::write_audit_event(connection, ending.action, "platform_account", account_id,
                                   json::Object{{"platform", *platform}, {"externalClientUnchanged", external_client}}));
  // Gives the connection away, so this has to stay the last use of it.
  return command::answer_with_operations_snapshot(std::move(connection));
}

}  // namespace

Result<command::SnapshotAnswer> hide_platform_login(const desktop::LoginSurfaces& surfaces,
                                                           const platform::AppPaths& paths,
                                                           std::string_view account_id) {
  return end_login(kHide, surfaces, paths, account_id);
}

Result<command::SnapshotAnswer> close_platform_login(const desktop::LoginSurfaces& surfaces,
                                                            const platform::AppPaths& paths,
                                                            std::string_view account_id) {
  return end_login(kClose, surfaces, paths, account_id);
}

Result<command::SnapshotAnswer> hide_platform_login_command(command::CommandContext& context,
                                                                   std::string account_id) {
  return hide_platform_login(context.login_surfaces(), context.paths(), account_id);
}

Result<command::SnapshotAnswer> close_platform_login_command(command::CommandContext& context,
                                                                    std::string account_id) {
  return close_platform_login(context.login_surfaces(), context.paths(), account_id);
}

}  // namespace lumora::stores
