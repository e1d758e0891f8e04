/*
 * Builds the options for an account's hidden browser window, hides such a window, and waits for
 * one to reach the workbench. The address filter travels inside the options as a callback, so it
 * runs when the window navigates, not while the options are built. Nothing is remembered between
 * calls: the waiting loop asks the shell for the current address at each look.
 */
#include "sessions/session_window.h"

#include <fmt/format.h>

#include <thread>

#include "domain/platform_hosts.h"
#include "net/web_address.h"
#include "sessions/workbench_route.h"
#include "shell/browser_process.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kMeituanWorkbenchPath = "/im";

// The looks (counted from 0) at which a Meituan window stuck on the
// pharmacy host's landing page is sent to the workbench again.
bool is_retry_look(int look) { return look == 3 || look == 7; }

// An address that can't be parsed is not taken for the landing page, so it causes no second
// navigation. The path must equal "/im" exactly to count as the workbench here.
bool on_meituan_landing_page(std::string_view url) {
  auto parsed = net::parse_web_address(url);
  return parsed && parsed->host == domain::kMeituanPharmacyHost && parsed->path != kMeituanWorkbenchPath;
}

}  // namespace


bool session_navigation_allowed(std::span<const std::string_view> allowed_domains, std::string_view url) {
  return stores::url_host_allowed(url, allowed_domains);
}

shell::WindowOptions session_window_options(std::string_view label, std::string_view account_label,
                                      const stores::PlatformLoginStrategy& strategy, std::filesystem::path profile_dir,
                                      std::string_view initial_url, std::shared_ptr<CallGate> gate) {
  shell::WindowOptions spec;
  spec.label = std::string(label);
  spec.url = std::string(initial_url);
  spec.title = fmt::format("{} · 后台登录会话", account_label);
  spec.width = kSessionWindowWidth;
  spec.height = kSessionWindowHeight;
  spec.min_width = kSessionWindowMinWidth;
  spec.min_height = kSessionWindowMinHeight;
  spec.visible = false;
  spec.centred = false;
  spec.profile_dir = std::move(profile_dir);
  spec.browser_switches.assign(std::begin(shell::kBackgroundPageSwitches), std::end(shell::kBackgroundPageSwitches));
  // The domain list is a constant of the platform table, so the span stays
  // valid for the window's whole life.
  spec.navigation_handler =
      shell::gated_navigation(std::move(gate), [domains = strategy.allowed_domains](std::string_view address) {
        return session_navigation_allowed(domains, address);
      });
  return spec;
}

Status hide_session_window(shell::WindowShell& shell, std::string_view label) {
  if (auto hidden = shell.hide(label); !hidden) return fail("无法隐藏后台会话窗口: " + hidden.error());
  return {};
}

Result<bool> settle_on_workbench(shell::WindowShell& shell, std::string_view label, std::string_view workbench_url,
                                 const Pause& pause) {
  // The first look comes before any pause, so a window already on the workbench returns at once.
  // One that never arrives pauses after the last look too: 12 pauses, about 12 seconds with the
  // default.
  for (int look = 0; look < kSettlePolls; ++look) {
    auto current = shell.current_url(label);
    if (!current) return fail("无法读取客服工作台地址: " + current.error());
    if (url_matches_workbench(*current, workbench_url)) return true;
    // Reached only when the window is not on the workbench, so an arrived page is never reloaded.
    // Looks count from 0, so with one-second pauses the retries fall about 3 and 7 seconds in, and
    // the pause below gives the new page time before the next look.
    if (is_retry_look(look) && on_meituan_landing_page(*current)) {
      if (auto navigated = shell.navigate(label, workbench_url); !navigated) {
        return fail("无法重试进入美团客服工作台: " + navigated.error());
      }
    }
    pause(kSettlePause);
  }
  return false;
}

}  // namespace lumora::sessions
