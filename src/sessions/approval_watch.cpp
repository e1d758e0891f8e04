#include "sessions/approval_watch.h"

#include <optional>
#include <utility>

#include "approvals/approval_attempt.h"
#include "approvals/approval_channels.h"
#include "approvals/approval_kind.h"
#include "approvals/approval_window.h"
#include "common/json/json.h"
#include "common/json/member.h"
#include "common/text.h"
#include "conversations/session_cycle_rows.h"
#include "domain/platform_hosts.h"
#include "domain/platform_names.h"
#include "net/web_address.h"
#include "sessions/approval_list_reader.h"
#include "shell/page_script.h"
#include "stores/account_windows.h"
#include "stores/page_load_check.h"

namespace lumora::sessions {
namespace {

using approvals::kChannelBlocked;
using approvals::kChannelChecking;
using approvals::kChannelError;
using approvals::kChannelMonitoring;
using approvals::kChannelNeedsLogin;

constexpr std::string_view kLocalLoginMessage = "该店铺尚未完成本机登录核对，审批监控不会打开或复用其他账号窗口";
constexpr std::string_view kWindowFailedMessage = "独立审批窗口建立失败";
constexpr std::string_view kPageLoadingMessage = "审批页面正在加载，等待下一轮核对";
constexpr std::string_view kPageNotAnsweringMessage =
    "独立审批窗口的页面没有响应（可能已崩溃），已关闭该窗口，下一轮核对时会自动重新打开";
constexpr std::string_view kOfficialLoginMessage = "独立审批窗口需要完成官方登录";
constexpr std::string_view kEnteringRouteMessage = "已检测登录，正在进入独立处方审批页面";
constexpr std::string_view kMenuProgressMessage = "正在按官方菜单进入处方/订单待审核列表";
constexpr std::string_view kPinduoduoBlockedMessage = "尚未进入拼多多处方单列表；仅检测到菜单不会启动审批监控";
constexpr std::string_view kListUnrecognisedMessage = "已进入目标页，但尚未识别到待审核列表结构";
constexpr std::string_view kPendingAutoMessage = "已发现待审核项目，自动审核正在逐单处理";
constexpr std::string_view kPendingManualMessage = "已发现待审核项目，自动审核当前关闭";
constexpr std::string_view kEmptyRefreshedMessage = "当前无待审核项目，已主动刷新列表等待新单";
constexpr std::string_view kEmptyAutoMessage = "待审核列表已接通，自动审核已开启";
constexpr std::string_view kEmptyManualMessage = "待审核列表已接通，自动审核当前关闭";
// The blank-page texts speak of the desktop approval page the seller knows
// from the workbench; the test itself runs for JD channels.
constexpr std::string_view kBlankReloadedMessage = "千牛独立审批页面为空，已重新加载官方审核入口";
constexpr std::string_view kBlankReloadFailedMessage = "千牛独立审批页面为空，官方审核入口重新加载失败";
constexpr std::string_view kBlankWaitingMessage = "千牛独立审批页面仍为空，等待下一次安全重新加载";

constexpr std::string_view kJdLoginPathWords[] = {"login", "passport", "plogin", "qrcode", "qr", "auth"};

bool is_jd_domain(std::string_view host) {
  return host == domain::kJdMainDomain || (host.size() > domain::kJdMainDomain.size() && host.ends_with(domain::kJdMainDomain) &&
                                   host[host.size() - domain::kJdMainDomain.size() - 1] == '.');
}

// A JD sign-in page, told by its address alone (the page may not look like
// one while its form still loads).
bool is_jd_login_page(std::string_view href) {
  auto address = net::parse_web_address(href);
  if (!address || !address->host) return false;
  const std::string host = ascii_lower(*address->host);
  const std::string path = ascii_lower(address->path);
  if (!is_jd_domain(host)) return false;
  for (std::string_view login_host : domain::kJdLoginHosts) {
    if (host == login_host) return true;
  }
  if (host.ends_with("." + std::string(domain::kJdPassportHost))) return true;
  for (std::string_view word : kJdLoginPathWords) {
    if (path.find(word) != std::string::npos) return true;
  }
  return false;
}

bool is_blank_page(const json::Value& answer) {
  const json::Value* length = answer.find("bodyTextLength");
  const std::optional<std::int64_t> characters = length != nullptr ? length->int_if() : std::nullopt;
  const bool empty = !characters || *characters <= 0;
  const std::string ready = ascii_lower(json::string_member(answer, "documentReadyState").value_or(""));
  return empty && ready == "complete" && json::true_member(answer, "routeMatches");
}

// One channel's turn; writes its state through `state`.
class ChannelTurn {
 public:
  ChannelTurn(const ApprovalWatchSurfaces& surfaces, db::DbConnection& connection,
              const conversations::MonitoredApprovalChannel& channel)
      : surfaces_(surfaces),
        connection_(connection),
        channel_(channel),
        canonical_(domain::canonical_platform_name(channel.platform).value_or("")) {}

  void run() {
    if (approvals::approval_channel_login_pending(channel_.platform, channel_.login_status, channel_.verification_state)) {
      return state(kChannelNeedsLogin, kLocalLoginMessage);
    }
    const auto guard = surfaces_.locks.lock(stores::approval_window_label(channel_.account_id));
    // The list was read before the turns ahead of this one, which may take
    // many seconds: a store removed meanwhile gets no window and no profile
    // folder back. A removal holds this lock until its commit.
    if (auto still = conversations::read_enabled_account_platform(connection_, channel_.account_id); still && !*still) {
      return;
    }
    auto label = approvals::ensure_approval_window(surfaces_.shell, surfaces_.local_data_dir,
                                        approvals::ApprovalWindowRequest{.account_id = channel_.account_id,
                                                              .platform = channel_.platform,
                                                              .profile_id = channel_.profile_id,
                                                              .account_label = channel_.account_label,
                                                              .target_url = channel_.target_url,
                                                              .show = false});
    if (!label) return state(kChannelError, kWindowFailedMessage, 0, label.error());
    label_ = std::move(*label);
    // The browser's error page is no back office: the channel says what was
    // seen rather than "checking" it for ever, and the next turn opens the
    // page again.
    if (auto failure = stores::check_page_load(surfaces_.shell, label_)) {
      if (surfaces_.stamps.claim_refresh_slot(channel_.channel_id) && net::parse_web_address(channel_.target_url)) {
        (void)surfaces_.shell.navigate(label_, channel_.target_url);
      }
      return state(kChannelError, stores::approval_page_load_failure_message(*failure));
    }
    auto answer = shell::run_page_script(surfaces_.shell, label_, approval_list_reader_script(), kApprovalListReaderTimeout);
    if (!answer) {
      // A page that runs no script at all (its renderer crashed or hangs)
      // never finishes loading: the window goes, and the next turn builds
      // it again on the same profile folder, which keeps the login.
      if (!stores::page_answers(surfaces_.shell, label_)) {
        (void)surfaces_.shell.close(label_);
        return state(kChannelError, kPageNotAnsweringMessage, 0, answer.error());
      }
      return state(kChannelChecking, kPageLoadingMessage, 0, answer.error());
    }
    read_list(*answer);
  }

 private:
  void state(std::string_view connection_state, std::string_view message, std::int64_t pending = 0,
             std::optional<std::string> last_error = std::nullopt) {
    approvals::update_approval_channel_state(connection_, channel_.channel_id, connection_state, message, pending,
                                             last_error);
  }

  bool auto_approve() const { return channel_.auto_approve_enabled != 0; }

  void read_list(const json::Value& answer) {
    const bool login_required = json::true_member(answer, "loginRequired");
    if (login_required) {
      if (!(canonical_ == "pinduoduo" && json::true_member(answer, "authenticatedShellPresent"))) {
        return state(kChannelNeedsLogin, kOfficialLoginMessage);
      }
    } else if (canonical_ == "jd" && is_jd_login_page(json::string_member(answer, "href").value_or(""))) {
      return state(kChannelNeedsLogin, kOfficialLoginMessage);
    }
    if (canonical_ == "jd" && !login_required && is_blank_page(answer)) return reload_blank_page();
    if (!json::true_member(answer, "routeMatches")) {
      if (net::parse_web_address(channel_.target_url)) (void)surfaces_.shell.navigate(label_, channel_.target_url);
      return state(kChannelChecking, kEnteringRouteMessage);
    }
    const bool list_ready = json::true_member(answer, "detected") &&
                            (canonical_ != "pinduoduo" ||
                             (json::true_member(answer, "pageMarkerPresent") && json::true_member(answer, "pddListEvidence")));
    if (!list_ready) return step_menu();
    const json::Value* rows = answer.find("approvals");
    if (rows != nullptr && rows->is_array() && rows->size() > 0) return hand_rows(rows->as_array());
    if (surfaces_.stamps.claim_refresh_slot(channel_.channel_id)) {
      auto refreshed = approvals::refresh_approval_list(surfaces_.shell, label_, channel_.target_url, surfaces_.route_pause);
      return state(kChannelChecking, kEmptyRefreshedMessage, 0,
                   refreshed ? std::nullopt : std::optional<std::string>(refreshed.error()));
    }
    state(kChannelMonitoring, auto_approve() ? kEmptyAutoMessage : kEmptyManualMessage);
  }

  void reload_blank_page() {
    if (!surfaces_.stamps.claim_refresh_slot(channel_.channel_id)) return state(kChannelChecking, kBlankWaitingMessage);
    if (auto restored = approvals::restore_approval_list(surfaces_.shell, label_, channel_.target_url, surfaces_.route_pause);
        !restored) {
      return state(kChannelBlocked, kBlankReloadFailedMessage, 0, restored.error());
    }
    state(kChannelChecking, kBlankReloadedMessage);
  }

  // On the route, but the list does not show: one step along the back
  // office's own menu.
  void step_menu() {
    auto progress = shell::run_page_script(surfaces_.shell, label_, approvals::approval_route_progress_script(), kApprovalRouteProgressTimeout);
    const json::Value answer = progress ? std::move(*progress) : json::Value::object();
    if (json::true_member(answer, "progressed")) return state(kChannelChecking, kMenuProgressMessage);
    state(kChannelBlocked, canonical_ == "pinduoduo" ? kPinduoduoBlockedMessage : kListUnrecognisedMessage, 0,
          json::string_member(answer, "reason"));
  }

  void hand_rows(const json::Array& rows) {
    surfaces_.stamps.clear(channel_.channel_id);
    state(kChannelMonitoring, auto_approve() ? kPendingAutoMessage : kPendingManualMessage,
          static_cast<std::int64_t>(rows.size()));
    const approvals::ApprovalChannelWindow window{.shell = surfaces_.shell, .locks = surfaces_.locks, .label = label_};
    const approvals::MonitoredChannel channel{.channel_id = channel_.channel_id,
                                              .account_id = channel_.account_id,
                                              .store_id = channel_.store_id,
                                              .platform = channel_.platform,
                                              .auto_approve = auto_approve(),
                                              .target_url = channel_.target_url};
    for (const json::Value& row : rows) {
      if (approvals::monitor_approval_channels(connection_, window, channel, row, surfaces_.page_work)) {
        // One page action per channel and cycle; the other rows come back
        // in the next cycle.
        surfaces_.stamps.stamp_refresh_slot(channel_.channel_id);
        return;
      }
    }
  }

  const ApprovalWatchSurfaces& surfaces_;
  db::DbConnection& connection_;
  const conversations::MonitoredApprovalChannel& channel_;
  const std::string canonical_;
  std::string label_;
};

}  // namespace

bool ApprovalRefreshStamps::claim_refresh_slot(std::string_view channel_id) {
  const TimePoint now = clock().now();
  MutexLock lock(mutex_);
  auto found = stamps_.find(channel_id);
  if (found != stamps_.end() &&
      std::chrono::duration_cast<std::chrono::seconds>(now - found->second) < kApprovalRefreshInterval) {
    return false;
  }
  stamps_.insert_or_assign(std::string(channel_id), now);
  return true;
}

void ApprovalRefreshStamps::stamp_refresh_slot(std::string_view channel_id) {
  const TimePoint now = clock().now();
  MutexLock lock(mutex_);
  stamps_.insert_or_assign(std::string(channel_id), now);
}

void ApprovalRefreshStamps::clear(std::string_view channel_id) {
  MutexLock lock(mutex_);
  if (auto found = stamps_.find(channel_id); found != stamps_.end()) stamps_.erase(found);
}

void watch_approval_channels(const ApprovalWatchSurfaces& surfaces, db::DbConnection& connection) {
  // Automatic approvals whose run stopped between the click and the outcome
  // go to a person before any list is read, so none is clicked again.
  approvals::hand_over_interrupted_approvals(connection);
  (void)approvals::ensure_prescription_approval_channels(connection);
  auto channels = conversations::list_monitored_approval_channels(connection);
  if (!channels) return;
  for (const conversations::MonitoredApprovalChannel& channel : *channels) {
    if (surfaces.stop != nullptr && surfaces.stop->requested()) return;
    ChannelTurn(surfaces, connection, channel).run();
  }
}

}  // namespace lumora::sessions
