// The page work of the approval monitor and review automation as the
// program runs it: the page approval action, the list restore and the
// receipt read, with their real waits.
#include <chrono>

#include "approvals/approval_channel_monitor.h"
#include "approvals/approval_window.h"
#include "approvals/platform_approval_action.h"
#include "shell/page_script.h"

namespace lumora::approvals {

ApprovalPageWork real_approval_page_work() {
  return ApprovalPageWork{
      .run_action = [](shell::WindowShell& shell, std::string_view label,
                       const json::Value& platform_action) -> Result<PlatformApprovalOutcome> {
        return run_platform_approval_action(shell, label, platform_action);
      },
      .restore_list = [](shell::WindowShell& shell, std::string_view label, std::string_view target_url) -> Status {
        return approvals::restore_approval_list(shell, label, target_url);
      },
      .read_receipt = [](shell::WindowShell& shell, std::string_view label,
                         const json::Value& platform_action) -> Result<json::Value> {
        return shell::run_page_script(shell, label, with_platform_action(approval_receipt_script(), platform_action),
                                         std::chrono::seconds(4));
      },
      .after_click = {},
  };
}

}  // namespace lumora::approvals
