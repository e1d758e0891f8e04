// The demo operations state: accounts, approvals, approval policies, listing
// drafts, the ERP record and inventory, with its fresh form, its loading and
// the normalisation applied on every load and before every store.
import { deepCopy, isRecord, kOperationsStateKey, nowIso, readDocument, writeDocument, type DemoRecord } from "./storage";

const kListMembers = ["accounts", "approval_channels", "approvals", "approval_policies", "listing_drafts", "inventory"];
const kReadyAdapterStates = ["READ_ONLY_READY", "DRAFT_READY", "SEND_READY"];

function unconfiguredErp(): DemoRecord {
  return {
    provider: "未配置 ERP",
    connection_name: "未建立连接",
    warehouse_name: "",
    endpoint_label: "",
    status: "disconnected",
    connection_kind: "mock",
    last_sync_at: null,
    next_sync_at: null,
    sync_interval_minutes: 15,
    auto_listing_enabled: false,
    message: "尚未配置 ERP 连接",
  };
}

function defaultPolicies(updatedAt: string): DemoRecord[] {
  return [
    {
      id: "policy-default-address-unshipped-auto",
      name: "未发货订单修改地址自动通过",
      enabled: true,
      priority: 0,
      task_types: ["address_change"],
      conditions: { all: [{ field: "delivery_status", operator: "equals", value: "not_shipped" }], any: [] },
      action: "auto_approve",
      note: "仅在平台明确标记未发货时生效；真实平台动作仍需适配器回执。",
      updated_at: updatedAt,
    },
    {
      id: "policy-default-prescription-human",
      name: "处方相关默认人工审核",
      enabled: true,
      priority: -200,
      task_types: ["meituan_prescription_audit", "jd_prescription_order", "prescription_review"],
      conditions: { all: [], any: [] },
      action: "human",
      note: "处方、用药和合规信息不允许模型或规则直接放行。",
      updated_at: updatedAt,
    },
    {
      id: "policy-default-high-risk-human",
      name: "高风险动作默认人工审核",
      enabled: true,
      priority: -100,
      task_types: ["*"],
      conditions: { all: [{ field: "risk", operator: "equals", value: "high" }], any: [] },
      action: "human",
      note: "默认高风险动作保持人工审批。",
      updated_at: updatedAt,
    },
  ];
}

export function freshOperationsState(): DemoRecord {
  return {
    accounts: [],
    approval_channels: [],
    approvals: [],
    approval_policies: defaultPolicies(nowIso()),
    listing_drafts: [],
    erp: unconfiguredErp(),
    inventory: [],
  };
}

function normaliseAccount(account: DemoRecord): void {
  if (!account.store_id) {
    account.store_id = account.id === "account-jd-01" ? "store-jd-demo" : account.id === "account-meituan-01" ? "store-mt-demo" : "";
  }
  if (!account.verification_state) {
    // Older demo data: reset to an unverified account.
    account.verification_state = "UNVERIFIED";
    account.login_status = "login_required";
    account.health_status = "attention";
    account.health_message = "旧演示状态已重置；账号尚未验证";
    account.manual_login_marked_at = null;
  } else if (account.manual_login_marked_at === undefined) {
    account.manual_login_marked_at = null;
  }
  if (!account.adapter_state) account.adapter_state = "NOT_INSTALLED";
  const verified = account.verification_state === "VERIFIED";
  account.can_start = verified && kReadyAdapterStates.includes(account.adapter_state);
  account.start_block_reason = account.can_start
    ? null
    : account.start_block_reason || (verified ? "平台适配器尚未就绪" : "账号尚未通过平台验证");
}

export function normaliseOperationsState(state: DemoRecord): DemoRecord {
  for (const item of state.inventory as DemoRecord[]) {
    item.sellable = Math.max(0, (Number(item.on_hand) || 0) - (Number(item.reserved) || 0) - (Number(item.safety_stock) || 0));
  }
  for (const account of state.accounts as DemoRecord[]) normaliseAccount(account);
  return state;
}

/** Loads the operations state: missing gives the stored fresh state, unreadable a fresh one for this call. */
export function loadOperationsState(): DemoRecord {
  const stored = readDocument(kOperationsStateKey);
  if (stored.kind === "missing") {
    const fresh = freshOperationsState();
    writeDocument(kOperationsStateKey, fresh);
    return fresh;
  }
  if (stored.kind === "unreadable" || !isRecord(stored.value)) return freshOperationsState();
  const value = stored.value;
  const state: DemoRecord = { ...freshOperationsState(), ...value };
  const fresh = freshOperationsState();
  for (const member of kListMembers) state[member] = Array.isArray(value[member]) ? value[member].filter(isRecord) : fresh[member];
  state.erp = { ...unconfiguredErp(), ...(isRecord(value.erp) ? value.erp : {}) };
  for (const draft of state.listing_drafts as DemoRecord[]) {
    if (draft.source_kind) continue;
    const raw = isRecord(draft.raw_input) ? draft.raw_input : {};
    const photos = Array.isArray(raw.source_images) && raw.source_images.length > 0;
    draft.source_kind = photos || raw.source === "photo" ? "PHOTO_ONLY" : "FORM";
  }
  return normaliseOperationsState(state);
}

export function storeOperationsState(state: DemoRecord): DemoRecord {
  normaliseOperationsState(state);
  writeDocument(kOperationsStateKey, state);
  return deepCopy(state);
}
