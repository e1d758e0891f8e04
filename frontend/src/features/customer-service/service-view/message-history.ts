// What the message pane holds of the open conversation: the snapshot carries
// only each conversation's newest messages, so the pane keeps every message
// it has been given while the conversation stays open (snapshot after
// snapshot, plus the older pages the seller scrolled up for), drops those a
// later snapshot shows were deleted and those the poll names as deleted,
// takes the new version of those the poll names as changed in place
// (lib/message-removals.ts), reads again what it holds beyond the snapshot
// when the poll cannot tell what went or changed, reads what came between
// the newest it held and a snapshot whose messages are all new (more
// arrived between two polls than the snapshot carries) or from a buyer's
// message the poll names as arrived with a time among the held ones (stored
// late, so never among the snapshot's newest), and knows whether
// still older ones can be asked for. Pure functions; the pane's hook keeps the
// state.
import type { ConversationMessage } from "../../../lib/snapshot/app-snapshot";
import type { OlderMessagesPage } from "../../../lib/shell-actions";
import { arrivedSince, kNoRemovals, removedSince, updatedSince, type MessageRemovals } from "../../../lib/message-removals";

/** The seller sees this at the top of the pane when a page of older messages could not be read. */
export const kOlderMessagesFailedText = "较早的消息加载失败，请重试";

export interface MessageHistory {
  conversationId: string;
  /** Every message held for the conversation, oldest first (hidden ones too: they still mark the cursor). */
  messages: readonly ConversationMessage[];
  /** The snapshot list last merged, so that one list is merged once. */
  snapshotMessages: readonly ConversationMessage[];
  /** The number of the last removal entry applied. */
  removalsThrough: number;
  /** The back end said there is nothing older (or a page added nothing). */
  exhausted: boolean;
  /** The last older-page request failed; only the seller's retry asks again. */
  failed: boolean;
  /**
   * The poll replaced the snapshot without telling what went or changed: the
   * held messages older than the snapshot's are to be read again
   * (`heldRangeRequest`); until then they show as they were.
   */
  stale: boolean;
  /**
   * The created_at of the newest message held before a snapshot whose
   * messages were all new, or of the earliest buyer's message that arrived
   * among the held ones: the ones stored between it and the snapshot's
   * oldest may not have reached the pane, and are read
   * (`heldRangeRequest`); null when nothing is missing.
   */
  gapThrough: string | null;
}

/** The request that reads again what the pane holds beyond the snapshot. */
export interface HeldRangeRequest {
  /** The oldest message the snapshot carries of the conversation: the range ends before it. */
  beforeMessageId: string;
  /** The oldest held message's time: the range starts there. */
  throughCreatedAt: string;
  /** The removal log's entry the history stood at when asked. */
  removalsThrough: number;
  /** Only what came between the newest held and the snapshot (`gapThrough`); the older held ones stay. */
  gap: boolean;
}

/** Time order of two created_at texts: by instant when both read as times, else as texts. */
function compareCreatedAt(left: string, right: string): number {
  const a = Date.parse(left);
  const b = Date.parse(right);
  if (Number.isFinite(a) && Number.isFinite(b)) return a - b;
  return left < right ? -1 : left > right ? 1 : 0;
}

/**
 * `held` with `incoming` merged in: a message already held is replaced by
 * its newer version in place, a new one joins before the held ones (an older
 * page) or after them (a snapshot), and the whole is ordered by created_at.
 * The sort is stable, so equal times keep that sequence: the order received.
 */
export function mergeMessages(
  held: readonly ConversationMessage[],
  incoming: readonly ConversationMessage[],
  place: "before" | "after",
): readonly ConversationMessage[] {
  const latest = new Map<string, ConversationMessage>();
  for (const message of incoming) latest.set(message.id, message);
  const heldIds = new Set(held.map((message) => message.id));
  const updated = held.map((message) => latest.get(message.id) ?? message);
  const added: ConversationMessage[] = [];
  for (const message of incoming) {
    if (heldIds.has(message.id)) continue;
    heldIds.add(message.id);
    added.push(latest.get(message.id) ?? message);
  }
  if (added.length === 0 && updated.every((message, index) => message === held[index])) return held;
  const sequence = place === "before" ? [...added, ...updated] : [...updated, ...added];
  return sequence.sort((left, right) => compareCreatedAt(left.created_at, right.created_at));
}

function ofConversation(messages: readonly ConversationMessage[], conversationId: string): ConversationMessage[] {
  return messages.filter((message) => message.conversation_id === conversationId);
}

/** A freshly opened conversation: what the snapshot carries of it. */
export function openHistory(
  conversationId: string,
  snapshotMessages: readonly ConversationMessage[],
  removals: MessageRemovals = kNoRemovals,
): MessageHistory {
  return {
    conversationId,
    messages: mergeMessages([], ofConversation(snapshotMessages, conversationId), "after"),
    snapshotMessages,
    removalsThrough: removals.through,
    exhausted: false,
    failed: false,
    stale: false,
    gapThrough: null,
  };
}

/**
 * When none of the snapshot's messages was held, the created_at of the
 * newest held one before them: whatever was stored after it and before the
 * snapshot's oldest is not known here. Null when the snapshot carries one
 * that was held (the two meet) or when there is nothing to join.
 */
function gapBefore(held: readonly ConversationMessage[], carried: readonly ConversationMessage[]): string | null {
  if (held.length === 0 || carried.length === 0) return null;
  const heldIds = new Set(held.map((message) => message.id));
  if (carried.some((message) => heldIds.has(message.id))) return null;
  const oldest = carried[0].created_at;
  let newest: string | null = null;
  for (const message of held) {
    if (compareCreatedAt(message.created_at, oldest) <= 0) newest = message.created_at;
  }
  return newest;
}

/**
 * The earliest created_at of the buyers' messages that arrived in the
 * conversation and are not held: stored with a time older than the
 * snapshot's newest messages (a commit that waited for the write lock, a
 * clock set back), the snapshot never carries them. One older than every
 * held message is left to the older pages unless the paging ended. Null
 * when there is none.
 */
function arrivedBetween(
  held: readonly ConversationMessage[],
  arrived: readonly ConversationMessage[],
  conversationId: string,
  exhausted: boolean,
): string | null {
  if (held.length === 0) return null;
  const heldIds = new Set(held.map((message) => message.id));
  let earliest: string | null = null;
  for (const message of arrived) {
    if (message.conversation_id !== conversationId || heldIds.has(message.id)) continue;
    if (!exhausted && compareCreatedAt(message.created_at, held[0].created_at) < 0) continue;
    if (earliest === null || compareCreatedAt(message.created_at, earliest) < 0) earliest = message.created_at;
  }
  return earliest;
}

/** The earlier of two created_at texts, either may be null. */
function earlierOf(left: string | null, right: string | null): string | null {
  if (left === null) return right;
  if (right === null) return left;
  return compareCreatedAt(right, left) < 0 ? right : left;
}

/**
 * The held messages without those the snapshot shows are gone. The snapshot
 * carries the conversation's newest messages without a gap, so a held one
 * later than the oldest of them and not among them was deleted (a reply row
 * taken back when the page never sent it, a purge). Older held ones lie
 * outside what the snapshot carries and stay.
 */
function withoutGone(held: readonly ConversationMessage[], carried: readonly ConversationMessage[]): readonly ConversationMessage[] {
  if (carried.length === 0) return held;
  const carriedIds = new Set(carried.map((message) => message.id));
  const oldest = carried.reduce((first, message) => (compareCreatedAt(message.created_at, first) < 0 ? message.created_at : first), carried[0].created_at);
  const kept = held.filter((message) => carriedIds.has(message.id) || compareCreatedAt(message.created_at, oldest) <= 0);
  return kept.length === held.length ? held : kept;
}

/**
 * The held messages with the new versions of those changed in place; one
 * that moved to another conversation leaves this one. Those not held stay
 * out: a page or the snapshot brings them.
 */
function withUpdates(
  held: readonly ConversationMessage[],
  updated: ReadonlyMap<string, ConversationMessage>,
  conversationId: string,
): readonly ConversationMessage[] {
  if (updated.size === 0 || !held.some((message) => updated.has(message.id))) return held;
  const out: ConversationMessage[] = [];
  for (const message of held) {
    const next = updated.get(message.id) ?? message;
    if (next.conversation_id === conversationId) out.push(next);
  }
  return out.sort((left, right) => compareCreatedAt(left.created_at, right.created_at));
}

/**
 * A later snapshot of the same conversation: the messages the poll named as
 * deleted since the last one applied are dropped, those it named as changed
 * take their new version, new messages join, the snapshot's replace theirs,
 * and those it shows are gone are dropped. When the poll could not tell
 * what went or changed, what the snapshot carries is taken and the older
 * held ones are marked to be read again; with none held, or none carried,
 * the history starts afresh from the snapshot.
 */
export function withSnapshot(
  history: MessageHistory,
  snapshotMessages: readonly ConversationMessage[],
  removals: MessageRemovals = kNoRemovals,
): MessageHistory {
  if (snapshotMessages === history.snapshotMessages && removals.through === history.removalsThrough) return history;
  const gone = removedSince(removals, history.removalsThrough);
  const carried = ofConversation(snapshotMessages, history.conversationId);
  if (gone === null) {
    const merged = withoutGone(mergeMessages(history.messages, carried, "after"), carried);
    const carriedIds = new Set(carried.map((message) => message.id));
    if (carried.length === 0 || merged.every((message) => carriedIds.has(message.id))) {
      return { ...openHistory(history.conversationId, snapshotMessages, removals), failed: history.failed };
    }
    return { ...history, messages: merged, snapshotMessages, removalsThrough: removals.through, stale: true };
  }
  const kept = gone.size === 0 ? history.messages : history.messages.filter((message) => !gone.has(message.id));
  const changed = withUpdates(kept, updatedSince(removals, history.removalsThrough), history.conversationId);
  const messages = withoutGone(mergeMessages(changed, carried, "after"), carried);
  const arrived = arrivedBetween(messages, arrivedSince(removals, history.removalsThrough), history.conversationId, history.exhausted);
  return {
    ...history,
    messages,
    snapshotMessages,
    removalsThrough: removals.through,
    // A gap already waiting starts earlier, and its read reaches the new snapshot too.
    gapThrough: earlierOf(history.gapThrough ?? gapBefore(changed, carried), arrived),
  };
}

/**
 * What to ask to read the held range again (a stale history), else what to
 * ask for the messages between the newest held and the snapshot (a gap),
 * else null.
 */
export function heldRangeRequest(history: MessageHistory): HeldRangeRequest | null {
  if ((!history.stale && history.gapThrough === null) || history.messages.length === 0) return null;
  const carried = ofConversation(history.snapshotMessages, history.conversationId);
  if (carried.length === 0) return null;
  const gap = !history.stale;
  return {
    beforeMessageId: carried[0].id,
    throughCreatedAt: gap ? (history.gapThrough as string) : history.messages[0].created_at,
    removalsThrough: history.removalsThrough,
    gap,
  };
}

/**
 * The held range read again: it replaces every held message before the
 * snapshot's oldest (a gap's read, only those from its time on). When the
 * poll named removals or changes since it was asked, or the snapshot moved
 * past its cursor, it may show an older state than the pane holds, and the
 * history stays stale to ask again; a gap whose snapshot moved on asks again
 * up to the new one.
 */
export function withHeldRange(history: MessageHistory, asked: HeldRangeRequest, page: OlderMessagesPage): MessageHistory {
  if (history.removalsThrough !== asked.removalsThrough) return history;
  if (asked.gap ? history.stale || history.gapThrough === null : !history.stale) return history;
  const cursor = history.messages.findIndex((message) => message.id === asked.beforeMessageId);
  if (cursor < 0) return history;
  const read = ofConversation(page.messages, history.conversationId);
  const readIds = new Set(read.map((message) => message.id));
  const older = asked.gap
    ? history.messages
        .slice(0, cursor)
        .filter((message) => !readIds.has(message.id) && compareCreatedAt(message.created_at, asked.throughCreatedAt) < 0)
    : [];
  const messages = mergeMessages([...older, ...history.messages.slice(cursor)], read, "before");
  if (asked.gap) {
    const carried = ofConversation(history.snapshotMessages, history.conversationId);
    const met = carried.length > 0 && carried[0].id === asked.beforeMessageId;
    return { ...history, messages, failed: false, gapThrough: met ? null : history.gapThrough };
  }
  return { ...history, messages, exhausted: !page.has_more, failed: false, stale: false, gapThrough: null };
}

/**
 * A page of older messages put in front. A page that adds nothing ends the
 * paging as "has_more": false does, so a cursor that does not move cannot
 * make the pane ask for ever.
 */
export function withOlderPage(history: MessageHistory, page: OlderMessagesPage): MessageHistory {
  const held = history.messages.length;
  const messages = mergeMessages(history.messages, ofConversation(page.messages, history.conversationId), "before");
  return { ...history, messages, exhausted: !page.has_more || messages.length === held, failed: false };
}

/** The history after a failed request: it waits for the seller's retry. */
export function withFailedPage(history: MessageHistory): MessageHistory {
  return { ...history, failed: true };
}

/** The message an older page is asked before: the oldest held, or null when nothing is to be asked. */
export function olderPageCursor(history: MessageHistory): string | null {
  if (history.exhausted || history.messages.length === 0) return null;
  return history.messages[0].id;
}
