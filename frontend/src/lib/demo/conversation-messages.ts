// The demo's messages as the program hands them out: a snapshot carries only
// each conversation's newest few, and `load_older_messages` pages back
// through one conversation from its full stored list.
import { refusal, type DemoRecord } from "./storage";

/** How many of each conversation's newest messages a snapshot carries. */
export const kSnapshotMessagesPerConversation = 2;
/** The most messages one older page holds. */
export const kOlderMessagesPage = 50;

/** The snapshot's message list: each conversation's newest few, in the stored (oldest first) order. */
export function snapshotMessages(messages: readonly DemoRecord[]): DemoRecord[] {
  const left = new Map<unknown, number>();
  const kept: DemoRecord[] = [];
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index];
    const count = left.get(message.conversation_id) ?? 0;
    if (count >= kSnapshotMessagesPerConversation) continue;
    left.set(message.conversation_id, count + 1);
    kept.push(message);
  }
  return kept.reverse();
}

function createdAt(message: DemoRecord): number {
  const at = Date.parse(String(message.created_at ?? ""));
  return Number.isFinite(at) ? at : 0;
}

/**
 * The answer of `load_older_messages`: up to a page of the conversation's
 * messages before `beforeMessageId` (by created_at, then the order stored),
 * oldest first, and whether older ones remain.
 */
export function olderMessages(state: DemoRecord, conversationId: string, beforeMessageId: string): DemoRecord {
  if (!(state.conversations as DemoRecord[]).some((conversation) => conversation.id === conversationId)) {
    throw refusal(`会话 ${conversationId} 不存在`);
  }
  const ordered = (state.messages as DemoRecord[])
    .filter((message) => message.conversation_id === conversationId)
    .sort((left, right) => createdAt(left) - createdAt(right));
  const before = ordered.findIndex((message) => message.id === beforeMessageId);
  if (before < 0) throw refusal(`消息 ${beforeMessageId} 不在会话 ${conversationId} 中`);
  const start = Math.max(0, before - kOlderMessagesPage);
  return { messages: ordered.slice(start, before), has_more: start > 0 };
}
