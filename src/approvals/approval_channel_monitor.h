// The approval channel monitor: one pending row of a platform's review list
// becomes the channel's workflow task (one task per order and listing), and,
// when the seller switched on automatic approval for the channel, the
// channel approves that task in its own name, approves it on the platform
// page and records what the page proved.
//
// A click the page did not confirm is final for its task: it ends FAILED and
// is never clicked again, so an order is never approved twice by accident.
// For the same reason the attempt is recorded before the page is touched
// (approvals/approval_attempt.h): a task whose process stopped between the
// click and its outcome is handed to a person, never clicked again.
// Only an order that stays listed 30 s or more after its task finished gets
// a new task (an "occurrence").
//
// Races with the seller's own decision are settled in the database: the
// channel approves only a task still waiting, and records an outcome only on
// a task it approved itself. The page work holds the window's lock for the
// whole action, so review automation on the same window waits its turn.
//
// Thread-safety: runs on the background cycle's thread with the cycle's
// connection (no transaction open); blocks it for the page action.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "approvals/platform_approval_action.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "desktop/window_locks.h"
#include "shell/window_shell.h"

namespace lumora::approvals {

inline constexpr std::string_view kChannelVerifiedMessage = "平台审核通过回执已核验";
inline constexpr std::string_view kChannelNotRunMessage = "自动审核未执行，已保留任务供人工处理";
inline constexpr std::string_view kChannelDispatchFailedMessage = "自动审核提交失败，已保留任务供人工处理";
inline constexpr std::string_view kClickedUnconfirmedError = "平台已点击通过但未取得回执，禁止自动重试";
inline constexpr std::string_view kDefaultChannelRequester = "平台审批队列";

inline constexpr std::string_view kApprovalReappearedAction = "platform.approval_reappeared";
inline constexpr std::string_view kApprovalVerifiedAction = "platform.approval_verified";
inline constexpr std::string_view kApprovalDispatchFailedAction = "platform.approval_dispatch_failed";
inline constexpr std::string_view kApprovalListRestoreFailedAction = "platform.approval_list_restore_failed";

// A finished task's order listed again this soon is taken as the platform
// not having removed it yet.
inline constexpr int kReappearanceSeconds = 30;

// The page work of one approval in a channel's window. Tests pass scripted
// ones; the program uses real_approval_page_work().
struct ApprovalPageWork {
  using RunAction = std::function<Result<PlatformApprovalOutcome>(shell::WindowShell&, std::string_view label,
                                                                  const json::Value& platform_action)>;
  using RestoreList =
      std::function<Status(shell::WindowShell&, std::string_view label, std::string_view target_url)>;
  // The receipt script's answer for the action on the page as it is now.
  using ReadReceipt = std::function<Result<json::Value>(shell::WindowShell&, std::string_view label,
                                                        const json::Value& platform_action)>;
  RunAction run_action;
  RestoreList restore_list;
  ReadReceipt read_receipt;
  // Runs when an automatic action reported a click, before anything of its
  // outcome is written. Empty in the program; the test build can end the
  // process here, to prove a restart never clicks the order again.
  std::function<void()> after_click;
};

// The page action, the list restore and the receipt read as the program runs
// them (with their real pauses).
ApprovalPageWork real_approval_page_work();

// An approval channel's window and the lock that serialises page work on it.
struct ApprovalChannelWindow {
  shell::WindowShell& shell;
  desktop::WindowLocks& locks;
  std::string label;
};

// The channel whose list showed the row.
struct MonitoredChannel {
  std::string channel_id;
  std::string account_id;
  std::string store_id;
  std::string platform;  // as stored on the channel
  bool auto_approve = false;
  std::string target_url;
};

// The external id a listed row is ingested under: 16 lowercase hexadecimal
// digits hashing the account id and the row's external id.
std::string approval_occurrence_key(std::string_view account_id, std::string_view external_id);

// "channel:<channel id>", the approver the channel writes on its own tasks.
std::string channel_approver(std::string_view channel_id);

// The text the monitor recognises a row's order by: the payload's
// platform_action.orderId when that member exists, else its order_id, when
// the value is a non-blank text (used untrimmed); otherwise the external id.
std::string approval_order_key(const json::Value& entry, std::string_view external_id);

// Handles one row of the channel's list (see the header comment). True when
// it acted on the page: a click was made or an approval confirmed; the
// caller then leaves the channel's other rows for a later cycle. Never
// fails: every failure is recorded on the task, the channel or the audit
// log, or passed over.
bool monitor_approval_channels(db::DbConnection& connection, const ApprovalChannelWindow& window,
                               const MonitoredChannel& channel, const json::Value& entry,
                               const ApprovalPageWork& work);

}  // namespace lumora::approvals
