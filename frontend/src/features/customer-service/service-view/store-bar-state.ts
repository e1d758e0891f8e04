// The store bar's rules, kept apart from its markup: what a chip click does,
// which store the bar describes, and the texts and enabled states of its
// buttons. Pure functions.
import type { ConversationSummary, PlatformAccountView, StoreSummary } from "../../../lib/snapshot/app-snapshot";
import { platformDisplayName } from "../../../components/platform-mark";
import { kAllStores, type StoreFilter } from "../conversation-filter";
import { hasVerifiedLogin, isStoreSwitchedOn, runtimeStateLabel, type StoreConnectionStatus } from "../store-status";
import { replyModeHint } from "./reply-modes";

export interface ChipClickOutcome {
  /** The store (or "ALL") to select, or null when the click only folds the bar. */
  select: StoreFilter | null;
  collapsed: boolean;
}

/**
 * A chip click. The chip of the store already filtered folds or unfolds the
 * bar; any other store's chip selects it and unfolds the bar so that its
 * settings are in view; "全部店铺" selects all and leaves the bar as it is.
 */
export function chipClick(storeFilter: StoreFilter, collapsed: boolean, chip: StoreFilter): ChipClickOutcome {
  if (chip === kAllStores) return { select: kAllStores, collapsed };
  if (chip === storeFilter) return { select: null, collapsed: !collapsed };
  return { select: chip, collapsed: false };
}

/**
 * The store the bar describes: the filtered store, else the store of the
 * shown conversation, else the first store. A filter whose store has gone
 * (removed elsewhere, seen in a poll) falls through to the next choice.
 */
export function shownStore<S extends Pick<StoreSummary, "id">>(
  stores: readonly S[],
  storeFilter: StoreFilter,
  activeStoreId: string | null,
): S | undefined {
  const byId = (id: string | null) => (id === null ? undefined : stores.find((store) => store.id === id));
  return (storeFilter !== kAllStores ? byId(storeFilter) : undefined) ?? byId(activeStoreId) ?? stores[0];
}

/** The text after a store's status on its chip, when it has an account and the status does not say it already. */
export function chipAccountText(
  account: Pick<PlatformAccountView, "verification_state" | "login_status"> | undefined,
  statusLabel = "",
): string {
  if (!account) return "";
  const text = hasVerifiedLogin(account) ? "登录已核验" : "需要登录";
  return statusLabel.includes(text) ? "" : ` · ${text}`;
}

/** The one line of the folded bar. */
export function collapsedLine(store: Pick<StoreSummary, "name" | "mode">, status: StoreConnectionStatus): string {
  return `${store.name} · ${status.label} · ${replyModeHint(store.mode)}`;
}

/** The store's name in the bar; without a filter it names the shown conversation's store. */
export function identityName(store: Pick<StoreSummary, "name">, storeFilter: StoreFilter): string {
  return storeFilter === kAllStores ? `当前会话的店铺 · ${store.name}` : store.name;
}

/** Platform and runtime state, then the health message when there is one. */
export function identityLine(store: Pick<StoreSummary, "platform" | "runtime_state" | "health_message">): string {
  const line = `${platformDisplayName(store.platform)} · ${runtimeStateLabel(store.runtime_state)}`;
  return store.health_message ? `${line} · ${store.health_message}` : line;
}

/**
 * The text the background cycle stops a store with while no text model
 * serves customers, as the cycle writes it.
 */
export const kTextModelMissingMessage =
  "请先在「AI 服务」页的文字模型中接入客户自己的 DeepSeek 或其他官方大模型 API Key 并通过真实连接测试，再启动 AI 自动接待";

/** The same stop as an earlier version wrote it, still on a store it stopped. */
const kEarlierTextModelMissingMessage =
  "请先在系统设置中接入客户自己的 DeepSeek 或其他官方大模型 API Key，再启动 AI 自动接待";

/**
 * Whether the store was stopped for want of a text model. Keys and their
 * connection tests live on the AI service page, not in the settings, so the
 * bar offers the way there beside that text.
 */
export function needsTextModel(store: Partial<Pick<StoreSummary, "health_message">>): boolean {
  return (
    store.health_message === kTextModelMissingMessage || store.health_message === kEarlierTextModelMissingMessage
  );
}

export interface BarButton {
  text: string;
  tooltip: string;
  disabled: boolean;
  primary: boolean;
}

/** The start/stop button: stopping is always allowed, starting only when the store may start. */
export function toggleButton(
  store: Pick<StoreSummary, "runtime_state" | "can_start" | "start_block_reason"> & Partial<Pick<StoreSummary, "status">>,
): BarButton {
  if (isStoreSwitchedOn(store)) {
    return { text: "停止自动接待", tooltip: "停止本店自动接待", disabled: false, primary: false };
  }
  if (store.can_start) {
    return { text: "开启自动接待", tooltip: "开启本店自动接待", disabled: false, primary: true };
  }
  return { text: "开启自动接待", tooltip: store.start_block_reason || "启动条件未满足", disabled: true, primary: true };
}

/**
 * The login button. Only one login window is opened at a time, so every
 * store's button waits while any opening is under way.
 */
export function loginButton(
  account: Pick<PlatformAccountView, "id" | "verification_state"> | undefined,
  openingAccountId: string | null,
): BarButton {
  const verified = account?.verification_state === "VERIFIED";
  const opening = openingAccountId !== null;
  let text = verified ? "显示官方后台" : "登录店铺";
  if (opening && account && openingAccountId === account.id) text = "正在打开";
  return {
    text,
    tooltip: verified ? "打开这家店的官方后台" : "打开官方登录窗口完成登录",
    disabled: !account || opening,
    primary: false,
  };
}

/** The platform pages the more-actions dialog opens, in its order. */
export interface PlatformSurfaceEntry {
  surface: "CUSTOMER_TOOLS" | "CHAT_RECORDS" | "IM_SETTINGS";
  label: string;
  name: string;
}

export const platformSurfaces: readonly PlatformSurfaceEntry[] = [
  { surface: "CUSTOMER_TOOLS", label: "打开平台客服工具入口", name: "平台客服工具入口" },
  { surface: "CHAT_RECORDS", label: "打开平台聊天记录入口", name: "平台聊天记录入口" },
  { surface: "IM_SETTINGS", label: "打开平台即时通讯设置", name: "平台即时通讯设置" },
];

/** The info notice after a platform page was asked for. */
export function surfaceNotice(name: string, result: { opened?: unknown; message?: unknown } | null | undefined): string {
  const message = typeof result?.message === "string" ? result.message : "";
  if (message) return `${name}：${message}`;
  return `${name}：${result?.opened === true ? "已打开官方页面" : "没有打开官方页面"}`;
}

/** The store of a conversation, when the snapshot still holds it. */
export function conversationStore<S extends Pick<StoreSummary, "id">>(
  stores: readonly S[],
  conversation: Pick<ConversationSummary, "store_id"> | undefined,
): S | undefined {
  return conversation ? stores.find((store) => store.id === conversation.store_id) : undefined;
}
