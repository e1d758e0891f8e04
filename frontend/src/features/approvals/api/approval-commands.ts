// The approvals view's actions: reviews, the automation policies, the
// isolated approval channels and outside links. Every change answers the
// operations snapshot, which replaces the shell's. Runs on the page's single
// script thread.
import { errorText } from "../../../lib/ipc";
import { openWebAddress } from "../../../lib/linked-text";
import { oneAtATime } from "../../../lib/one-at-a-time";
import { desktopGuardText, requireDesktop, type ShellActions, type ShellCommands } from "../../../lib/shell-actions";
import type { OperationsSnapshot } from "../../../lib/snapshot/app-snapshot";

export type ApprovalActions = Pick<
  ShellActions,
  "onReview" | "onExecuteTask" | "onUpsertPolicy" | "onDeletePolicy" | "onOpenChannel" | "onConfigureChannel" | "onHideChannel" | "onOpenLink"
>;

/**
 * What the seller is told after running an approved local task: the item as
 * the refreshed snapshot shows it says whether it was done or refused.
 */
export function executedTaskToast(operations: OperationsSnapshot | null | undefined, taskId: string): [string, "success" | "error"] {
  const item = operations?.approvals?.find((approval) => approval.id === taskId);
  if (item?.execution_status === "failed") {
    return [item.rejection_reason ? `本地执行失败：${item.rejection_reason}` : "本地执行失败", "error"];
  }
  return ["本地任务已执行完成；未调用真实平台", "success"];
}

/** The success text of switching an approval channel. */
export function channelConfigText(monitorEnabled: boolean, autoApproveEnabled: boolean): string {
  if (autoApproveEnabled) return "审批监控与自动审核已开启";
  if (monitorEnabled) return "审批监控已开启，自动审核保持关闭";
  return "审批监控已停止";
}

export function createApprovalActions(shell: ShellCommands): ApprovalActions {
  const ops = shell.applyOperationsCommand;
  // A task is decided once: a second click on 批准 before the first answered
  // would be refused ("任务当前状态为 APPROVED，不能审批") beside the first's
  // success, so it waits for the first decision instead.
  const reviews = oneAtATime();
  return {
    onReview: (input) =>
      reviews(input.id, () =>
        ops(
          "review_automation",
          { input },
          input.decision === "approve" ? "审批已处理；平台项目需取得真实回执才显示完成" : "审批已在本地拒绝",
        ),
      ),
    // Approval leaves a local task waiting (已进入本地队列) until the seller
    // runs it. The run answers the application snapshot; the approvals
    // then come from a fresh operations snapshot, which also says whether
    // the local effect refused the task (it is then FAILED).
    async onExecuteTask(taskId) {
      if (!requireDesktop(shell, "执行本地任务")) throw new Error(desktopGuardText("执行本地任务"));
      await shell.applyAppCommand("execute_workflow_task", { taskId });
      const operations = await ops("bootstrap_operations");
      const [text, tone] = executedTaskToast(operations, taskId);
      shell.showToast(text, tone);
      return operations;
    },
    onUpsertPolicy: (input) => ops("upsert_approval_policy", { input }, "审批自动化策略已保存"),
    onDeletePolicy: (policyId) => ops("delete_approval_policy", { policyId }, "审批策略已删除"),

    // The back end opens its own isolated approval window for every
    // platform, so the toast says that whatever the platform is.
    onOpenChannel: (accountId) => ops("open_platform_approval_channel", { accountId }, "已显示独立审批后台"),

    async onOpenLink(address) {
      // The browser demo has no desktop program: a new tab is the system browser.
      if (!shell.desktop) {
        openWebAddress(address);
        return;
      }
      try {
        shell.showToast(String(await shell.callCommand("open_web_address", { address })), "info");
      } catch (error) {
        shell.showToast(errorText(error), "error");
      }
    },

    onConfigureChannel: (accountId, monitorEnabled, autoApproveEnabled) =>
      ops(
        "configure_platform_approval_channel",
        { accountId, monitorEnabled, autoApproveEnabled },
        channelConfigText(monitorEnabled, autoApproveEnabled),
      ),
    onHideChannel: (accountId) =>
      ops("hide_platform_approval_channel", { accountId }, "审批后台已隐藏，已开启的监控仍继续运行"),
  };
}
