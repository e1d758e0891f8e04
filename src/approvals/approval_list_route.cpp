// The route of an approval window back to its review list: the route test,
// the attempts that wait for the list (stepping along the back office's
// menu when the list does not show) and the reload and restore that start
// them.
#include <fmt/format.h>

#include <thread>

#include "approvals/approval_window.h"
#include "common/json/json.h"
#include "common/json/member.h"
#include "common/json/value.h"
#include "common/text.h"
#include "domain/platform_hosts.h"
#include "net/web_address.h"
#include "shell/page_dom.h"
#include "shell/page_script.h"

namespace lumora::page_scripts {
// Compiled in from the .js files of the same names.
extern const std::string_view kApprovalListPageJs;
extern const std::string_view kApprovalListReadinessJs;
extern const std::string_view kApprovalListRouteProgressJs;
}  // namespace lumora::page_scripts

namespace lumora::approvals {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kRouteScriptTimeout = 2s;
constexpr std::string_view kJdListPath = "/rx/rxInfo_list.action";
constexpr std::string_view kMeituanFramePath = "/main/frame";
constexpr std::string_view kTaobaoSoldPath = "/home.htm/trade-platform/tp/sold";
constexpr std::string_view kRetainedStatus = "current_pinduoduo_prescription_route_retained";
constexpr std::string_view kNavigationStarted = "navigation_started";

std::string_view trim_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

std::string_view host_text(const net::WebAddress& address) {
  return address.host ? std::string_view(*address.host) : std::string_view();
}

bool is_taobao_list_host(std::string_view host) { return host == domain::kQianniuWebHost || host == domain::kTaobaoSellerHost; }

bool ends_with_domain(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// A console page other than the chat workbench and the login page.
bool inside_pinduoduo_console(std::string_view lower_path) {
  return !lower_path.starts_with("/chat-merchant") && !lower_path.starts_with("/login");
}

bool is_pinduoduo_console_root(const net::WebAddress& target) {
  return host_text(target) == domain::kPinduoduoMerchantHost && trim_slashes(target.path).empty();
}

// Whether the window's page is on the target's review list route.
bool on_list_route(const net::WebAddress& current, const net::WebAddress& target) {
  const std::string current_host = ascii_lower(host_text(current));
  const std::string_view target_host = host_text(target);
  const bool taobao_target = is_taobao_list_host(target_host);
  const bool same_host = host_text(current) == target_host;
  if (!same_host &&
      !(taobao_target && (ends_with_domain(current_host, domain::kTaobaoDomain) || ends_with_domain(current_host, domain::kTmallDomain)))) {
    return false;
  }
  const std::string lower_path = ascii_lower(current.path);
  if (target_host == domain::kJdPrescriptionHost) return current.path.starts_with(kJdListPath);
  if (target_host == domain::kMeituanPharmacyHost && target.path == kMeituanFramePath) {
    return current.path == kMeituanFramePath && current.fragment &&
           ascii_lower(*current.fragment).find("ysorder") != std::string::npos;
  }
  if (target_host == domain::kPinduoduoMerchantHost && target.path == "/") {
    return current_host == domain::kPinduoduoMerchantHost && inside_pinduoduo_console(lower_path);
  }
  if (taobao_target) return is_taobao_list_host(current_host) && lower_path.starts_with(kTaobaoSoldPath);
  return trim_trailing_slashes(current.path) == trim_trailing_slashes(target.path);
}

bool on_list_route(std::string_view current_url, const net::WebAddress& target) {
  auto current = net::parse_web_address(current_url);
  return current && on_list_route(*current, target);
}

const std::string& approval_list_page() {
  static const std::string page = [] {
    const json::Value hosts = json::Value::object({
        {"jdPrescription", json::Value(domain::kJdPrescriptionHost)},
        {"meituanPharmacy", json::Value(domain::kMeituanPharmacyHost)},
        {"pinduoduo", json::Value(domain::kPinduoduoMerchantHost)},
        {"qianniuWeb", json::Value(domain::kQianniuWebHost)},
        {"taobaoSeller", json::Value(domain::kTaobaoSellerHost)},
    });
    return "(" + std::string(page_scripts::kApprovalListPageJs) + ")(" + shell::page_dom_object() + ", " +
           json::to_text(hosts) + ")";
  }();
  return page;
}

std::string with_page(std::string_view script) {
  return "(" + std::string(script) + ")(" + approval_list_page() + ")";
}

const std::string& readiness_script() {
  static const std::string script = with_page(page_scripts::kApprovalListReadinessJs);
  return script;
}

// The re-navigations of a route that never matched: at the sixth and the
// eleventh attempt.
bool is_retry_attempt(int attempt) { return attempt == 5 || attempt == 10; }

// One look at a page on the list route: true when the list is ready, else
// the status says why not (or which menu step was taken).
bool list_ready(shell::WindowShell& shell, std::string_view label, std::string& status) {
  auto readiness = shell::run_page_script(shell, label, readiness_script(), kRouteScriptTimeout);
  if (!readiness) {
    status = readiness.error();
    return false;
  }
  if (json::true_member(*readiness, "ready")) return true;
  status = json::string_member(*readiness, "reason").value_or("list_not_ready");
  if (!json::true_member(*readiness, "routeMatches")) return false;
  auto progress = shell::run_page_script(shell, label, approvals::approval_route_progress_script(), kRouteScriptTimeout);
  if (progress && json::true_member(*progress, "progressed")) {
    auto step = json::string_member(*progress, "step");
    status = step ? "menu_step:" + *step : std::string("menu_step");
  }
  return false;
}

}  // namespace

const std::string& approval_route_progress_script() {
  static const std::string script = with_page(page_scripts::kApprovalListRouteProgressJs);
  return script;
}

bool approval_route_retry_allowed(std::string_view current_url, std::string_view target_url) {
  auto target = net::parse_web_address(target_url);
  if (!target || !target->has_host() || !is_pinduoduo_console_root(*target)) return true;
  auto current = net::parse_web_address(current_url);
  if (!current || ascii_lower(host_text(*current)) != ascii_lower(host_text(*target))) return true;
  const std::string lower_path = ascii_lower(current->path);
  return trim_slashes(lower_path).empty() || !inside_pinduoduo_console(lower_path);
}


Status advance_approval_list_route(shell::WindowShell& shell, std::string_view label, std::string_view target_url,
                                   std::string_view initial_status, const Pause& pause) {
  std::string status(initial_status);
  auto target = net::parse_web_address(target_url);
  for (int attempt = 0; attempt < approvals::kApprovalRouteAttempts; ++attempt) {
    auto current = shell.current_url(label);
    if (!current) return fail("无法读取审批列表地址: " + current.error());
    if (target && on_list_route(*current, *target)) {
      if (list_ready(shell, label, status)) return {};
    } else if (is_retry_attempt(attempt) && approvals::approval_route_retry_allowed(*current, target_url)) {
      if (auto navigated = shell.navigate(label, target_url); !navigated) {
        return fail("重试恢复审批列表失败: " + navigated.error());
      }
      status = "route_retry";
    }
    pause(approvals::kApprovalRoutePause);
  }
  return fail("审批列表恢复超时: " + status);
}

Status refresh_approval_list(shell::WindowShell& shell, std::string_view label, std::string_view target_url,
                             const Pause& pause) {
  auto target = net::parse_web_address(target_url);
  if (!target) return fail("审批列表地址无效: " + target.error());
  auto current = shell.current_url(label);
  if (!current) return fail("无法读取审批列表地址: " + current.error());
  if (!approvals::approval_route_retry_allowed(*current, target_url)) {
    return approvals::advance_approval_list_route(shell, label, target_url, kRetainedStatus, pause);
  }
  if (auto navigated = shell.navigate(label, target->href()); !navigated) {
    return fail("刷新待审核列表失败: " + navigated.error());
  }
  return approvals::advance_approval_list_route(shell, label, target_url, kNavigationStarted, pause);
}

Status restore_approval_list(shell::WindowShell& shell, std::string_view label, std::string_view target_url,
                             const Pause& pause) {
  auto target = net::parse_web_address(target_url);
  if (!target) return fail("审批列表地址无效: " + target.error());
  if (auto navigated = shell.navigate(label, target->href()); !navigated) {
    return fail("恢复待审核列表失败: " + navigated.error());
  }
  return approvals::advance_approval_list_route(shell, label, target_url, kNavigationStarted, pause);
}

}  // namespace lumora::approvals
