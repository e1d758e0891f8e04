/*
 * Answers a user's request to check an account's login, and switches its automatic reconnection on
 * or off. A check resolves the account's platform to a login strategy, looks for the matching
 * client or window, stores the message as the account's heartbeat and the detail as an audit
 * event, then returns a fresh operations snapshot. The finding reports only what is present on the
 * machine: each kind of finding carries identityVerified false. Both operations open their own
 * connection and hand it over to the snapshot at the end.
 */
#include "stores/login_check_commands.h"

#include <fmt/format.h>

#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/transaction_writes.h"
#include "desktop/desktop_access.h"
#include "stores/account_lookups.h"
#include "stores/account_windows.h"
#include "stores/login_status_writes.h"
#include "stores/session_window_label.h"

namespace lumora::stores {
namespace {

using stores::LoginStrategyKind;

constexpr std::string_view kSetAutoReconnectSql =
    "UPDATE platform_accounts SET auto_reconnect = ?1, updated_at = ?2 WHERE id = ?3";

// Reports the first running client in discovery order and ignores the rest. No title or account is
// compared, so the result says the same for whichever JD account asked.
LoginSurfaceFinding find_jd_client(desktop::DesktopClients& clients) {
  for (const desktop::JdClientInfo& client : clients.discover_jd_clients()) {
    if (!client.running()) continue;
    const std::string_view name = desktop::jd_client_name(client.kind);
    return {fmt::format("已检测到{}正在运行；稳定账号与店铺 ID 尚未验证", name),
            json::Object{{"desktopClientRunning", true},
                         {"client", name},
                         {"processId", *client.process_id},
                         {"identityVerified", false}}};
  }
  // The keys are the same as in the running case, with null for the client and its process id, so
  // readers of the event find one shape.
  return {"未检测到正在运行的京麦/咚咚；平台身份尚未验证",
          json::Object{{"desktopClientRunning", false},
                       {"client", nullptr},
                       {"processId", nullptr},
                       {"identityVerified", false}}};
}

LoginSurfaceFinding find_qianniu_workbench(desktop::DesktopClients& clients) {
  const std::vector<int> pids = clients.find_qianniu_workbench_pids();
  json::Array ids(pids.begin(), pids.end());
  return {pids.empty() ? "未检测到千牛桌面工作台；请先打开并登录官方客户端"
                       : "已检测到千牛桌面工作台正在运行；当前软件未接通消息读取和自动回复",
          json::Object{{"desktopClientRunning", !pids.empty()},
                       {"processIds", std::move(ids)},
                       {"identityVerified", false},
                       {"messageAccess", false},
                       {"sendAccess", false}}};
}

// A missing shell counts as no window. The message follows the address rather than the window: if
// the window shows a host outside the allowed domains, or its address can't be read, the detail
// has windowOpen true and urlAllowed false, and the text is the one asking to start the login in
// the app.
LoginSurfaceFinding find_login_window(shell::WindowShell* shell, const std::string& label,
                                      const stores::PlatformLoginStrategy& strategy) {
  const bool open = shell != nullptr && shell->contains(label);
  bool allowed = false;
  if (open) {
    auto current = shell->current_url(label);
    allowed = current && stores::url_host_allowed(*current, strategy.allowed_domains);
  }
  return {allowed ? "登录窗口存在；平台登录态仍需人工确认" : "登录窗口未打开；请先在软件内启动登录",
          json::Object{{"windowOpen", open}, {"urlAllowed", allowed}, {"identityVerified", false}}};
}

}  // namespace

LoginSurfaceFinding find_login_surface(const desktop::LoginSurfaces& surfaces, const std::string& window_label,
                                       const stores::PlatformLoginStrategy& strategy) {
  switch (strategy.kind) {
    case LoginStrategyKind::kJdMerchantClient:
      return find_jd_client(surfaces.desktop_clients());
    case LoginStrategyKind::kQianniuDesktopClient:
      return find_qianniu_workbench(surfaces.desktop_clients());
    case LoginStrategyKind::kInAppWebView:
    // Shares the window lookup only to complete the switch; check_platform_login has already
    // refused this kind before it gets here.
    case LoginStrategyKind::kUnsupported:
      break;
  }
  return find_login_window(surfaces.shell, window_label, strategy);
}

// The refusals come first: an unknown account, an unsupported platform or a label that can't be
// given ends the check before anything is looked up or written.
Result<command::SnapshotAnswer> check_platform_login(const desktop::LoginSurfaces& surfaces,
                                                            const platform::AppPaths& paths,
                                                            std::string_view account_id) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(paths.database_path));
  const auto platform = LUMORA_TRY(find_account_platform(connection, account_id));
  if (!platform) return fail(fmt::format("账号档案 {} 不存在", account_id));
  const stores::PlatformLoginStrategy strategy = stores::platform_login_strategy(*platform);
  if (strategy.kind == LoginStrategyKind::kUnsupported) {
    return fail(fmt::format("平台 {} 没有受控登录策略", *platform));
  }
  // A window under the account's label may be the session of an older
  // account whose id reduces to the same label: not this account's to report.
  const std::string label = LUMORA_TRY(login_window_label_for(connection, account_id, strategy.kind));
  // Taken before the search, so the heartbeat carries the time the check began rather than when
  // the search finished.
  const std::string now = now_text();
  LoginSurfaceFinding finding = find_login_surface(surfaces, label, strategy);
  LUMORA_TRY(write_account_status_heartbeat(connection, account_id, finding.message, now));
  LUMORA_TRY(db::write_audit_event(connection, "platform_account.login_checked", "platform_account", account_id,
                                   std::move(finding.detail)));
  // The connection is moved away here, so database work for this check has to come before this
  // line.
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> set_account_auto_reconnect(const platform::AppPaths& paths,
                                                                  std::string_view account_id, bool enabled) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(paths.database_path));
  // The switch and its event commit together.
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    auto changed = db::execute_sql(connection, kSetAutoReconnectSql,
                                   {db::SqlValue(enabled), db::SqlValue(now_text()), db::SqlValue(account_id)});
    if (!changed) return fail(db::db_error_text(changed.error()));
    // An update that matches no row is still a success for the database. Turning it into a failure
    // reports the unknown account and ends the transaction before an event is written for it.
    if (*changed == 0) return fail(fmt::format("账号档案 {} 不存在", account_id));
    return db::write_audit_event(connection, "platform_account.auto_reconnect_changed", "platform_account", account_id,
                                 json::Object{{"enabled", enabled}});
  }));
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> check_platform_login_command(command::CommandContext& context,
                                                                    std::string account_id) {
  return check_platform_login(context.login_surfaces(), context.paths(), account_id);
}

// Needs only the paths from the context, because changing the switch looks at no client or window.
Result<command::SnapshotAnswer> account_set_auto_reconnect_command(command::CommandContext& context,
                                                                          std::string account_id, bool enabled) {
  return set_account_auto_reconnect(context.paths(), account_id, enabled);
}

}  // namespace lumora::stores
