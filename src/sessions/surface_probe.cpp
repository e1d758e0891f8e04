/*
 * Answers one probe request: it reads the account row, chooses between the desktop client and the
 * session window, and writes an audit event before returning the record. The desktop path only
 * asks for process ids. The window path claims the label, takes the window's lock, reads the
 * address, runs the script, applies a possible permission block and then builds the record from
 * the script's answer. Each call opens one connection that all its database steps share, and a
 * failed audit write fails the probe.
 */
#include "sessions/surface_probe.h"

#include <chrono>

#include <fmt/format.h>

#include "command/command_context.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/row_readers.h"
#include "desktop/desktop_access.h"
#include "sessions/probe_nodes.h"
#include "stores/login_strategy.h"
#include "stores/session_window_label.h"

namespace lumora::page_scripts {
extern const std::string_view kSurfaceProbeJs;
}

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEntityType = "platform_account";
constexpr std::string_view kNoWindowText = "软件内登录会话窗口尚未建立，请先打开该账号的登录窗口";
constexpr auto kProbeWait = 5s;

// A disabled account yields no row, just like an unknown id, so both end in the same failure text.
// read_probed_account reads the columns by position and depends on this order.
constexpr std::string_view kProbedAccountSql =
    "SELECT platform, profile_id FROM platform_accounts WHERE id = ?1 AND enabled = 1";

struct ProbedAccount {
  std::string platform;
  std::string profile_id;
};

db::DbResult<ProbedAccount> read_probed_account(const db::Row& row) {
  ProbedAccount account;
  account.platform = LUMORA_TRY(row.column_text(0));
  account.profile_id = LUMORA_TRY(row.column_text(1));
  return account;
}

// Characters (not bytes) of a UTF-8 text.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them
    // and they are skipped. "a千" is the four bytes 61 E5 8D 83; the last two are continuations, so
    // the count is 2.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Runs the probe script in the window with this command's own texts; a
// script that threw reads as null, like one that returned nothing.
Result<json::Value> run_probe_script(shell::WindowShell& shell, std::string_view label) {
  auto value = shell.evaluate(label, page_scripts::kSurfaceProbeJs, kProbeWait);
  if (!value) {
    switch (value.error().kind) {
      case shell::EvaluateErrorKind::kNotStarted:
        return fail(fmt::format("无法执行页面探针: {}", value.error().text));
      case shell::EvaluateErrorKind::kThrew:
        return json::Value();
      // A page that went away is reported with the same text as one that did not answer in time.
      case shell::EvaluateErrorKind::kTimedOut:
      case shell::EvaluateErrorKind::kPageGone:
        break;
    }
    return fail(std::string(kProbeTimeoutText));
  }
  // The script's answer may be a value or a string holding JSON. A string is parsed once, so the
  // text {"title":"x"} becomes an object with that title; anything else is passed on unchanged.
  if (!value->is_string()) return std::move(*value);
  auto inner = json::from_text<json::Value>(value->as_string());
  if (!inner) return fail(fmt::format("页面探针内容无效: {}", inner.error().text()));
  return std::move(*inner);
}

Result<PlatformSurfaceProbe> probe_qianniu(const desktop::LoginSurfaces& surfaces, db::DbConnection& connection,
                                           std::string_view account_id, const ProbedAccount& account) {
  const std::vector<int> pids = surfaces.desktop_clients().find_qianniu_workbench_pids();
  PlatformSurfaceProbe probe = qianniu_surface_probe(account_id, account.platform, pids, now_text());
  // The event is written even when no client runs, with desktopClientRunning false. An empty pid
  // list is an ordinary answer, not a failure.
  LUMORA_TRY(db::write_audit_event(connection, "platform.qianniu_desktop_client_probed", kEntityType, account_id,
                                   json::Object{{"desktopClientRunning", !pids.empty()},
                                                {"imStatus", probe.im_status},
                                                {"messageAccess", false},
                                                {"sendAccess", false},
                                                {"readOnly", true}}));
  return probe;
}

Result<PlatformSurfaceProbe> probe_session_page(const desktop::LoginSurfaces& surfaces, desktop::WindowLocks* locks,
                                                db::DbConnection& connection, std::string_view account_id,
                                                const ProbedAccount& account) {
  // The window under the account's label may be the session of an older
  // account whose id reduces to the same label: its page is not this one's.
  const std::string label = LUMORA_TRY(stores::claim_session_window_label(connection, account_id));
  if (surfaces.shell == nullptr || !surfaces.shell->contains(label)) return fail(std::string(kNoWindowText));
  shell::WindowShell& shell = *surfaces.shell;
  // Read between the other page work on this window, never in its midst.
  std::optional<desktop::WindowLocks::Guard> held;
  // The guard lives in the function's scope, not in this branch, so the lock lasts until the
  // return and also covers the permission block and the audit write. Without a lock table the page
  // is read unlocked.
  if (locks != nullptr) held.emplace(locks->lock(label));
  // Read before the script runs, so that the record has an address to use when the page's answer
  // gives no "href".
  auto window_url = shell.current_url(label);
  if (!window_url) return fail(fmt::format("无法读取登录会话地址: {}", window_url.error()));

  const json::Value answer = LUMORA_TRY(run_probe_script(shell, label));
  // One timestamp serves the permission block and the record, so the account's update time and
  // captured_at agree.
  const std::string now = now_text();
  const json::Value* reported_status = answer.find("imStatus");
  // A missing or non-object status is replaced here, so record_permission_block is handed an
  // object. The default has no "settings" member and therefore blocks nothing.
  const json::Value im_status =
      reported_status != nullptr && reported_status->is_object() ? *reported_status : default_probe_messaging();
  // This must precede the record, because the returned text becomes the probe's message. No text
  // means nothing was written, and the default message is used.
  std::optional<std::string> blocked = LUMORA_TRY(record_permission_block(connection, account_id, now, im_status));
  PlatformSurfaceProbe probe =
      web_surface_probe(account_id, account.platform, answer, *window_url, std::move(blocked), now);

  const json::Value* nodes = answer.find("nodes");
  const json::Array targets = adapter_target_nodes(nodes != nullptr ? *nodes : json::Value());
  // The event takes the body as a character count and the nodes as a count plus a summary of the
  // adapter targets; the excerpt itself goes only to the caller. The permission block has already
  // been committed, so it stands even when this write fails and the probe returns an error.
  LUMORA_TRY(db::write_audit_event(
      connection, "platform.surface_probed", kEntityType, account_id,
      json::Object{{"platform", account.platform},
                   {"profileId", account.profile_id},
                   {"url", probe.url},
                   {"title", probe.title},
                   {"interactiveElementCount", static_cast<std::uint64_t>(probe.interactive_elements.size())},
                   {"shadowRootCount", static_cast<std::uint64_t>(probe.shadow_roots.size())},
                   {"shadowRoots", probe.shadow_roots},
                   {"adapterTargetMetadata", summarize_probe_nodes(targets)},
                   {"imStatus", probe.im_status},
                   {"bodyCharacters", static_cast<std::uint64_t>(character_count(probe.body_excerpt))},
                   {"readOnly", true}}));
  return probe;
}

}  // namespace

Result<PlatformSurfaceProbe> probe_platform_surface(const desktop::LoginSurfaces& surfaces,
                                                    const std::filesystem::path& database_path,
                                                    std::string_view account_id, desktop::WindowLocks* locks) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(database_path));
  auto account = LUMORA_TRY(db::query_optional_row(connection, kProbedAccountSql, {account_id}, read_probed_account));
  if (!account) return fail(fmt::format("账号 {} 不存在或已停用", account_id));
  if (stores::platform_login_strategy(account->platform).kind == stores::LoginStrategyKind::kQianniuDesktopClient) {
    return probe_qianniu(surfaces, connection, account_id, *account);
  }
  return probe_session_page(surfaces, locks, connection, account_id, *account);
}

Result<PlatformSurfaceProbe> probe_platform_surface_command(command::CommandContext& context, std::string account_id) {
  // Without a handle there is no lock table, and the null pointer makes the probe skip locking.
  desktop::WindowLocks* locks = context.has_handle() ? &context.handle().window_locks() : nullptr;
  return probe_platform_surface(context.login_surfaces(), context.paths().database_path, account_id, locks);
}

}  // namespace lumora::sessions

namespace lumora {
template struct json::Codec<sessions::PlatformSurfaceProbe>;
}  // namespace lumora
