/*
 * Works out whether the seller's desktop client is logged in as the account being checked, and
 * reports it as a LoginObservation. Qianniu is judged by its running processes alone. For JD, the
 * stored fingerprint decides how much evidence is enough: the identity read over the client's
 * local channel is compared with it first, and window titles count only when the account isn't
 * already bound to a channel identity. The helpers above the two checks each build one kind of
 * outcome, and their detail keys are read by the tests in jd_identity.cpp, so keys and values must
 * change together.
 */
#include "stores/desktop_client_login.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.h"
#include "domain/jd_platform_names.h"
#include "stores/account_lookups.h"
#include "stores/jd_identity.h"

namespace lumora::stores {
namespace {

using desktop::JdClientInfo;
using desktop::JdClientKind;

// Must equal the prefix that jd_client_identity_fingerprint puts in front of its hash.
// Fingerprints made from a window title begin with "local-jd:" instead, so they don't match it and
// such accounts may still be confirmed by title.
constexpr std::string_view kChannelBindingPrefix = "local-jd-cdp:";

// Enabled accounts whose platform is JD; a failed read counts as none.
int enabled_jd_account_count(db::DbConnection& connection) {
  auto statement = db::prepare_statement(connection, "SELECT platform FROM platform_accounts WHERE enabled = 1");
  if (!statement) return 0;
  int count = 0;
  while (true) {
    auto stepped = statement->step();
    // A failure midway throws away the count so far. Zero is the cautious answer, since
    // check_jd_login takes over a channel identity for an unbound account only when the count is
    // exactly 1.
    if (!stepped) return 0;
    if (!*stepped) return count;
    auto platform = statement->column_text(0);
    if (platform && domain::is_jd_platform(*platform)) ++count;
  }
}

// The first of the client's window titles that names the account or the
// store. 京麦 windows only show the shop, so only the store name counts
// there; 商家咚咚 windows show either.
std::optional<std::string> matched_jd_window_title(const desktop::JdClientInfo& client, std::string_view account_label,
                                                   std::string_view store_name) {
  if (!client.running()) return std::nullopt;
  const std::string label = normalize_identity_text(account_label);
  const std::string store = normalize_identity_text(store_name);
  for (const std::string& title : client.window_titles) {
    const std::string normalized = normalize_identity_text(title);
    // Searching for an empty string succeeds at position 0, so without the emptiness tests a blank
    // store name or label would match whatever title came first.
    const bool names_store = !store.empty() && normalized.find(store) != std::string::npos;
    const bool names_account = !label.empty() && normalized.find(label) != std::string::npos;
    if (names_store || (client.kind == desktop::JdClientKind::kDongdong && names_account)) return title;
  }
  return std::nullopt;
}

// The flag same only selects the identitySource text: true when the stored fingerprint equals the
// channel's, false when an unbound account takes the channel's over for the first time.
LoginObservation channel_confirmed(const desktop::JdSessionProbe& probe, std::string fingerprint, bool same,
                                   std::string_view store_id) {
  const auto customers = std::ranges::count_if(probe.sessions, [](const auto& s) { return s.customer; });
  LoginObservation observation;
  observation.message = "京东本机消息通道已连接；后台直接监听顾客会话，不依赖窗口标题";
  observation.account_fingerprint = std::move(fingerprint);
  observation.store_fingerprint = store_fingerprint(store_id);
  observation.detail = {
      {"customerSessionCount", json::Value(static_cast<long long>(customers))},
      {"editorReady", json::Value(probe.editor_ready)},
      {"identityMatch", json::Value(true)},
      {"identitySource", json::Value(same ? "STABLE_MERCHANT_FINGERPRINT" : "TITLE_CONFIRMED_INITIAL_BINDING")},
      {"messageAccess", json::Value(true)},
      {"mode", json::Value("JD_CDP_LOCAL")},
      {"sendAccess", json::Value(probe.send_ready)},
      {"sendReady", json::Value(probe.send_ready)},
      {"windowTitleRequired", json::Value(false)},
  };
  observation.identity_verified = true;
  observation.surface_running = true;
  return observation;
}

// A channel-bound account whose channel reports another merchant or cannot
// be read: never downgraded to a window-title identity.
LoginObservation channel_binding_kept(std::string message, bool surface, bool other_merchant) {
  LoginObservation observation;
  observation.message = std::move(message);
  observation.detail = {
      {"fingerprintDowngradePrevented", json::Value(true)},
      {"identityMatch", json::Value(false)},
      {"messageAccess", json::Value(false)},
      {"mode", json::Value("JD_CDP_LOCAL")},
      {"sendAccess", json::Value(false)},
  };
  // jd_other_seller_observed needs this value next to identityMatch false. It is left out when the
  // channel merely couldn't be read, so that case isn't mistaken for another seller.
  if (other_merchant) observation.detail["identitySource"] = json::Value("STABLE_MERCHANT_FINGERPRINT");
  observation.surface_running = surface;
  return observation;
}

// The client must have a process id, because it is dereferenced unchecked below. check_jd_login
// passes only a client that matched_jd_window_title accepted, which requires it to be running.
LoginObservation title_confirmed(const desktop::JdClientInfo& client, const std::string& title, std::string_view store_id) {
  const std::string_view name = desktop::jd_client_name(client.kind);
  LoginObservation observation;
  observation.message =
      fmt::format("已核对{}窗口“{}”；该客户端仅作为登录辅助，客服收发仍等待软件内平台探针核验", name, title);
  // The fingerprint holds the normalised title itself, so a window title that normalises
  // differently gives a different fingerprint for the same client.
  observation.account_fingerprint =
      fmt::format("local-jd:{}:{}", desktop::jd_client_executable(client.kind), normalize_identity_text(title));
  observation.store_fingerprint = store_fingerprint(store_id);
  observation.detail = {
      {"client", json::Value(name)},
      {"messageAccess", json::Value(false)},
      {"mode", json::Value("LOCAL_OBSERVER")},
      {"processId", json::Value(*client.process_id)},
      {"sendAccess", json::Value(false)},
      {"windowTitle", json::Value(title)},
      {"windowTitleMatch", json::Value(true)},
  };
  observation.identity_verified = true;
  observation.surface_running = true;
  return observation;
}

// Separates three cases for the user: no client running, running with titles that didn't match,
// and running without a title to compare. Titles are counted for running clients only, so the
// second case implies that a client runs.
LoginObservation title_unmatched(const std::vector<desktop::JdClientInfo>& clients) {
  const bool running = std::ranges::any_of(clients, &desktop::JdClientInfo::running);
  const bool titles = std::ranges::any_of(clients, [](const desktop::JdClientInfo& c) {
    return c.running() && !c.window_titles.empty();
  });
  LoginObservation observation;
  if (!running) observation.message = "未检测到正在运行的商家咚咚；请先登录商家咚咚";
  else if (titles) observation.message = "已检测到商家咚咚，但窗口账号或店铺与当前档案不一致；请核对后重试";
  else observation.message = "已检测到商家咚咚，但没有可核对的窗口标题；请恢复客户端窗口后重试";
  observation.detail = {
      {"desktopClientRunning", json::Value(running)},
      {"messageAccess", json::Value(false)},
      {"mode", json::Value("LOCAL_OBSERVER")},
      {"sendAccess", json::Value(false)},
      {"windowTitleMatch", json::Value(false)},
      {"windowTitlesPresent", json::Value(titles)},
  };
  observation.surface_running = running;
  return observation;
}

}  // namespace

LoginObservation check_qianniu_login(desktop::DesktopClients& clients) {
  const std::vector<int> pids = clients.find_qianniu_workbench_pids();
  const bool running = !pids.empty();
  json::Array process_ids;
  for (int pid : pids) process_ids.emplace_back(pid);
  LoginObservation observation;
  // The workstation cannot read or write Qianniu messages: never confirmed.
  observation.message = running ? "已检测到千牛桌面工作台，但软件尚未具备已核验的消息读写适配器"
                                : "未检测到千牛桌面工作台；请先在官方客户端登录";
  observation.detail = {
      {"desktopClientRunning", json::Value(running)},
      {"identityVerified", json::Value(false)},
      {"messageAccess", json::Value(false)},
      {"mode", json::Value("QIANNIU_DESKTOP_CLIENT")},
      {"processIds", json::Value(std::move(process_ids))},
      {"sendAccess", json::Value(false)},
  };
  observation.surface_running = running;
  return observation;
}

// Evidence is tried from strongest to weakest, and the first that settles the matter returns. Say
// the account is bound to a title fingerprint and the channel reports a merchant: the two differ,
// the binding is neither blank nor a channel one, so control drops to the window titles. Had it
// been a channel binding, the check would have stopped with a mismatch.
LoginObservation check_jd_login(desktop::DesktopClients& clients, db::DbConnection& connection,
                                std::string_view account_id, std::string_view account_label,
                                std::string_view store_id, std::string_view store_name) {
  const std::string binding = find_verified_account_fingerprint(connection, account_id);
  const bool blank_binding = is_blank(binding);
  const bool channel_binding = binding.starts_with(kChannelBindingPrefix);
  const int jd_accounts = enabled_jd_account_count(connection);

  const std::vector<desktop::JdClientInfo> discovered = clients.discover_jd_clients();
  // Points into discovered, which therefore has to stay unchanged until title_confirmed has used
  // it.
  const desktop::JdClientInfo* matched = nullptr;
  std::optional<std::string> matched_title;
  for (const desktop::JdClientInfo& client : discovered) {
    matched_title = matched_jd_window_title(client, account_label, store_name);
    if (matched_title) {
      matched = &client;
      // Stopping at the first match keeps matched_title paired with matched; another round would
      // overwrite the title.
      break;
    }
  }

  // The client's own identity over its local channel comes first.
  auto probe = clients.probe_jd_sessions();
  if (probe && probe->ready) {
    if (auto fingerprint = stores::jd_client_identity_fingerprint(*probe)) {
      const bool same = !blank_binding && binding == *fingerprint;
      // A blank binding is taken over from the channel only when there is
      // no doubt whose client it is: the one JD account, its window seen.
      if (same || (blank_binding && jd_accounts == 1 && matched != nullptr)) {
        return channel_confirmed(*probe, std::move(*fingerprint), same, store_id);
      }
      // Reached when the channel named a seller but the account was neither confirmed nor taken
      // over. Unbound and title-bound accounts pass on to the title checks.
      if (channel_binding) {
        return channel_binding_kept("商家咚咚当前身份与已绑定店铺不一致，已停止读取和发送；请核对后重新绑定",
                                    /*surface=*/true, /*other_merchant=*/true);
      }
    }
  }
  // Here the channel wasn't ready or lacked part of the identity. This test must stay ahead of the
  // title result, or a matching window would replace the stronger binding.
  if (channel_binding) {
    return channel_binding_kept("商家咚咚消息通道暂未就绪，已保留原店铺身份，不会降级为窗口标题身份",
                                std::ranges::any_of(discovered, &desktop::JdClientInfo::running), /*other_merchant=*/false);
  }
  if (matched != nullptr) return title_confirmed(*matched, *matched_title, store_id);
  return title_unmatched(discovered);
}

}  // namespace lumora::stores
