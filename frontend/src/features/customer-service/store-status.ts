// How a store's connection looks to the seller: one short label and a tone,
// derived from the store, its platform accounts and the store's runtime state.
// The overview rows, the store chips, the store bar and the context pane all
// show this same status, so it is computed in one place. Pure functions.

import type { PlatformAccountView, StoreSummary } from "../../lib/snapshot/app-snapshot";
import { platformDisplayName } from "../../components/platform-mark";

export type StatusTone = "green" | "blue" | "amber" | "red";

export interface StoreConnectionStatus {
  label: string;
  tone: StatusTone;
}

/** The store fields the status reads. */
export type StatusStore = Pick<StoreSummary, "id" | "platform" | "runtime_state" | "health_message">;

/** The account fields the status reads. */
export type StatusAccount = Pick<
  PlatformAccountView,
  "store_id" | "platform" | "verification_state" | "adapter_state" | "health_message" | "start_block_reason" | "login_status"
>;

const runtimeStateLabels: Record<string, string> = {
  STOPPED: "已停止",
  STARTING: "启动检查中",
  RUNNING_DEMO: "演示运行",
  RUNNING_READ_ONLY: "仅本机观察",
  RUNNING_DRAFT: "消息已读通",
  RUNNING_SEND: "自动接待中",
  BLOCKED: "已阻断",
  ERROR: "运行异常",
};

/**
 * Whether the account holds a verified login now: verified, and still logged in (an account
 * marked logged out or expired from the console keeps its old verification). The snapshots spell
 * the login status in either letter case.
 */
export function hasVerifiedLogin(account: Pick<PlatformAccountView, "verification_state" | "login_status">): boolean {
  return account.verification_state === "VERIFIED" && String(account.login_status ?? "").toUpperCase() === "LOGGED_IN";
}

/** The label of a runtime state; an unknown state shows as it came. */
export function runtimeStateLabel(state: string): string {
  return runtimeStateLabels[state] ?? state;
}

/** A store counts as running while it is starting or in any running state. */
export function isStoreRunning(store: Pick<StoreSummary, "runtime_state">): boolean {
  return store.runtime_state === "STARTING" || store.runtime_state.startsWith("RUNNING_");
}

/**
 * Whether the store's start/stop switch is on: it is running, or the seller
 * started it and it stands blocked meanwhile (a lapsed login keeps the
 * switch on, so that the store serves again by itself once the login is
 * back). Such a store is offered the stop, which the seller must always
 * have; `status` is "running" exactly while the switch is on.
 */
export function isStoreSwitchedOn(
  store: Pick<StoreSummary, "runtime_state"> & Partial<Pick<StoreSummary, "status">>,
): boolean {
  return isStoreRunning(store) || store.status === "running";
}

/**
 * Whether the store reads switched off: not switched on, and its connection
 * status is "已停止" (stopped with a login that holds), so what it waits for
 * is the start, not a login. The top bar and the overview's banner count
 * stores by this, so they say what the rows say. A store without its id can
 * be matched to no account and reads as not switched off.
 */
export function readsSwitchedOff(
  store: Pick<StoreSummary, "runtime_state"> & Partial<Pick<StoreSummary, "id" | "platform" | "health_message" | "status">>,
  accounts: readonly StatusAccount[],
): boolean {
  if (isStoreSwitchedOn(store)) return false;
  return rowStatusLabel(store, accounts) === "已停止";
}

/**
 * The label the store's own row shows (its connection status), for the
 * summaries that must say what the rows say; undefined for a store without
 * its id, which can be matched to no account.
 */
export function rowStatusLabel(
  store: Pick<StoreSummary, "runtime_state"> & Partial<Pick<StoreSummary, "id" | "platform" | "health_message">>,
  accounts: readonly StatusAccount[],
): string | undefined {
  if (store.id === undefined) return undefined;
  return storeConnectionStatus(
    { id: store.id, platform: store.platform ?? "", runtime_state: store.runtime_state, health_message: store.health_message ?? "" },
    accounts,
  ).label;
}

/** The store's account: the first account that belongs to the store, or undefined. */
export function storeAccount<A extends Pick<PlatformAccountView, "store_id">>(
  storeId: string,
  accounts: readonly A[],
): A | undefined {
  return accounts.find((account) => account.store_id === storeId);
}

/**
 * The account the connection status is read from: among the store's accounts
 * the one on the store's own platform, else the first.
 */
export function statusAccount<A extends Pick<PlatformAccountView, "store_id" | "platform">>(
  store: Pick<StoreSummary, "id" | "platform">,
  accounts: readonly A[],
): A | undefined {
  const own = accounts.filter((account) => account.store_id === store.id);
  return own.find((account) => account.platform === store.platform) ?? own[0];
}

const qianniuPlatformWords = ["千牛", "淘宝", "天猫"];
/** The status of an Alibaba store whose Qianniu desktop workbench is not up. */
export const kOpenQianniuLabel = "需要打开千牛";
// Either text means the Qianniu desktop workbench is up, so what is missing
// is the message channel rather than the seller opening Qianniu.
const qianniuWorkbenchDetected = /已检测到.*千牛.*工作台/;
const qianniuWorkbenchRunning = "千牛桌面工作台正在运行";
// Xianyu's official workbench is connected and simply has no conversation open.
const xianyuWaitingForConversation = /官方消息工作台已接通[，,]\s*后台等待当前会话/;

// The back end's health text of a sending store whose latest replies were
// clicked but never confirmed: its sends are not being verified now.
const unconfirmedSendsLabel = "平台回执未确认";

/** Whether the store's health text says its latest replies went out without a receipt. */
export function repliesUnconfirmed(store: Partial<Pick<StoreSummary, "health_message">>): boolean {
  return (store.health_message ?? "").startsWith(unconfirmedSendsLabel);
}

function sendingStatus(store: StatusStore): StoreConnectionStatus {
  return repliesUnconfirmed(store) ? { label: unconfirmedSendsLabel, tone: "amber" } : { label: "正常运行", tone: "green" };
}

function firstNonEmpty(...texts: ReadonlyArray<string | null | undefined>): string | undefined {
  return texts.find((text): text is string => typeof text === "string" && text.length > 0);
}

/** True when the platform is one of Alibaba's (千牛, 淘宝, 天猫); an absent platform is not. */
export function isQianniuPlatform(platform: string | undefined): boolean {
  const lowered = platformDisplayName(platform ?? "").toLowerCase();
  return qianniuPlatformWords.some((word) => lowered.includes(word.toLowerCase()));
}

function statusWithAccount(store: StatusStore, account: StatusAccount): StoreConnectionStatus {
  const detail =
    firstNonEmpty(account.health_message, store.health_message, account.start_block_reason) ?? "等待核对店铺连接";
  if (isQianniuPlatform(account.platform) && account.adapter_state !== "SEND_READY") {
    const workbenchUp = qianniuWorkbenchDetected.test(detail) || detail.includes(qianniuWorkbenchRunning);
    return { label: workbenchUp ? "消息未接通" : kOpenQianniuLabel, tone: "amber" };
  }
  if (account.adapter_state === "BLOCKED_PERMISSION") return { label: "异常", tone: "red" };
  if (account.verification_state === "FAILED" || account.adapter_state === "ERROR") {
    return { label: "异常", tone: "red" };
  }
  if (
    // An account stored without its platform reads as on none, as for Qianniu above.
    platformDisplayName(account.platform ?? "").includes("闲鱼") &&
    account.verification_state === "VERIFIED" &&
    account.adapter_state === "READ_ONLY_READY" &&
    xianyuWaitingForConversation.test(detail)
  ) {
    return { label: "已接通，等待咨询", tone: "blue" };
  }
  switch (store.runtime_state) {
    case "RUNNING_SEND":
      return sendingStatus(store);
    case "RUNNING_DRAFT":
      return { label: "发送待核验", tone: "amber" };
    case "RUNNING_READ_ONLY":
      return { label: "消息未接通", tone: "amber" };
  }
  if (store.runtime_state === "STARTING" || account.verification_state === "VERIFYING") {
    return { label: "正在连接", tone: "blue" };
  }
  if (store.runtime_state === "BLOCKED" || store.runtime_state === "ERROR") return { label: "异常", tone: "red" };
  // A store the seller switched off keeps its verified login: it waits for
  // the start, and a new login would change nothing.
  if (store.runtime_state === "STOPPED" && hasVerifiedLogin(account)) {
    return { label: "已停止", tone: "amber" };
  }
  return { label: "需要登录", tone: "amber" };
}

function statusWithoutAccount(store: StatusStore): StoreConnectionStatus {
  switch (store.runtime_state) {
    case "RUNNING_SEND":
      return sendingStatus(store);
    case "RUNNING_DRAFT":
      return { label: "消息已接通，发送待核验", tone: "amber" };
    case "STARTING":
      return { label: "正在连接", tone: "blue" };
    case "BLOCKED":
    case "ERROR":
      return { label: "异常", tone: "red" };
    default:
      return { label: "需要登录", tone: "amber" };
  }
}

/**
 * The connection status of one store. `accounts` may hold every account of
 * the operations snapshot; only the store's own are considered.
 */
export function storeConnectionStatus(store: StatusStore, accounts: readonly StatusAccount[]): StoreConnectionStatus {
  const account = statusAccount(store, accounts);
  return account ? statusWithAccount(store, account) : statusWithoutAccount(store);
}
