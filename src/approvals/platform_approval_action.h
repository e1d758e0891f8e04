// Approving one order on the platform's own prescription review page, in the
// channel's approval window: an action script that advances a small state
// machine kept in the page and clicks at most one control per run, and a
// receipt script that only reads the page for proof that the approval went
// through.
//
// Thread-safety: blocks the calling worker for the whole action; the caller
// holds the approval window's lock (sessions/window_locks.h).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/pause.h"
#include "common/result.h"
#include "shell/window_shell.h"

namespace lumora::approvals {

struct PlatformApprovalOutcome {
  // {"adapter", "orderId", "steps": [action results], "verify": last receipt or null}
  json::Value receipt;
  bool clicked = false;   // some action run reported a click
  bool verified = false;  // the last receipt confirms the approval
};

// Waits between attempts; tests pass one that does not wait.

// Runs the action for `platform_action` (the task payload's "platform_action")
// in the window `label`: at most 10 attempts of the action script, a pause of
// 550 ms and the receipt script. Fails (with "平台审批动作不是受支持的独立处方通道"
// or "审批项目缺少可核对的订单标识") only before any script ran. Once an action
// script was issued, a script that times out or cannot be run ends the action
// with an outcome carrying the error as "scriptError": clicked when it was an
// action script (it may have clicked) or an earlier run clicked, so the
// caller never clicks the order again.
Result<PlatformApprovalOutcome> run_platform_approval_action(
    shell::WindowShell& shell, std::string_view label, const json::Value& platform_action,
    const Pause& pause = sleep_pause);

bool approval_receipt_confirmed(std::string_view adapter, bool clicked, const json::Value& receipt);

// The two page scripts, each holding "__ACTION_JSON__" where the platform
// action goes; with_platform_action puts the action, written as compact
// JSON, in place of every occurrence.
const std::string& approval_action_script();
const std::string& approval_receipt_script();
std::string with_platform_action(std::string_view script, const json::Value& platform_action);

// Why an action that clicked nothing failed; none when it clicked or verified.
std::optional<std::string> approval_failure_reason(const PlatformApprovalOutcome& outcome);

}  // namespace lumora::approvals
