#include "stores/login_window_open.h"

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/transaction_writes.h"
#include "desktop/desktop_access.h"
#include "net/web_address.h"
#include "shell/browser_process.h"
#include "shell/page_script.h"
#include "stores/account_liveness.h"
#include "stores/account_lookups.h"
#include "stores/account_windows.h"
#include "stores/login_status_writes.h"
#include "stores/login_verification.h"
#include "stores/manual_login.h"
#include "stores/page_load_check.h"
#include "stores/session_navigation.h"
#include "stores/session_window_label.h"

namespace lumora::stores {
namespace {

using stores::LoginStrategyKind;

constexpr std::string_view kEntityType = "platform_account";
constexpr std::string_view kQianniuStartedText =
    "已启动千牛桌面工作台；请在官方客户端中完成登录并选择对应客服账号。软件尚未接通千牛自动回复。";
constexpr std::string_view kQianniuShownText =
    "已显示正在运行的千牛桌面工作台；请在官方客户端中选择对应客服账号。软件尚未接通千牛自动回复。";
constexpr std::string_view kQianniuRunningText =
    "已检测到千牛桌面工作台正在运行；请在官方客户端中选择对应客服账号。软件尚未接通千牛自动回复。";
constexpr std::string_view kWindowFailedPrefix = "软件内登录窗口打开失败：";

// One account whose login is being opened.
struct LoginTarget {
  std::string account_id;
  std::string label;
  AccountLoginTarget row;
};

json::Value optional_number(const std::optional<int>& number) {
  return number ? json::Value(*number) : json::Value(nullptr);
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Runs one window step; on failure puts the step's text before the shell's.
Status step(Status done, std::string_view failure_text) {
  if (!done) return fail(fmt::format("{}: {}", failure_text, done.error()));
  return {};
}

// The window of the label exists: bring it forward, loading the login page
// only when the page it shows is off target, cannot be read or failed to
// load (the window keeps the address it could not load, so asking again is
// the seller's only way out of the error page). It keeps whatever it was
// built with, also when it is the background session window of the same
// label.
Status reuse_login_window(shell::WindowShell& shell, std::string_view label,
                          const stores::PlatformLoginStrategy& strategy) {
  bool navigate = true;
  if (auto current = shell.current_url(label)) {
    navigate = stores::needs_session_navigation(*current, strategy.login_url, strategy.allowed_domains) ||
               check_page_load(shell, label).has_value();
  }
  return restore_login_window(shell, label, strategy.login_url, navigate);
}

Status build_login_window(shell::WindowShell& shell, const LoginTarget& target,
                          const stores::PlatformLoginStrategy& strategy, const std::filesystem::path& profile_dir,
                          std::shared_ptr<CallGate> gate) {
  auto built = shell.create(
      login_window_options(target.label, target.row.account_label, strategy, profile_dir, std::move(gate)));
  if (!built) return fail("创建隔离登录窗口失败: " + built.error());
  return initialise_login_window(shell, target.label, strategy.login_url);
}

// The verification that follows a ready web window or JD client, then the
// mark, the liveness update and `audit`'s event in one transaction, all at
// one time `now`: a stop between them leaves no mark or observation that
// no event accounts for. The page is looked at before the write begins.
Result<LoginObservation> verify_manual_login(const desktop::LoginSurfaces& surfaces, db::DbConnection& connection,
                                             const LoginTarget& target,
                                             const std::function<Status(const LoginObservation&)>& audit) {
  const std::string now = now_text();
  const AccountStore store = LUMORA_TRY(find_account_store(connection, target.account_id));
  LoginObservation observation =
      verify_platform_login(surfaces, connection, target.account_id, target.row.platform, target.row.account_label,
                            store.store_id, store.store_name, StoredLoadFailure::kReplacedByMark);
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    LUMORA_TRY(mark_manual_login(connection, target.account_id, now));
    LUMORA_TRY(apply_account_liveness(connection, target.account_id, now, observation));
    return audit(observation);
  }));
  return observation;
}

Status open_web_login(const desktop::LoginSurfaces& surfaces, const platform::AppPaths& paths,
                      db::DbConnection& connection, const LoginTarget& target,
                      const stores::PlatformLoginStrategy& strategy) {
  // Without a desktop program there is nowhere to show the page.
  if (surfaces.shell == nullptr) return fail(std::string(command::kNoDesktopText));
  shell::WindowShell& shell = *surfaces.shell;
  const std::filesystem::path profile_dir =
      LUMORA_TRY(account_profile_dir(paths.local_data_dir, target.row.profile_id));
  if (auto made = shell::create_profile_folder(profile_dir); !made) {
    return fail("无法创建隔离登录档案目录: " + made.error());
  }
  if (auto parsed = net::parse_web_address(strategy.login_url); !parsed) {
    return fail("登录地址无效: " + parsed.error());
  }

  // A window whose page gives no answer is closed and built again on the
  // same profile folder, which keeps the account's login.
  if (shell.contains(target.label) && !page_answers(shell, target.label)) (void)shell.close(target.label);
  Status ready = shell.contains(target.label) ? reuse_login_window(shell, target.label, strategy)
                                              : build_login_window(shell, target, strategy, profile_dir,
                                                                   surfaces.window_gate);
  if (!ready) {
    // Best effort: the seller sees the returned text either way, and a
    // window built before the failing step stays open for another try.
    const std::string& error = ready.error();
    (void)write_account_status_message(connection, target.account_id, std::string(kWindowFailedPrefix) + error,
                                       now_text());
    (void)db::write_audit_event(connection, "platform_account.login_window_failed", kEntityType, target.account_id,
                                json::Object{{"platform", target.row.platform},
                                             {"profileId", target.row.profile_id},
                                             {"windowLabel", target.label},
                                             {"error", error}});
    return fail(std::string(kWindowFailedPrefix) + error);
  }

  LUMORA_TRY(verify_manual_login(surfaces, connection, target, [&](const LoginObservation&) {
    return db::write_audit_event(connection, "platform_account.login_window_opened", kEntityType, target.account_id,
                                 json::Object{{"platform", target.row.platform},
                                              {"profileId", target.row.profile_id},
                                              {"windowLabel", target.label},
                                              {"target", strategy.login_url},
                                              {"automaticVerification", true},
                                              {"navigation", kLoginNavigationPolicy},
                                              {"profilePathSource", "APP_LOCAL_DATA"}});
  }));
  return {};
}

Status open_jd_login(const desktop::LoginSurfaces& surfaces, db::DbConnection& connection,
                     const LoginTarget& target) {
  // A web window left from before this platform was bound to the client.
  if (surfaces.shell != nullptr && surfaces.shell->contains(target.label)) {
    if (auto closed = surfaces.shell->close(target.label); !closed) {
      return fail("关闭旧京东网页登录窗口失败：" + closed.error());
    }
  }
  desktop::DesktopClients& clients = surfaces.desktop_clients();
  auto bridge = clients.ensure_jd_message_bridge();
  if (!bridge) {
    const std::string& error = bridge.error();
    (void)write_account_status_message(connection, target.account_id, error, now_text());
    (void)db::write_audit_event(connection, "platform_account.desktop_client_failed", kEntityType, target.account_id,
                                json::Object{{"platform", target.row.platform},
                                             {"error", error},
                                             {"identityVerified", false}});
    return fail(error);
  }
  const bool shown = bridge->process_id && clients.show_jd_workbench_window(*bridge->process_id);

  LUMORA_TRY(verify_manual_login(surfaces, connection, target, [&](const LoginObservation& observation) {
    return db::write_audit_event(
        connection, "platform_account.desktop_client_observed", kEntityType, target.account_id,
        json::Object{{"platform", target.row.platform},
                     {"profileId", target.row.profile_id},
                     {"client", desktop::jd_client_name(bridge->kind)},
                     {"processName", desktop::jd_client_executable(bridge->kind)},
                     {"processId", optional_number(bridge->process_id)},
                     {"executablePath", optional_text(bridge->executable_path)},
                     {"started", bridge->started},
                     {"shownToOperator", shown},
                     {"automaticVerification", true},
                     {"identityVerified", observation.identity_verified},
                     {"loginDataAccessed", false}});
  }));
  return {};
}

// Shows or starts the workbench and says so; the program can neither see
// nor check a login there, so the account's login states stay as they are.
Status open_qianniu_login(const desktop::LoginSurfaces& surfaces, db::DbConnection& connection,
                          const LoginTarget& target) {
  if (surfaces.shell != nullptr && surfaces.shell->contains(target.label)) {
    (void)surfaces.shell->hide(target.label);
    (void)surfaces.shell->close(target.label);
  }
  const desktop::QianniuOpenOutcome outcome = LUMORA_TRY(surfaces.desktop_clients().open_qianniu_workbench());
  const std::string_view message = outcome.started ? kQianniuStartedText
                                   : outcome.shown ? kQianniuShownText
                                                   : kQianniuRunningText;
  LUMORA_TRY(write_account_status_heartbeat(connection, target.account_id, message, now_text()));
  LUMORA_TRY(db::write_audit_event(connection, "platform.qianniu_desktop_client_opened", kEntityType,
                                   target.account_id,
                                   json::Object{{"platform", target.row.platform},
                                                {"profileId", target.row.profile_id},
                                                {"accountLabel", target.row.account_label},
                                                {"processId", optional_number(outcome.process_id)},
                                                {"executablePath", optional_text(outcome.executable_path)},
                                                {"started", outcome.started},
                                                {"shownToOperator", outcome.shown},
                                                {"identityVerified", false},
                                                {"messageAccess", false},
                                                {"sendAccess", false}}));
  return {};
}

}  // namespace

shell::WindowOptions login_window_options(std::string_view label, std::string_view account_label,
                                    const stores::PlatformLoginStrategy& strategy,
                                    std::filesystem::path profile_dir, std::shared_ptr<CallGate> gate) {
  shell::WindowOptions spec;
  spec.label = std::string(label);
  spec.url = std::string(strategy.login_url);
  spec.title = fmt::format("{} · 登录", account_label);
  spec.width = 1120;
  spec.height = 760;
  spec.min_width = 860;
  spec.min_height = 600;
  spec.visible = true;
  spec.centred = true;
  spec.profile_dir = std::move(profile_dir);
  spec.browser_switches.assign(std::begin(shell::kBackgroundPageSwitches), std::end(shell::kBackgroundPageSwitches));
  // The domain list is a constant of the platform table, so the span stays
  // valid for the window's whole life.
  spec.navigation_handler =
      shell::gated_navigation(std::move(gate), [domains = strategy.allowed_domains](std::string_view address) {
        return login_navigation_allowed(address, domains);
      });
  return spec;
}

Status restore_login_window(shell::WindowShell& shell, std::string_view label, std::string_view login_url,
                            bool navigate) {
  LUMORA_TRY(step(shell.show(label), "显示登录窗口失败"));
  LUMORA_TRY(step(shell.unminimise(label), "恢复登录窗口失败"));
  LUMORA_TRY(step(shell.centre(label), "登录窗口居中失败"));
  LUMORA_TRY(step(shell.focus(label), "聚焦登录窗口失败"));
  if (navigate) LUMORA_TRY(step(shell.navigate(label, login_url), "恢复登录窗口导航失败"));
  return {};
}

Status initialise_login_window(shell::WindowShell& shell, std::string_view label, std::string_view login_url) {
  LUMORA_TRY(step(shell.navigate(label, login_url), "初始化登录窗口导航失败"));
  LUMORA_TRY(step(shell.show(label), "显示新登录窗口失败"));
  LUMORA_TRY(step(shell.unminimise(label), "恢复新登录窗口失败"));
  LUMORA_TRY(step(shell.centre(label), "新登录窗口居中失败"));
  LUMORA_TRY(step(shell.focus(label), "聚焦新登录窗口失败"));
  return {};
}

Result<command::SnapshotAnswer> open_platform_login(const desktop::LoginSurfaces& surfaces, const platform::AppPaths& paths,
                                               std::string_view account_id, desktop::WindowLocks* locks) {
  std::optional<desktop::WindowLocks::Guard> held;
  if (locks != nullptr) held.emplace(locks->lock(login_window_label(account_id)));
  db::DbConnection connection = LUMORA_TRY(db::open_database(paths.database_path));
  auto row = LUMORA_TRY(find_enabled_account_login_target(connection, account_id));
  if (!row) return fail(fmt::format("启用中的账号档案 {} 不存在", account_id));
  const stores::PlatformLoginStrategy strategy = stores::platform_login_strategy(row->platform);
  if (strategy.kind == LoginStrategyKind::kUnsupported) {
    return fail(fmt::format("平台 {} 暂不支持本机登录或客户端绑定", row->platform));
  }
  // A web login opens the account's session window, which an older account
  // whose id reduces to the same label may own already.
  std::string label = LUMORA_TRY(stores::login_window_label_for(connection, account_id, strategy.kind));
  const LoginTarget target{std::string(account_id), std::move(label), std::move(*row)};

  switch (strategy.kind) {
    case LoginStrategyKind::kJdMerchantClient:
      LUMORA_TRY(open_jd_login(surfaces, connection, target));
      return command::answer_with_operations_snapshot(std::move(connection));
    case LoginStrategyKind::kQianniuDesktopClient:
      LUMORA_TRY(open_qianniu_login(surfaces, connection, target));
      return command::answer_with_operations_snapshot(std::move(connection));
    case LoginStrategyKind::kInAppWebView:
    case LoginStrategyKind::kUnsupported:
      break;
  }
  LUMORA_TRY(open_web_login(surfaces, paths, connection, target, strategy));
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> open_platform_login_command(command::CommandContext& context, std::string account_id) {
  desktop::WindowLocks* locks = context.has_handle() ? &context.handle().window_locks() : nullptr;
  return open_platform_login(context.login_surfaces(), context.paths(), account_id, locks);
}

}  // namespace lumora::stores
