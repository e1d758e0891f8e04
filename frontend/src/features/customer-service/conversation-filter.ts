// The conversation list of the AI customer-service view: which conversations
// it lists for the current search, store filter and human-review filter,
// which one is shown, the per-store unread counts for the store chips, and
// the list's short texts. The snapshot's order (newest activity first) is
// kept throughout. Pure functions.

import type { ConversationSummary, StoreSummary } from "../../lib/snapshot/app-snapshot";

/** The store filter: "ALL" or one store id. */
export type StoreFilter = "ALL" | (string & {});

/** The filter (and the store chip, and the test dialog's scope) that stands for every store. */
export const kAllStores = "ALL";

export interface ConversationListFilter {
  /** The search text as typed; trimmed and lower-cased before matching. */
  search: string;
  storeFilter: StoreFilter;
  /** When on, only conversations awaiting human review are listed. */
  reviewOnly: boolean;
}

type ListConversation = Pick<
  ConversationSummary,
  "id" | "store_id" | "customer_name" | "customer_ref" | "preview" | "product_title" | "unread" | "review_pending"
>;

/**
 * A conversation made by the simulated incoming message. Only the test
 * conversation dialog shows these; the list and the store chips skip them.
 */
export function isLocalTestConversation(conversation: Pick<ConversationSummary, "customer_ref">): boolean {
  return conversation.customer_ref.startsWith("LOCAL-");
}

/**
 * Whether the conversation matches the search. The three texts are joined
 * without a separator, so a search may run across the joint of two of them.
 */
export function matchesSearch(
  conversation: Pick<ConversationSummary, "customer_name" | "preview" | "product_title">,
  search: string,
): boolean {
  const needle = search.trim().toLowerCase();
  if (needle === "") return true;
  const haystack = `${conversation.customer_name}${conversation.preview}${conversation.product_title}`.toLowerCase();
  return haystack.includes(needle);
}

/** The conversations the list shows, in snapshot order. */
export function listedConversations<C extends ListConversation>(
  stores: ReadonlyArray<Pick<StoreSummary, "id">>,
  conversations: readonly C[],
  filter: ConversationListFilter,
): C[] {
  const storeIds = new Set(stores.map((store) => store.id));
  return conversations.filter(
    (conversation) =>
      !isLocalTestConversation(conversation) &&
      (!filter.reviewOnly || conversation.review_pending) &&
      storeIds.has(conversation.store_id) &&
      (filter.storeFilter === kAllStores || conversation.store_id === filter.storeFilter) &&
      matchesSearch(conversation, filter.search),
  );
}

/** Whether anything narrows the list: a search text, a chosen store or the human-review filter. */
export function isListFiltered(filter: ConversationListFilter): boolean {
  return filter.search.trim() !== "" || filter.storeFilter !== kAllStores || filter.reviewOnly;
}

/**
 * Why the list is empty: a filter hides every conversation, or there is no
 * buyer conversation yet (test conversations are never listed).
 */
export function emptyListState(filtered: boolean): { title: string; text: string } {
  return filtered
    ? { title: "没有匹配会话", text: "调整搜索或状态筛选。" }
    : { title: "还没有客户会话", text: "客户发来消息后会列在这里。" };
}

/** The listed conversation whose id is selected, else the first listed, else undefined. */
export function shownConversation<C extends Pick<ConversationSummary, "id">>(
  listed: readonly C[],
  selectedId: string | null,
): C | undefined {
  return listed.find((conversation) => conversation.id === selectedId) ?? listed[0];
}

/**
 * The conversation to select after the store filter changes: the newest
 * conversation of that store (of any store in the snapshot for "ALL") that
 * matches the search. Local test conversations and conversations outside the
 * human-review filter may be chosen. Undefined leaves the selection alone.
 */
export function conversationForStoreFilter<C extends ListConversation>(
  stores: ReadonlyArray<Pick<StoreSummary, "id">>,
  conversations: readonly C[],
  storeFilter: StoreFilter,
  search: string,
): C | undefined {
  const storeIds = new Set(stores.map((store) => store.id));
  return conversations.find(
    (conversation) =>
      (storeFilter === kAllStores ? storeIds.has(conversation.store_id) : conversation.store_id === storeFilter) &&
      matchesSearch(conversation, search),
  );
}

/**
 * Unread messages per store id for the store chips: every store starts at 0;
 * local test conversations and conversations of unknown stores add nothing.
 */
export function unreadByStore(
  stores: ReadonlyArray<Pick<StoreSummary, "id">>,
  conversations: ReadonlyArray<Pick<ConversationSummary, "store_id" | "customer_ref" | "unread">>,
): Map<string, number> {
  const counts = new Map<string, number>(stores.map((store) => [store.id, 0]));
  for (const conversation of conversations) {
    const current = counts.get(conversation.store_id);
    if (current === undefined || isLocalTestConversation(conversation)) continue;
    counts.set(conversation.store_id, current + conversation.unread);
  }
  return counts;
}

/** "{n} 个会话", followed by "，{m} 条未读" when the listed conversations hold unread messages. */
export function listCountText(listed: ReadonlyArray<Pick<ConversationSummary, "unread">>): string {
  const unread = listed.reduce((sum, conversation) => sum + conversation.unread, 0);
  return unread > 0 ? `${listed.length} 个会话，${unread} 条未读` : `${listed.length} 个会话`;
}

/** The human-review toggle's text: the count to review while off, the way back while on. */
export function reviewToggleText(reviewOnly: boolean, humanConversations: number): string {
  return reviewOnly ? "显示全部会话" : `待人工 ${humanConversations}`;
}

/** A list item's marker: its text and tooltip, or undefined for none. */
export interface ConversationMarker {
  text: string;
  title: string;
}

export function conversationMarker(
  conversation: Pick<ConversationSummary, "review_pending" | "unread">,
): ConversationMarker | undefined {
  if (conversation.review_pending) {
    const text = conversation.unread > 0 ? `待人工 · ${conversation.unread}` : "待人工";
    return { text, title: "待人工处理" };
  }
  if (conversation.unread !== 0) return { text: String(conversation.unread), title: "未读消息" };
  return undefined;
}
