// The operations emulator of the browser demo: accounts, approvals and
// approval policies. It opens no window and never verifies an account, so no
// store can be started in the demo.
import { loadAppState, removeStoreData, storeAppState } from "./app-state";
import { loadOperationsState, storeOperationsState } from "./operations-state";
import { validatePolicy } from "./policy-validation";
import { argument, deepCopy, freshUuid, isBlank, isRecord, nowIso, refusal, trimmedText, type DemoRecord } from "./storage";

/** The text a command fails with when the operations emulator does not know it. */
export function unknownOperationsCommandText(command: string): string {
  return `未知运营命令：${command}`;
}

function removeAccount(state: DemoRecord, account: DemoRecord): DemoRecord {
  const storeId = account.store_id;
  state.accounts = (state.accounts as DemoRecord[]).filter((other) => other.store_id !== storeId);
  state.approvals = (state.approvals as DemoRecord[]).filter(
    (approval) => !(approval.store_label === account.store_label && approval.platform === account.platform),
  );
  state.listing_drafts = (state.listing_drafts as DemoRecord[]).filter((draft) => draft.store_id !== storeId);
  const app = loadAppState();
  removeStoreData(app, storeId);
  storeAppState(app);
  return storeOperationsState(state);
}

function reviewAutomation(state: DemoRecord, input: DemoRecord): DemoRecord {
  const approval = (state.approvals as DemoRecord[]).find((item) => item.id === input.id);
  if (!approval) throw refusal("审批任务不存在");
  const approved = input.decision === "approve";
  approval.status = approved ? "approved" : "rejected";
  approval.execution_status = approved ? "queued_local" : "declined";
  approval.reviewed_at = nowIso();
  approval.reviewer = "本机管理员";
  approval.rejection_reason = input.decision === "reject" ? trimmedText(input.reason) || "未填写原因" : null;
  return storeOperationsState(state);
}

function upsertPolicy(state: DemoRecord, input: DemoRecord): DemoRecord {
  if (isBlank(input.name)) throw refusal("策略名称不能为空");
  const valid = validatePolicy(input);
  const policy: DemoRecord = {
    id: trimmedText(input.id) || `policy-${freshUuid()}`,
    name: trimmedText(input.name),
    enabled: !!input.enabled,
    priority: valid.priority,
    task_types: valid.task_types,
    conditions: valid.conditions,
    action: valid.action,
    note: trimmedText(input.note),
    updated_at: nowIso(),
  };
  const list = state.approval_policies as DemoRecord[];
  const at = list.findIndex((other) => other.id === policy.id);
  if (at >= 0) list[at] = policy;
  else list.unshift(policy);
  return storeOperationsState(state);
}

function answer(command: string, args: DemoRecord): unknown {
  const state = loadOperationsState();
  const accountId = argument(args, "accountId", "account_id");
  const account = (state.accounts as DemoRecord[]).find((item) => item.id === accountId);
  const input: DemoRecord = isRecord(args.input) ? args.input : {};
  switch (command) {
    case "bootstrap_operations":
      return deepCopy(state);
    case "open_platform_login":
    case "hide_platform_login":
      return storeOperationsState(state);
    case "remove_platform_account":
      if (!account) throw refusal("账号不存在");
      return removeAccount(state, account);
    case "account_set_auto_reconnect":
      if (!account) throw refusal("账号不存在");
      account.auto_reconnect = !!args.enabled;
      return storeOperationsState(state);
    case "review_automation":
      return reviewAutomation(state, input);
    case "upsert_approval_policy":
      return upsertPolicy(state, input);
    case "delete_approval_policy": {
      const policyId = argument(args, "policyId", "policy_id");
      state.approval_policies = (state.approval_policies as DemoRecord[]).filter((policy) => policy.id !== policyId);
      return storeOperationsState(state);
    }
    default:
      throw refusal(unknownOperationsCommandText(command));
  }
}

/** Answers an operations command in the browser demo: a result or a rejection with its text. */
export async function emulateOperationsCommand(command: string, args: DemoRecord = {}): Promise<unknown> {
  return answer(command, isRecord(args) ? args : {});
}
