#include "approvals/approval_window.h"

#include <fmt/format.h>

#include <optional>

#include "approvals/approval_kind.h"
#include "common/text.h"
#include "domain/platform_hosts.h"
#include "domain/platform_names.h"
#include "net/web_address.h"
#include "shell/browser_process.h"
#include "stores/account_windows.h"

namespace lumora::approvals {
namespace {

constexpr std::string_view kTaobao = "taobao";

Status step(Status done, std::string_view failure_prefix) {
  if (!done) return fail(fmt::format("{}: {}", failure_prefix, done.error()));
  return {};
}

Status hide_approval_window(shell::WindowShell& shell, std::string_view label) {
  return step(shell.hide(label), "无法隐藏后台会话窗口");
}

// The profile folder of a new approval window. Taobao's approval back office
// runs in a folder (and so a browser) of its own; every other platform
// shares the account's login and session profile. The profile id is checked
// the same way for both.
Result<std::filesystem::path> approval_profile_dir(const std::filesystem::path& local_data_dir,
                                                   std::string_view canonical_platform, std::string_view profile_id) {
  if (canonical_platform == kTaobao) return stores::separate_approval_profile_dir(local_data_dir, profile_id);
  return stores::account_profile_dir(local_data_dir, profile_id);
}

shell::WindowOptions approval_window_options(std::string label, const ApprovalWindowRequest& request,
                                       std::span<const std::string_view> domains, std::filesystem::path profile_dir) {
  shell::WindowOptions spec;
  spec.label = std::move(label);
  spec.url = request.target_url;
  spec.title = fmt::format("{} · 独立业务审批", request.account_label);
  spec.width = kApprovalWindowWidth;
  spec.height = kApprovalWindowHeight;
  spec.min_width = kApprovalWindowMinWidth;
  spec.min_height = kApprovalWindowMinHeight;
  spec.visible = request.show;
  spec.centred = request.show;
  spec.profile_dir = std::move(profile_dir);
  spec.browser_switches.assign(std::begin(shell::kBackgroundPageSwitches), std::end(shell::kBackgroundPageSwitches));
  // The domain list is a constant of the host table: the span outlives the
  // window.
  spec.navigation_handler = [domains](std::string_view address) {
    return stores::login_navigation_allowed(address, domains);
  };
  return spec;
}

Status create_approval_window(shell::WindowShell& shell, const std::string& label,
                              const std::filesystem::path& local_data_dir, const ApprovalWindowRequest& request,
                              std::string_view canonical_platform, std::span<const std::string_view> domains) {
  auto profile_dir = LUMORA_TRY(approval_profile_dir(local_data_dir, canonical_platform, request.profile_id));
  LUMORA_TRY(step(shell::create_profile_folder(profile_dir), "无法创建审批登录档案目录"));
  LUMORA_TRY(step(shell.create(approval_window_options(label, request, domains, std::move(profile_dir))),
                  "创建独立审批窗口失败"));
  if (!request.show) LUMORA_TRY(hide_approval_window(shell, label));
  return {};
}

std::optional<std::string> host_of(std::string_view address) {
  auto parsed = net::parse_web_address(address);
  if (!parsed) return std::nullopt;
  return parsed->host;
}

// Whether an existing window goes back to the target. A seller opening the
// channel who is on another allowed page (a login page, say) keeps it; a
// page on the target's own host is reloaded to the list.
bool restore_needs_navigation(shell::WindowShell& shell, std::string_view label, const ApprovalWindowRequest& request,
                              const net::WebAddress& target, std::span<const std::string_view> domains) {
  auto current = shell.current_url(label);
  if (!current || *current == "about:blank") return true;
  const bool allowed = stores::login_navigation_allowed(*current, domains);
  if (request.show && allowed) return host_of(*current) == target.host;
  return !allowed;
}

Status restore_approval_window(shell::WindowShell& shell, const std::string& label,
                               const ApprovalWindowRequest& request, const net::WebAddress& target,
                               std::span<const std::string_view> domains) {
  if (restore_needs_navigation(shell, label, request, target, domains)) {
    LUMORA_TRY(step(shell.navigate(label, request.target_url), "恢复独立审批页面失败"));
  }
  if (request.show) {
    LUMORA_TRY(step(shell.show(label), "显示独立审批窗口失败"));
    LUMORA_TRY(step(shell.centre(label), "审批窗口居中失败"));
    return step(shell.focus(label), "聚焦审批窗口失败");
  }
  // A window the seller is looking at stays where it is.
  if (shell.is_visible(label)) return {};
  return hide_approval_window(shell, label);
}

}  // namespace

std::string approval_window_label(std::string_view account_id) { return stores::approval_window_label(account_id); }

std::span<const std::string_view> approval_allowed_domains(std::string_view canonical_platform) {
  if (canonical_platform == "jd") return domain::kJdApprovalDomains;
  if (canonical_platform == kTaobao) return domain::kTaobaoApprovalDomains;
  if (canonical_platform == "meituan") return domain::kMeituanDomains;
  if (canonical_platform == "pinduoduo") return domain::kPinduoduoDomains;
  return {};
}

Result<std::string> ensure_approval_window(shell::WindowShell& shell, const std::filesystem::path& local_data_dir,
                                           const ApprovalWindowRequest& request) {
  const std::string_view canonical = domain::canonical_platform_name(request.platform).value_or("");
  const auto domains = approval_allowed_domains(canonical);
  if (domains.empty()) return fail(fmt::format("平台 {} 暂不支持处方审批通道", request.platform));
  auto target = net::parse_web_address(request.target_url);
  if (!target) return fail("审批页面地址无效: " + target.error());

  std::string label = approval_window_label(request.account_id);
  if (shell.contains(label)) {
    LUMORA_TRY(restore_approval_window(shell, label, request, *target, domains));
  } else {
    LUMORA_TRY(create_approval_window(shell, label, local_data_dir, request, canonical, domains));
  }
  return label;
}

bool approval_channel_login_pending(std::string_view platform, std::string_view login_status,
                                    std::string_view verification_state) {
  if (domain::canonical_platform_name(platform) == kTaobao) return false;
  return !(ascii_lower(login_status) == "logged_in" && ascii_lower(verification_state) == "verified");
}

}  // namespace lumora::approvals
