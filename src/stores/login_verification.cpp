/*
 * Verifies whether a platform account is logged in and reports what was seen as a
 * LoginObservation. The platform's strategy sends the check to a desktop client or to the
 * account's in-app window. For a window, the address is read once into a view, then a scan-login
 * callback, a failed page load and the page scripts are examined in turn; the first decisive
 * finding ends the check. Identity counts as verified for a window only when the page test passes
 * on an allowed host and the route does not mention a login.
 */
#include "stores/login_verification.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "common/text.h"
#include "domain/platform_hosts.h"
#include "domain/platform_names.h"
#include "net/secret_query.h"
#include "net/web_address.h"
#include "shell/page_script.h"
#include "stores/account_windows.h"
#include "stores/desktop_client_login.h"
#include "stores/login_page_tests.h"
#include "stores/login_status_writes.h"
#include "stores/login_strategy.h"
#include "stores/page_load_check.h"
#include "stores/session_window_label.h"

namespace lumora::stores {
namespace {

// Applies to each script separately, so a Pinduoduo window, which gets two tests, can hold the
// caller for about four seconds.
constexpr std::chrono::seconds kPageTestTimeout{2};
// Also serves as a signal: verify_platform_login compares the message with this text to recognise
// a closed window, so it must be returned unaltered.
constexpr std::string_view kLoginWindowNotOpenText = "软件内登录窗口未打开；请先打开并完成人工登录";
constexpr std::string_view kPageNotAnsweringText =
    "软件内登录窗口的页面没有响应（可能已崩溃），无法核对登录；请在店铺条点「登录店铺」重新打开登录窗口";

// What the account's login window shows, read once per verification.
struct WindowView {
  bool open = false;
  std::optional<net::WebAddress> address;  // none: closed, unreadable or unparsable
  bool bootstrap_loading = false;
  bool allowed_host = false;

  // A blank starting page has no host, so it is named by its address; any other address without a
  // host, or none at all, gives "未知".
  std::string current_host() const {
    if (address && address->has_host()) return *address->host;
    return bootstrap_loading ? "about:blank" : "未知";
  }
};

// Without a shell or window the defaults stand: no address and all flags false, so callers can
// read the view without a separate case.
WindowView view_window(shell::WindowShell* shell, const std::string& label,
                       std::span<const std::string_view> allowed_domains) {
  WindowView view;
  view.open = shell != nullptr && shell->contains(label);
  if (!view.open) return view;
  if (auto url = shell->current_url(label)) {
    if (auto parsed = net::parse_web_address(*url)) view.address = std::move(*parsed);
  }
  view.bootstrap_loading = view.address && view.address->scheme == "about" && view.address->path == "blank";
  // The blank starting page is not https and therefore counts as not allowed, which is why callers
  // must look at bootstrap_loading first.
  view.allowed_host = view.address && stores::url_host_allowed(*view.address, allowed_domains);
  return view;
}

// Tests the same three words as platform_login_strategy does for Douyin; a word added there is
// needed here too, or its scan-login callback goes unnoticed.
bool names_douyin(std::string_view platform) {
  const std::string key = ascii_lower(trim(platform));
  return key.find("抖音") != std::string::npos || key.find("douyin") != std::string::npos ||
         key.find("jinritemai") != std::string::npos;
}

// Plus signs become blanks before percent decoding, so an encoded plus survives: "a+b%2Bc" gives
// "a b+c".
std::string form_decode(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return percent_decode(spaced);
}

// A query pair "code" with a value that is not blank.
bool has_callback_code(const std::optional<std::string>& query) {
  // Goes through the pairs one by one. In "state=1&code=abc" the first pair has another name and
  // the second matches, giving true; "code=+" decodes to a blank and gives false.
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    const auto equals = pair.find('=');
    // A pair without "=" is compared as a whole name, so a bare "code" matches the first test. The
    // npos test must come before the value is cut out, because equals + 1 would wrap to 0 and take
    // the name as the value.
    if (form_decode(pair.substr(0, equals)) == "code" && equals != std::string_view::npos &&
        !trim(form_decode(pair.substr(equals + 1))).empty()) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

// The shop console's login page, reached again with the scan-login code.
bool is_douyin_callback(std::string_view platform, const net::WebAddress& address) {
  if (!names_douyin(platform) || address.host != domain::kDouyinShopHost) return false;
  // Trailing slashes are dropped, so "/login/common/" is recognised as well.
  std::string_view path = address.path;
  while (path.ends_with('/')) path.remove_suffix(1);
  return path == "/login/common" && has_callback_code(address.query);
}

// A failed script, an answer that is not an object, a missing key and any value other than true
// all give false, so a doubtful answer never proves anything.
bool holds_true(const Result<json::Value>& result, std::string_view key) {
  if (!result || !result->is_object()) return false;
  const json::Value* value = result->find(key);
  return value != nullptr && *value == json::Value(true);
}

// Leaves identity_verified false and both fingerprints unset; a caller that has proved the login
// sets them itself.
LoginObservation observation(std::string message, bool surface_running, json::Object detail) {
  LoginObservation seen;
  seen.message = std::move(message);
  seen.surface_running = surface_running;
  seen.detail = std::move(detail);
  return seen;
}

// Sends the window on to the shop console's home page and returns without reading that page. Even
// a successful start therefore leaves the identity unverified; a later verification has to judge
// the page that comes up.
LoginObservation douyin_recovery(shell::WindowShell& shell, const std::string& label, const WindowView& view) {
  const std::string home =
      "https://" + std::string(domain::kDouyinShopHost) + std::string(domain::kDouyinShopHomePath);
  const Status navigated = shell.navigate(label, home);
  json::Object detail = {
      {"mode", "DOUYIN_OAUTH_RECOVERY"}, {"windowOpen", true},     {"allowedHost", view.allowed_host},
      {"oauthCallbackObserved", true},   {"recoveryRoute", home},  {"navigationStarted", navigated.has_value()},
      {"authenticatedRoute", false},     {"messageAccess", false}, {"sendAccess", false},
  };
  if (navigated) {
    return observation("已收到抖音扫码授权回调，正在自动进入官方商家后台并核验登录", true, std::move(detail));
  }
  return observation(fmt::format("已收到抖音扫码授权回调，但进入官方商家后台失败：{}", navigated.error()), true,
                     std::move(detail));
}

// host, path and "#fragment" when there is one, with the values of tokens
// and sign-in tickets in the fragment hidden (the query is left out).
std::string route_of(net::WebAddress address) {
  // The address is taken by value, so hiding the secrets leaves the caller's copy intact. It must
  // happen before the route is put together, since the route goes into the observation's detail.
  net::hide_secret_values(address);
  std::string route = address.host.value_or("") + address.path;
  if (address.fragment) route += "#" + *address.fragment;
  return route;
}

bool mentions_login(std::string_view text) { return ascii_lower(text).find("login") != std::string::npos; }

// Judges the in-app window in steps whose order matters: callback, page load, page scripts,
// success, and last the reasons for not being logged in. Each step returns at once when it
// decides, so later ones may rely on the earlier cases being ruled out.
LoginObservation verify_in_app(const desktop::LoginSurfaces& surfaces, const std::string& label,
                               std::string_view platform, std::string_view account_label, std::string_view store_id,
                               std::span<const std::string_view> allowed_domains) {
  const WindowView view = view_window(surfaces.shell, label, allowed_domains);

  // Comes first because the callback lies on "/login/common": the later tests would see a login
  // route and report waiting for a login. An address is present only when a shell exists, so the
  // shell may be dereferenced.
  if (view.address && is_douyin_callback(platform, *view.address)) {
    return douyin_recovery(*surfaces.shell, label, view);
  }

  // Starts with every access flag false; the steps below add their finding to it, while the
  // ended-session and success results build their own detail.
  json::Object detail = {
      {"mode", "LOCAL_OBSERVER"},
      {"windowOpen", view.open},
      {"allowedHost", view.allowed_host},
      {"bootstrapLoading", view.bootstrap_loading},
      {"currentHost", view.current_host()},
      {"authenticatedRoute", false},
      {"messageAccess", false},
      {"sendAccess", false},
  };
  // A platform page that did not load is no login surface: waiting on it as
  // one would show the store connecting for as long as the network is down,
  // and a server's error text without login controls could pass for a back
  // office.
  if (view.open && view.allowed_host) {
    if (auto failure = check_page_load(*surfaces.shell, label)) {
      detail.insert_or_assign("pageLoadFailed", true);
      detail.insert_or_assign("errorCode", failure->error_code);
      detail.insert_or_assign("httpStatus", failure->http_status);
      return observation(page_load_failure_message(*failure), false, std::move(detail));
    }
  }

  const bool pinduoduo = domain::canonical_platform_name(platform) == "pinduoduo";
  bool surface_ready = false;
  // A page that gives no answer at all (its renderer crashed or hangs) was
  // not read: it is no login page to wait on.
  bool page_answered = true;
  if (view.open) {
    // Lets the script accept the workbench by its panels alone, but only on the exact merchant
    // host and under the chat path; elsewhere the text and login signs decide.
    const bool on_workbench = pinduoduo && view.address && view.address->host == domain::kPinduoduoMerchantHost &&
                              view.address->path.starts_with("/chat-merchant");
    auto tested = shell::run_page_script(*surfaces.shell, label, login_page_test(on_workbench), kPageTestTimeout);
    page_answered = tested.has_value();
    // The script's verdict counts only on an allowed host, so a foreign page without login signs
    // is not taken for a back office.
    surface_ready = view.allowed_host && holds_true(tested, "authenticatedSurfaceReady");
  }
  // Runs before the success case because a page can still show its panels, and so pass as ready,
  // while announcing that the session has ended.
  if (pinduoduo && view.open) {
    auto tested = shell::run_page_script(*surfaces.shell, label, hard_login_test(), kPageTestTimeout);
    if (holds_true(tested, "hardLoginFailure")) {
      return observation(
          "拼多多官方页面显示账号已下线或登录失效；已停止自动回复和审批监控，请重新登录后再核验", true,
          {{"mode", "LOCAL_OBSERVER"}, {"hardLoginFailure", true}, {"messageAccess", false}, {"sendAccess", false}});
    }
  }

  // A route naming a login vetoes a page that otherwise looks ready: path "/login/common" or
  // fragment "/Login" is enough, in any ASCII case. The query is not considered.
  if (view.address && surface_ready && !mentions_login(view.address->path) &&
      !mentions_login(view.address->fragment.value_or(""))) {
    LoginObservation seen = observation("软件内登录会话已离开登录页；后台正在核验客户消息、回复与审批页面能力", true,
                                        {{"mode", "LOCAL_OBSERVER"},
                                         {"windowOpen", true},
                                         {"route", route_of(*view.address)},
                                         {"authenticatedRoute", true},
                                         {"messageAccess", false},
                                         {"sendAccess", false}});
    // Proves the login only; messageAccess and sendAccess stay false because nothing here has
    // tested them.
    seen.identity_verified = true;
    seen.account_fingerprint = "local-webview:" + normalize_identity_text(account_label);
    seen.store_fingerprint = store_fingerprint(store_id);
    return seen;
  }

  // Must precede the host test: a closed window has no address, so it would otherwise be reported
  // as showing a forbidden host.
  if (!view.open) return observation(std::string(kLoginWindowNotOpenText), false, std::move(detail));
  // Also ahead of the host test, since the blank starting page is not an allowed host but is only
  // a stage of loading.
  if (view.bootstrap_loading) {
    return observation("软件内官方登录页正在加载，后台会自动继续核对", true, std::move(detail));
  }
  if (!view.allowed_host) {
    return observation(fmt::format("登录窗口当前主机“{}”不在受控平台范围内；已阻止本机观察", view.current_host()), true,
                       std::move(detail));
  }
  // Reached only for an open window on an allowed host, so silence here means that the platform's
  // page itself gave no answer within the time limit or its script failed.
  if (!page_answered) {
    detail.insert_or_assign("pageAnswered", false);
    return observation(std::string(kPageNotAnsweringText), false, std::move(detail));
  }
  return observation("登录窗口仍在登录页；完成登录后会自动核对", true, std::move(detail));
}

}  // namespace

// Picks the check by the platform's strategy. Desktop client results are passed on as they are;
// for an in-app window the label is claimed first, and a stored load failure may replace the
// message afterwards.
LoginObservation verify_platform_login(const desktop::LoginSurfaces& surfaces, db::DbConnection& connection,
                                       std::string_view account_id, std::string_view platform,
                                       std::string_view account_label, std::string_view store_id,
                                       std::string_view store_name, StoredLoadFailure stored_failure) {
  const stores::PlatformLoginStrategy strategy = stores::platform_login_strategy(platform);
  switch (strategy.kind) {
    case stores::LoginStrategyKind::kJdMerchantClient:
      return check_jd_login(surfaces.desktop_clients(), connection, account_id, account_label, store_id, store_name);
    case stores::LoginStrategyKind::kQianniuDesktopClient:
      return check_qianniu_login(surfaces.desktop_clients());
    case stores::LoginStrategyKind::kInAppWebView: {
      // A window under the account's label may be the session of an account
      // stored earlier whose id reduces to the same label: its login is not
      // this account's.
      auto label = claim_session_window_label(connection, account_id);
      if (!label) {
        // Reports the window as not open without looking, because a window under that label would
        // say nothing about this account.
        return observation(label.error(), false,
                           {{"mode", "LOCAL_OBSERVER"}, {"windowOpen", false}, {"sessionWindowOwned", false}});
      }
      LoginObservation seen =
          verify_in_app(surfaces, *label, platform, account_label, store_id, strategy.allowed_domains);
      // With the window closed nothing new was seen: a login page that could
      // not load is still the reason the store is not connected.
      if (seen.message == kLoginWindowNotOpenText && stored_failure == StoredLoadFailure::kShown) {
        // A failed read and a row without such a message both keep the plain "not open" text.
        // Otherwise only the message and pageLoadFailed change; the detail still says that the
        // window is closed.
        if (auto failure = stored_page_load_failure(connection, account_id); failure && *failure) {
          seen.message = **failure;
          seen.detail.insert_or_assign("pageLoadFailed", true);
        }
      }
      return seen;
    }
    case stores::LoginStrategyKind::kUnsupported:
      break;
  }
  return observation(fmt::format("平台 {} 暂无本机观察适配器", platform), false,
                     {{"mode", "LOCAL_OBSERVER"}, {"adapter", "UNAVAILABLE"}});
}

}  // namespace lumora::stores
