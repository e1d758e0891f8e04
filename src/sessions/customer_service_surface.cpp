/*
 * Opens a customer-service surface for one enabled account and records the opening as an audit
 * event. The platform read from the database picks the way: the desktop workbench, the JD web
 * workbench, or the account's page, where either the IM settings are navigated to or a menu entry
 * is clicked. The window ways claim the account's label, check that the window exists, then lock
 * it and check again before touching the page. The audit event comes after the action, so an
 * opening that failed leaves none.
 */
#include "sessions/customer_service_surface.h"

#include <chrono>

#include <fmt/format.h>

#include "command/command_context.h"
#include "common/json/json.h"
#include "common/text.h"
#include "conversations/session_cycle_rows.h"
#include "db/audit_writer.h"
#include "desktop/desktop_access.h"
#include "domain/jd_platform_names.h"
#include "domain/platform_hosts.h"
#include "net/web_address.h"
#include "sessions/customer_service_surface_texts.h"
#include "sessions/system_desktop_clients.h"
#include "stores/login_strategy.h"
#include "stores/session_window_label.h"

namespace lumora::page_scripts {
// Compiled in from customer_service_entry.js.
extern const std::string_view kCustomerServiceEntryJs;
}  // namespace lumora::page_scripts

namespace lumora::sessions {
namespace {

using json::Value;

constexpr std::string_view kEntityType = "platform_account";
constexpr std::string_view kImSettingsSurface = "IM_SETTINGS";
// Joined directly behind the host by meituan_im_settings_url, so the leading slash is needed. The
// part from the # on is a fragment, which a browser does not send to the server.
constexpr std::string_view kImSettingsRoute = "/imworkbench/home?appId=4&clientType=130001#/im/page/service/switches";
// A marker for the selector fields of the IM settings answer, where no element was clicked; it is
// not a CSS selector.
constexpr std::string_view kOfficialImRoute = "OFFICIAL_IM_WORKBENCH_ROUTE";
// The window's lock is held during this wait, so a longer one also holds up other work on the same
// window.
constexpr std::chrono::seconds kEntryAnswerWait{5};

constexpr std::string_view kNoJdSessionText = "京东官方咚咚 Web 会话尚未建立，请先在软件内登录京东账号";
constexpr std::string_view kNoSessionWindowText = "软件内登录会话尚未建立，请先打开该账号";
constexpr std::string_view kJdOpenedMessage = "已在软件内后台会话中打开京东官方咚咚 Web 工作台，正在等待页面探针校准";
constexpr std::string_view kImSettingsMessage = "已在隔离后台会话中打开美团新 IM 客服管理；尚未修改任何平台设置";

// Everything an opening needs to know about the account.
struct SurfaceAccount {
  // Only a view of the caller's text, which must outlive this struct; the platform is owned
  // because it is moved out of the database answer.
  std::string_view account_id;
  std::string platform;
};

// The audit detail of every opening ends with the promise that nothing was
// read or sent.
Value opening_detail(std::initializer_list<std::pair<std::string_view, Value>> members) {
  // The ways in this file all build their detail here, so none of them can forget the two flags.
  Value detail = Value::object(members);
  detail["messageAccess"] = Value(false);
  detail["sendAccess"] = Value(false);
  return detail;
}

// The order matters: an outcome that is both started and shown is reported as started, and one
// that is neither as already running.
std::string qianniu_message(const desktop::QianniuOpenOutcome& outcome) {
  constexpr std::string_view kTail = "请在官方客户端中进入客服页面。当前软件不读取或发送千牛消息。";
  if (outcome.started) return fmt::format("已启动千牛桌面工作台；{}", kTail);
  if (outcome.shown) return fmt::format("已显示千牛桌面工作台；{}", kTail);
  return fmt::format("已检测到千牛桌面工作台正在运行；{}", kTail);
}

// Needs no session window and so takes no window lock; the opener works on the desktop client
// alone.
Result<Value> open_in_qianniu(desktop::DesktopClients& clients, db::DbConnection& connection, const SurfaceAccount& account,
                              const std::optional<std::string>& surface) {
  auto outcome = clients.open_qianniu_workbench();
  if (!outcome) return fail(std::move(outcome).error());
  // The surface is only recorded here. The opener takes no surface, so the name is neither
  // normalised nor checked against the known routes as it is in open_on_page.
  const std::string named = surface.value_or(std::string(default_customer_service_surface()));
  // The path is recorded only when this call started the program; for a workbench that was already
  // running it is null, even if the outcome carries a path.
  const Value started_path = outcome->started && outcome->executable_path ? Value(*outcome->executable_path) : Value();
  LUMORA_TRY(db::write_audit_event(
      connection, "platform.qianniu_customer_service_opened", kEntityType, account.account_id,
      opening_detail({{"platform", Value(account.platform)},
                      {"surface", Value(named)},
                      {"processId", outcome->process_id ? Value(*outcome->process_id) : Value()},
                      {"executablePath", started_path},
                      {"started", Value(outcome->started)},
                      {"shownToOperator", Value(outcome->shown)}})));
  // Uses the same field names as the IM settings answer. No page took part, so the frame address
  // and the selectors are empty and the target names the desktop program instead.
  return Value::object({{"opened", Value(true)},
                        {"code", Value("QIANNIU_DESKTOP_CLIENT_OPENED")},
                        {"surface", Value(named)},
                        {"framePath", Value("official-desktop-client")},
                        {"frameUrl", Value("")},
                        {"entrySelector", Value("")},
                        {"targetSelector", Value("")},
                        {"targetTag", Value("desktop-client")},
                        {"targetClassName", Value(desktop::kQianniuExecutable)},
                        {"message", Value(qianniu_message(*outcome))}});
}

// A missing shell counts as a closed window. The callers rely on this: once the check has passed
// they use reach.shell without testing it again.
bool session_window_open(const CustomerServiceReach& reach, std::string_view label) {
  return reach.shell != nullptr && reach.shell->contains(label);
}

// Holds the window's lock for the page work, so that it never interleaves
// with the background cycle's scripts on the same window.
std::optional<desktop::WindowLocks::Guard> lock_window(const CustomerServiceReach& reach, std::string_view label) {
  // Without locks the page work runs unguarded, which is why they are required with a shell.
  // Callers must keep the result in a named variable, since a discarded guard would be gone before
  // the work begins.
  if (reach.locks == nullptr) return std::nullopt;
  return reach.locks->lock(label);
}

Result<Value> open_in_jd_web(const CustomerServiceReach& reach, db::DbConnection& connection,
                             const SurfaceAccount& account, const std::optional<std::string>& surface) {
  // The label comes from the database, so having one does not mean that a window with it is open;
  // the next line asks the shell.
  const std::string label = LUMORA_TRY(stores::claim_session_window_label(connection, account.account_id));
  if (!session_window_open(reach, label)) return fail(std::string(kNoJdSessionText));
  // Parsed before the lock is taken, so a bad address fails without waiting for the window.
  auto address = net::parse_web_address(jd_web_workbench_url());
  if (!address) return fail(fmt::format("京东咚咚地址无效: {}", address.error()));
  {
    // The guard lives only in this block. The window is free again before the audit event is
    // written, so a slow database does not hold up other work on it.
    const auto guard = lock_window(reach, label);
    if (!reach.shell->contains(label)) return fail(std::string(kNoJdSessionText));  // closed while we waited
    if (auto navigated = reach.shell->navigate(label, address->href()); !navigated) {
      return fail(jd_web_workbench_open_error(navigated.error()));
    }
  }
  // The audit detail keeps what the caller asked for, the answer what it amounts to: with no
  // surface given the event holds null while the answer says "CUSTOMER_TOOLS".
  LUMORA_TRY(db::write_audit_event(
      connection, "platform.jd_web_customer_service_opened", kEntityType, account.account_id,
      opening_detail({{"platform", Value(account.platform)},
                      {"surface", surface ? Value(*surface) : Value()}})));
  return Value::object({{"opened", Value(true)},
                        {"code", Value("JD_WEB_WORKBENCH_OPENED")},
                        {"surface", Value(surface.value_or(std::string(default_customer_service_surface())))},
                        {"message", Value(kJdOpenedMessage)}});
}

// Expects a label whose window was already found open, so that reach.shell is not null, and a
// platform whose domains allow the settings page; open_on_page checks both.
Result<Value> open_im_settings(const CustomerServiceReach& reach, db::DbConnection& connection,
                               const SurfaceAccount& account, const std::string& label) {
  auto address = net::parse_web_address(meituan_im_settings_url());
  if (!address) return fail(invalid_meituan_settings_url_error(address.error()));
  const std::string settings_url = address->href();
  {
    const auto guard = lock_window(reach, label);
    if (!reach.shell->contains(label)) return fail(std::string(kNoSessionWindowText));
    if (auto navigated = reach.shell->navigate(label, settings_url); !navigated) {
      return fail(meituan_settings_open_error(navigated.error()));
    }
  }
  // Built before the audit event because the event stores this whole answer under "result". The
  // frame is "top" since the window itself was navigated.
  Value result = Value::object({{"opened", Value(true)},
                                {"code", Value("IM_SETTINGS_NAVIGATED")},
                                {"surface", Value(kImSettingsSurface)},
                                {"framePath", Value("top")},
                                {"frameUrl", Value(settings_url)},
                                {"entrySelector", Value(kOfficialImRoute)},
                                {"targetSelector", Value(kOfficialImRoute)},
                                {"targetTag", Value("route")},
                                {"targetClassName", Value("")},
                                {"message", Value(kImSettingsMessage)}});
  LUMORA_TRY(db::write_audit_event(
      connection, "platform.im_settings_entry_clicked", kEntityType, account.account_id,
      opening_detail({{"platform", Value(account.platform)},
                      {"surface", Value(kImSettingsSurface)},
                      {"result", result}})));
  return result;
}

// Runs the entry script in the window and gives the page's answer.
Result<Value> run_entry_script(const CustomerServiceReach& reach, const std::string& label,
                               const CustomerServiceRoute& route) {
  // Doubled braces are fmt's way to write single ones, giving `(() => { const route = {...};
  // return (<script>); })()`. The script finds `route` in the enclosing function. Its text is
  // passed as an argument, so braces inside it are not read as placeholders.
  const std::string script = fmt::format("(() => {{ const route = {}; return ({}); }})()",
                                         json::to_text(route.page_object()), page_scripts::kCustomerServiceEntryJs);
  // Held until the function returns, so the check, the script run and the wait for its answer form
  // one step for other users of the window.
  const auto guard = lock_window(reach, label);
  if (!reach.shell->contains(label)) return fail(std::string(kNoSessionWindowText));
  auto answer = reach.shell->evaluate(label, script, kEntryAnswerWait);
  if (!answer) {
    // Only a script that could not be started carries the shell's text on. A time-out and a
    // vanished page leave the switch and share the time-out text.
    switch (answer.error().kind) {
      case shell::EvaluateErrorKind::kNotStarted:
        return fail(customer_service_entry_open_error(answer.error().text));
      case shell::EvaluateErrorKind::kThrew:
        return Value();  // no answer object: the entry counts as not found
      case shell::EvaluateErrorKind::kTimedOut:
      case shell::EvaluateErrorKind::kPageGone:
        break;
    }
    return fail(customer_service_entry_timeout_text());
  }
  // The page may answer with a value or with JSON text of one. Text is parsed once more, so
  // "{\"opened\":true}" becomes an object with `opened` true; any other answer is passed on as it
  // is.
  if (!answer->is_string()) return std::move(*answer);
  auto inner = json::from_text<Value>(answer->as_string());
  if (!inner) return fail(fmt::format("页面探针内容无效: {}", inner.error().text()));
  return std::move(*inner);
}

Result<Value> click_entry(const CustomerServiceReach& reach, db::DbConnection& connection,
                          const SurfaceAccount& account, const std::string& label,
                          const CustomerServiceRoute& route) {
  Value answer = LUMORA_TRY(run_entry_script(reach, label, route));
  const Value* opened = answer.find("opened");
  // The comparison is with an optional, and an empty one differs from true. A missing `opened`,
  // one that is not a boolean and a plain false therefore all count as not opened.
  if (opened == nullptr || opened->bool_if() != true) {
    // The page's own message goes first because it can say more than the route's fixed text, which
    // serves when the page gave none, as after a script that threw.
    const Value* message = answer.find("message");
    if (message != nullptr && message->is_string()) return fail(message->as_string());
    return fail(std::string(route.missing_message));
  }
  // Reached only when the page reported the entry as opened. The action name comes from the route,
  // so each surface has its own kind of event.
  LUMORA_TRY(db::write_audit_event(
      connection, route.audit_action, kEntityType, account.account_id,
      opening_detail({{"platform", Value(account.platform)},
                      {"surface", Value(route.surface)},
                      {"result", answer}})));
  return answer;
}

Result<Value> open_on_page(const CustomerServiceReach& reach, db::DbConnection& connection,
                           const SurfaceAccount& account, const stores::PlatformLoginStrategy& strategy,
                           const std::optional<std::string>& surface) {
  // Trimmed and upper-cased because the route look-up is exact: " chat_records " becomes
  // "CHAT_RECORDS". Only an absent surface gets the default; an empty text stays empty and is
  // refused below as unsupported.
  const std::string named =
      ascii_upper(trim(surface ? std::string_view(*surface) : default_customer_service_surface()));
  const std::optional<CustomerServiceRoute> route = customer_service_route(named);
  // From here on, no route means the IM settings; the `!route` tests below depend on this line
  // having turned away every other name.
  if (!route && named != kImSettingsSurface) return fail(fmt::format("不支持的客服诊断入口: {}", named));
  // A session window may only show its own platform's domains: another
  // platform's window would refuse the Meituan page and report nothing.
  if (!route && !stores::url_host_allowed(meituan_im_settings_url(), strategy.allowed_domains)) {
    return fail(fmt::format("平台 {} 的账号不能打开美团新客服设置；该设置只属于美团账号", account.platform));
  }
  // The name and domain checks come first, so a refused request claims no label.
  const std::string label = LUMORA_TRY(stores::claim_session_window_label(connection, account.account_id));
  if (!session_window_open(reach, label)) return fail(std::string(kNoSessionWindowText));
  // Both ways take the lock themselves and check the window again, as it may close between the
  // check above and the lock.
  if (!route) return open_im_settings(reach, connection, account, label);
  return click_entry(reach, connection, account, label, *route);
}

}  // namespace

std::string jd_web_workbench_url() { return fmt::format("https://{}/", domain::kJdDongdongWebHost); }

std::string meituan_im_settings_url() { return fmt::format("https://{}{}", domain::kMeituanPharmacyHost, kImSettingsRoute); }

Result<Value> open_platform_customer_service(const CustomerServiceReach& reach,
                                             const std::filesystem::path& database_path,
                                             std::string_view account_id,
                                             const std::optional<std::string>& surface) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(database_path));
  // Two layers: the outer result fails when the read fails, the inner optional is empty when there
  // is no such enabled account. Both are ruled out before the platform is moved out below.
  auto platform = conversations::read_enabled_account_platform(connection, account_id);
  if (!platform) return fail(std::move(platform).error());
  if (!*platform) return fail(conversations::missing_account_text(account_id));
  const SurfaceAccount account{.account_id = account_id, .platform = std::move(**platform)};

  const stores::PlatformLoginStrategy strategy = stores::platform_login_strategy(account.platform);
  // The desktop way is decided first by login strategy, then JD by platform name; whatever is left
  // goes to the page way, which does its own domain check for the IM settings.
  if (strategy.kind == stores::LoginStrategyKind::kQianniuDesktopClient) {
    return open_in_qianniu(reach.clients != nullptr ? *reach.clients : system_desktop_clients(), connection, account,
                           surface);
  }
  if (domain::is_jd_platform(account.platform)) return open_in_jd_web(reach, connection, account, surface);
  return open_on_page(reach, connection, account, strategy, surface);
}

Result<Value> open_platform_customer_service_command(command::CommandContext& context, std::string account_id,
                                                     std::optional<std::string> surface) {
  // Without a handle the reach stays empty. The window ways then fail with their no-session texts,
  // while the desktop way still works through this computer's own clients.
  CustomerServiceReach reach;
  if (context.has_handle()) {
    reach = {.shell = &context.handle().shell(),
             .clients = &context.handle().desktop_clients(),
             .locks = &context.handle().window_locks()};
  }
  return open_platform_customer_service(reach, context.paths().database_path, account_id, surface);
}

}  // namespace lumora::sessions
