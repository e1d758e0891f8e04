/*
 * Carries out three actions on an account's approval channel: setting its switches, opening its
 * window and hiding it. Each opens its own database connection, looks up the channel, works on the
 * window and answers with an operations snapshot that takes the connection over. Setting and
 * opening need an enabled account and also update the row and write an audit event; hiding needs
 * just the channel row. The steps are not wrapped in one transaction here, so a later failure
 * leaves the earlier writes in place. The command functions at the end only supply the desktop and
 * the paths.
 */
#include "approvals/approval_channel_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "approvals/approval_channels.h"
#include "approvals/approval_window.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "desktop/desktop_access.h"
#include "stores/session_window_label.h"

namespace lumora::approvals {
namespace {


constexpr std::string_view kEntityType = "platform_approval_channel";
// The longest an opening by the seller waits for a running page action, 20 seconds; after that it
// goes ahead without the lock.
constexpr std::chrono::milliseconds kOpenWaitsForPageAction{20'000};
constexpr std::string_view kAutoWithoutMonitorText = "开启自动审核前必须先开启审批监控";
constexpr std::string_view kMonitorOnMessage = "正在建立独立审批会话";
constexpr std::string_view kMonitorOffMessage = "审批监控已停止";
constexpr std::string_view kOpenedMessage = "审批窗口已打开，正在核对登录与待审核列表";
constexpr std::string_view kOpenedLoginMessage =
    "审批窗口已打开，但独立审批档案尚未完成官方登录；其他浏览器或客服窗口的登录状态不会复用";

// The account's channel with what its window needs; only for an enabled
// account.
constexpr std::string_view kChannelSql =
    "SELECT c.id, c.platform, c.target_url, pa.profile_id, pa.account_label, pa.login_status, "
    "pa.verification_state FROM platform_approval_channels c "
    "JOIN platform_accounts pa ON pa.id = c.account_id AND pa.enabled = 1 "
    "WHERE c.account_id = ?1 AND c.channel_kind = ?2";

// Any row of the account's channel, whatever the account's state.
constexpr std::string_view kAnyChannelIdSql =
    "SELECT id FROM platform_approval_channels WHERE account_id = ?1 AND channel_kind = ?2";

// Clears last_error too, so an error from before the change is not shown beside the new state.
constexpr std::string_view kConfigureSql =
    "UPDATE platform_approval_channels SET monitor_enabled = ?1, auto_approve_enabled = ?2, connection_state = ?3, "
    "status_message = ?4, last_error = NULL, updated_at = ?5 WHERE id = ?6";

// Leaves both switches alone: opening a window neither starts monitoring nor turns on automatic
// approval.
constexpr std::string_view kOpenedSql =
    "UPDATE platform_approval_channels SET connection_state = ?1, status_message = ?2, last_error = NULL, "
    "updated_at = ?3 WHERE id = ?4";

// A channel joined with its account, in the column order of kChannelSql. The login and
// verification states play no part in opening the window; they choose the state and message
// recorded afterwards.
struct ChannelRow {
  std::string id;
  std::string platform;
  std::string target_url;
  std::string profile_id;
  std::string account_label;
  std::string login_status;
  std::string verification_state;
};

// The indexes follow the SELECT list of kChannelSql, and the first unreadable column ends the read
// with its error.
db::DbResult<ChannelRow> read_channel_row(const db::Row& row) {
  ChannelRow channel;
  channel.id = LUMORA_TRY(row.column_text(0));
  channel.platform = LUMORA_TRY(row.column_text(1));
  channel.target_url = LUMORA_TRY(row.column_text(2));
  channel.profile_id = LUMORA_TRY(row.column_text(3));
  channel.account_label = LUMORA_TRY(row.column_text(4));
  channel.login_status = LUMORA_TRY(row.column_text(5));
  channel.verification_state = LUMORA_TRY(row.column_text(6));
  return channel;
}

std::string no_channel_text(std::string_view account_id) {
  return fmt::format("账号 {} 没有可用的处方审批通道", account_id);
}

// The single-row read with "no rows" turned into the missing-channel text.
template <class T>
Result<T> channel_or_missing(db::DbResult<T> read, std::string_view account_id) {
  // Only an empty result becomes the missing-channel text. Any other database error keeps its own
  // text, so a failed read is not taken for an account without a channel.
  if (!read && read.error().is_no_rows()) return fail(no_channel_text(account_id));
  return db::with_error_text(std::move(read));
}

// The query's join drops disabled accounts, so a disabled account gets the same text as one that
// has no channel.
Result<ChannelRow> find_enabled_channel(db::DbConnection& connection, std::string_view account_id) {
  return channel_or_missing(
      db::query_single_row(connection, kChannelSql, {account_id, kPrescriptionChannelKind}, read_channel_row),
      account_id);
}

// The order matters: without a desktop it fails before a label is claimed, and the label is
// claimed before any window is looked up by it. The lock comes last, so a refused account never
// waits for one.
Result<std::string> ensure_channel_window(const ApprovalChannelWindows& windows, db::DbConnection& connection,
                                          const platform::AppPaths& paths, std::string_view account_id,
                                          const ChannelRow& channel, bool show) {
  if (windows.shell == nullptr) return fail(std::string(command::kNoDesktopText));
  // Window labels keep only part of an account id, so two accounts can
  // reduce to one label. The approval window is found by label: a second
  // account would take over the first one's back office and review its
  // prescriptions. It is refused exactly as its session window is.
  LUMORA_TRY(stores::claim_session_window_label(connection, account_id));
  const approvals::ApprovalWindowRequest request{.account_id = std::string(account_id),
                                                .platform = channel.platform,
                                                .profile_id = channel.profile_id,
                                                .account_label = channel.account_label,
                                                .target_url = channel.target_url,
                                                .show = show};
  // The seller's open lets a page action of the background watch on the
  // same window end before the page may be reloaded under its click, but
  // waits for it only so long: past that the window is opened anyway (an
  // approval whose receipt is lost is held for a person, never clicked
  // again).
  std::optional<desktop::WindowLocks::Guard> guard;
  // A background call (show false) skips the lock and so never waits here for a page action.
  if (show && windows.locks != nullptr) {
    // The lock is keyed by window label, the same key the window is found by. The guard lives
    // outside this block so that a lock it gets is held until the window call below has returned.
    guard = windows.locks->try_lock_for(approvals::approval_window_label(account_id), kOpenWaitsForPageAction);
  }
  return approvals::ensure_approval_window(*windows.shell, paths.local_data_dir, request);
}

// Without a handle both pointers are null. Switching monitoring on and opening then fail with the
// no-desktop text, while switching monitoring off and hiding still do their database work.
ApprovalChannelWindows channel_windows(const command::CommandContext& context) {
  if (!context.has_handle()) return {};
  return {.shell = &context.handle().shell(), .locks = &context.handle().window_locks()};
}

}  // namespace

// Monitoring on, with or without automatic approval, records the checking state and ensures a
// window in the background. Both switches off records the stopped state and closes the window if
// there is one.
Result<command::SnapshotAnswer> configure_platform_approval_channel(const ApprovalChannelWindows& windows,
                                                               const platform::AppPaths& paths,
                                                               std::string_view account_id, bool monitor_enabled,
                                                               bool auto_approve_enabled) {
  // Tested before the database is opened, so the one refused combination, monitoring off with
  // automatic approval on, changes nothing.
  if (!monitor_enabled && auto_approve_enabled) return fail(std::string(kAutoWithoutMonitorText));
  db::DbConnection connection = LUMORA_TRY(db::open_database(paths.database_path));
  // Has to run before the lookup, which would otherwise report a channel not yet created as
  // missing.
  LUMORA_TRY(ensure_prescription_approval_channels(connection));
  const ChannelRow channel = LUMORA_TRY(find_enabled_channel(connection, account_id));

  // Saved before the window is touched, so the switches are stored even when no window can be had.
  // State and message follow monitor_enabled alone; automatic approval does not affect them.
  LUMORA_TRY(db::execute(connection, kConfigureSql,
                   {monitor_enabled, auto_approve_enabled, monitor_enabled ? kChannelChecking : kChannelStopped,
                    monitor_enabled ? kMonitorOnMessage : kMonitorOffMessage, now_text(), channel.id}));
  if (monitor_enabled) {
    // Passing false for show keeps the seller's screen undisturbed: monitoring needs the window,
    // not its display.
    LUMORA_TRY(ensure_channel_window(windows, connection, paths, account_id, channel, false));
  } else if (windows.shell != nullptr) {
    const std::string label = approvals::approval_window_label(account_id);
    // The monitoring is off either way; a window that will not close is
    // left to the seller.
    if (windows.shell->contains(label)) (void)windows.shell->close(label);
  }

  LUMORA_TRY(db::write_audit_event(connection, "platform_approval.configuration_changed", kEntityType, channel.id,
                                   json::Object{{"accountId", std::string(account_id)},
                                                {"autoApproveEnabled", auto_approve_enabled},
                                                {"monitorEnabled", monitor_enabled}}));
  // The connection is moved into the answer, so nothing after this point may use it.
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> open_platform_approval_channel(const ApprovalChannelWindows& windows,
                                                          const platform::AppPaths& paths,
                                                          std::string_view account_id) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(paths.database_path));
  LUMORA_TRY(ensure_prescription_approval_channels(connection));
  const ChannelRow channel = LUMORA_TRY(find_enabled_channel(connection, account_id));
  // Here the window comes before the row, the reverse of configuring: the row and the audit event
  // may say that the window was opened only once that has succeeded.
  LUMORA_TRY(ensure_channel_window(windows, connection, paths, account_id, channel, true));

  // Judged from the account's stored states as read before the window opened, not from the page it
  // now shows. One flag picks both state and message, so the two cannot disagree.
  const bool login_pending =
      approvals::approval_channel_login_pending(channel.platform, channel.login_status, channel.verification_state);
  LUMORA_TRY(db::execute(connection, kOpenedSql,
                   {login_pending ? kChannelNeedsLogin : kChannelChecking,
                    login_pending ? kOpenedLoginMessage : kOpenedMessage, now_text(), channel.id}));
  LUMORA_TRY(db::write_audit_event(connection, "platform_approval.window_opened", kEntityType, channel.id,
                                   json::Object{{"accountId", std::string(account_id)},
                                                {"embeddedApprovalWindow", true},
                                                {"isolatedFromCustomerService", true},
                                                {"platform", channel.platform},
                                                {"target", channel.target_url}}));
  return command::answer_with_operations_snapshot(std::move(connection));
}

// Changes neither the channel's row nor its switches, so a monitored channel stays monitored while
// its window is out of sight.
Result<command::SnapshotAnswer> hide_platform_approval_channel(const ApprovalChannelWindows& windows,
                                                          const platform::AppPaths& paths,
                                                          std::string_view account_id) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(paths.database_path));
  // Only the row's existence counts; the id is read and dropped. This query does not join the
  // accounts, so the window of an account disabled in the meantime can still be hidden.
  LUMORA_TRY(channel_or_missing(
      db::query_single_row(connection, kAnyChannelIdSql, {account_id, kPrescriptionChannelKind}, db::text_column0),
      account_id));
  const std::string label = approvals::approval_window_label(account_id);
  // No desktop or no such window means there is nothing to hide, which counts as success. A hide
  // that fails is reported, unlike a failed close when monitoring is switched off, because hiding
  // is all that was asked for.
  if (windows.shell != nullptr && windows.shell->contains(label)) {
    if (auto hidden = windows.shell->hide(label); !hidden) return fail("无法隐藏后台会话窗口: " + hidden.error());
  }
  return command::answer_with_operations_snapshot(std::move(connection));
}

// Takes the windows and paths out of the context, so the function it calls depends on those values
// and not on a command being run.
Result<command::SnapshotAnswer> configure_platform_approval_channel_command(command::CommandContext& context,
                                                                       std::string account_id, bool monitor_enabled,
                                                                       bool auto_approve_enabled) {
  return configure_platform_approval_channel(channel_windows(context), context.paths(), account_id, monitor_enabled,
                                             auto_approve_enabled);
}

Result<command::SnapshotAnswer> open_platform_approval_channel_command(command::CommandContext& context,
                                                                  std::string account_id) {
  return open_platform_approval_channel(channel_windows(context), context.paths(), account_id);
}

// Needs no desktop: without one it still checks that the channel exists and answers with the
// snapshot.
Result<command::SnapshotAnswer> hide_platform_approval_channel_command(command::CommandContext& context,
                                                                  std::string account_id) {
  return hide_platform_approval_channel(channel_windows(context), context.paths(), account_id);
}

}  // namespace lumora::approvals
