// The open conversation's messages as a view holds them: what every snapshot
// carried of it since it was opened, plus the older pages asked for through
// `loadOlder`, without those `removals` names as deleted since and with the
// new versions of those it names as changed. After a snapshot that could not
// tell, what is held beyond it is read again through `loadOlder` at once, and
// after one whose messages are all new, what came between them and the held.
// Switching to another conversation starts afresh. One page request runs at
// a time; an answer for a conversation no longer open is dropped. Runs on
// the page's single script thread.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ConversationMessage } from "../../../lib/snapshot/app-snapshot";
import type { OlderMessagesPage } from "../../../lib/shell-actions";
import { kNoRemovals, type MessageRemovals } from "../../../lib/message-removals";
import {
  heldRangeRequest,
  olderPageCursor,
  openHistory,
  withFailedPage,
  withHeldRange,
  withOlderPage,
  withSnapshot,
  type MessageHistory,
} from "./message-history";

/** A page before the message; with `throughCreatedAt`, every message before it back to that time. */
export type LoadOlderMessages = (
  conversationId: string,
  beforeMessageId: string,
  throughCreatedAt?: string,
) => Promise<OlderMessagesPage>;

export interface HeldMessages {
  /** Every message held for the conversation, oldest first. */
  messages: readonly ConversationMessage[];
  /** A page for this conversation is on its way. */
  loading: boolean;
  /** The last page request failed and waits for `retry`. */
  failed: boolean;
  /** Asks for the page before the oldest held message, unless one is on its way, the paging ended or it failed. */
  requestOlder(): void;
  /** Asks again after a failure. */
  retry(): void;
}

export function useMessageHistory(
  conversationId: string,
  snapshotMessages: readonly ConversationMessage[],
  loadOlder?: LoadOlderMessages,
  removals: MessageRemovals = kNoRemovals,
): HeldMessages {
  const [stored, setStored] = useState<MessageHistory>(() => openHistory(conversationId, snapshotMessages, removals));
  // Adjusted while rendering, so a switched conversation never shows the
  // previous one's messages for a frame.
  const history =
    stored.conversationId === conversationId
      ? withSnapshot(stored, snapshotMessages, removals)
      : openHistory(conversationId, snapshotMessages, removals);
  if (history !== stored) setStored(history);

  const [loadingFor, setLoadingFor] = useState<string | null>(null);
  const latest = useRef({ history, loadOlder });
  latest.current = { history, loadOlder };
  const inFlight = useRef(false);
  // The history held when the last page was answered. Until the render that
  // puts the page in, `latest` still holds it (a snapshot may have replaced
  // the one the page was asked from), and a scroll to the top meanwhile
  // would ask for the same page again: its answer adds nothing, which ends
  // the paging short of the first message.
  const answeredFrom = useRef<MessageHistory | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const ask = useCallback((afterFailure: boolean) => {
    const { history: current, loadOlder: load } = latest.current;
    if (!load || inFlight.current || (current.failed && !afterFailure)) return;
    // A stale history reads again what it holds before it pages further.
    const range = heldRangeRequest(current);
    if (range === null && current === answeredFrom.current) return;
    const before = range ? range.beforeMessageId : olderPageCursor(current);
    if (before === null) return;
    const forId = current.conversationId;
    const settle = (next: (held: MessageHistory) => MessageHistory) => {
      inFlight.current = false;
      if (!mounted.current) return;
      setLoadingFor(null);
      setStored((held) => (held.conversationId === forId ? next(held) : held));
    };
    inFlight.current = true;
    setLoadingFor(forId);
    let request: Promise<OlderMessagesPage>;
    try {
      request = range ? load(forId, before, range.throughCreatedAt) : load(forId, before);
    } catch (error) {
      request = Promise.reject(error);
    }
    request.then(
      (page) => {
        if (range) return settle((held) => withHeldRange(held, range, page));
        if (latest.current.history.conversationId === forId) answeredFrom.current = latest.current.history;
        settle((held) => withOlderPage(held, page));
      },
      () => settle(withFailedPage),
    );
  }, []);

  // A stale history, or one with a gap before the snapshot, asks at once,
  // and again after an answer that could not be taken.
  useEffect(() => {
    if ((history.stale || history.gapThrough !== null) && !history.failed && !inFlight.current) ask(false);
  }, [history, loadingFor, ask]);

  const requestOlder = useCallback(() => ask(false), [ask]);
  const retry = useCallback(() => ask(true), [ask]);
  return {
    messages: history.messages,
    loading: loadingFor === conversationId,
    failed: history.failed,
    requestOlder,
    retry,
  };
}
