/*
 * Turns one stored account into a plan and then either corrects the address of its window or
 * creates a hidden one. restore_session_window fills the plan step by step, the first failure
 * ending the run, and picks the branch by whether the shell already holds the label. Both branches
 * load the same initial address and settle through the same helper, but only the creating branch
 * hides the window. restore_failure_for_seller works on the resulting text, cutting it at the
 * separator between step and detail.
 */
#include "sessions/session_window_restore.h"

#include "domain/platform_names.h"

#include <optional>
#include <string>

#include "approvals/approval_kind.h"
#include "net/web_address.h"
#include "sessions/workbench_route.h"
#include "shell/browser_process.h"
#include "stores/account_windows.h"
#include "stores/login_strategy.h"
#include "stores/session_navigation.h"
#include "stores/session_window_label.h"

namespace lumora::sessions {
namespace {

// What a restore works with, once the account is known to have a window.
struct RestorePlan {
  std::string label;
  stores::PlatformLoginStrategy strategy;
  // Empty for an account without a workbench page, which also makes settle_when_workbench succeed
  // without waiting.
  std::optional<std::string> workbench_url;
  std::string initial_url;  // the workbench when there is one, else the login page
};

Status settle_when_workbench(shell::WindowShell& shell, const RestorePlan& plan, const Pause& pause) {
  // An unsettled window is no failure: the cycle's route check follows it.
  if (plan.workbench_url) LUMORA_TRY(settle_on_workbench(shell, plan.label, *plan.workbench_url, pause));
  return {};
}

Status restore_existing(shell::WindowShell& shell, const RestorePlan& plan, const Pause& pause) {
  bool navigate = true;  // an address that cannot be read is taken as off target
  if (auto current = shell.current_url(plan.label)) {
    // With a workbench, any other page counts as off target, even one on an allowed domain; the
    // login address and the domains are consulted only without one.
    navigate = plan.workbench_url
                   ? !url_matches_workbench(*current, *plan.workbench_url)
                   : stores::needs_session_navigation(*current, plan.strategy.login_url, plan.strategy.allowed_domains);
  }
  if (!navigate) return {};
  if (auto navigated = shell.navigate(plan.label, plan.initial_url); !navigated) {
    return fail("无法切换到平台官方登录或客服工作台: " + navigated.error());
  }
  return settle_when_workbench(shell, plan, pause);
}

Status create_hidden(shell::WindowShell& shell, const RestorePlan& plan, const conversations::ReconnectCandidate& account,
                     const std::filesystem::path& profile_dir, std::shared_ptr<CallGate> gate, const Pause& pause) {
  auto created = shell.create(session_window_options(plan.label, account.account_label, plan.strategy, profile_dir,
                                                     plan.initial_url, std::move(gate)));
  if (!created) return fail("恢复后台登录会话失败: " + created.error());
  if (auto navigated = shell.navigate(plan.label, plan.initial_url); !navigated) {
    return fail("恢复后台登录会话导航失败: " + navigated.error());
  }
  // Settling comes before hiding; without a workbench this step passes straight through to the
  // hide.
  LUMORA_TRY(settle_when_workbench(shell, plan, pause));
  return hide_session_window(shell, plan.label);
}

// Every failing step's text is "<step>: <detail>"; the detail is the
// browser's or the file system's.
constexpr std::string_view kDetailSeparator = ": ";
// Used both to build the folder failure and to recognise it in restore_failure_for_seller, so the
// two must keep sharing this constant.
constexpr std::string_view kProfileFolderStep = "无法恢复隔离登录档案目录";
constexpr std::string_view kProfileFolderForSeller =
    "本机登录资料文件夹无法创建或使用；请确认软件数据所在的磁盘还有空间、文件夹可以写入，软件会自动重试";
constexpr std::string_view kRetryForSeller = "；软件会自动重试，若一直如此请重启软件";

}  // namespace

std::string restore_failure_for_seller(std::string_view error) {
  // The first separator is the cut, so a detail holding more of them is still dropped whole:
  // "恢复后台登录会话失败: a: b" keeps only "恢复后台登录会话失败" and gains the retry hint.
  const auto separator = error.find(kDetailSeparator);
  if (separator == std::string_view::npos) return std::string(error);
  const std::string_view step = error.substr(0, separator);
  if (step == kProfileFolderStep) return std::string(kProfileFolderForSeller);
  return std::string(step) + std::string(kRetryForSeller);
}

Status restore_session_window(shell::WindowShell& shell, db::DbConnection& connection,
                              const conversations::ReconnectCandidate& account, const std::filesystem::path& profile_root,
                              std::shared_ptr<CallGate> gate, const Pause& pause) {
  // Both skips come before the label claim and the folder creation, so a skipped account reaches
  // neither.
  if (domain::canonical_platform_name(account.platform) == "taobao") return {};
  RestorePlan plan;
  plan.strategy = stores::platform_login_strategy(account.platform);
  if (plan.strategy.kind != stores::LoginStrategyKind::kInAppWebView) return {};
  plan.workbench_url = workbench_page_url(account.platform, account.account_ref);
  plan.label = LUMORA_TRY(stores::claim_session_window_label(connection, account.account_id));

  const std::filesystem::path profile_dir = LUMORA_TRY(stores::account_profile_dir(profile_root, account.profile_id));
  if (auto made = shell::create_profile_folder(profile_dir); !made) {
    return fail(std::string(kProfileFolderStep) + std::string(kDetailSeparator) + made.error());
  }
  // The parsed address serves only as a check, as initial_url takes the strategy's own text. The
  // check also covers accounts that have a workbench.
  auto login_url = net::parse_web_address(plan.strategy.login_url);
  if (!login_url) return fail("登录地址无效: " + login_url.error());
  plan.initial_url = plan.workbench_url ? *plan.workbench_url : std::string(plan.strategy.login_url);

  if (shell.contains(plan.label)) return restore_existing(shell, plan, pause);
  return create_hidden(shell, plan, account, profile_dir, std::move(gate), pause);
}

}  // namespace lumora::sessions
