// The message pane of the shown conversation: its header with the review
// button, the message stream (buyer, seller and AI messages with their
// receipts) and the composer. Buyer messages and model output are shown as
// text only. With no conversation shown it holds an empty state.
//
// The snapshot carries only the newest messages of a conversation; the pane
// keeps what it was shown while the conversation stays open and, when the
// seller reaches the top of the stream (or the stream does not fill the
// pane), asks for the page before the oldest one it holds. A long stream
// puts only the messages near the view in the page (stream-window.ts).
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { CheckCheck, Loader2, MessagesSquare, PencilLine } from "lucide-react";
import { EmptyState } from "../../../components/empty-state";
import { formatDateTime } from "../../../lib/format-time";
import type { ConversationMessage, ConversationSummary, StoreSummary } from "../../../lib/snapshot/app-snapshot";
import { Composer, type ComposerHandle } from "./composer";
import {
  isAnsweredAutomatically,
  isBuyerMessage,
  isRealConversation,
  messageSender,
  messageStatusLabel,
  reviewReason,
  trainingTargetAt,
  visibleMessages,
  type TrainingTarget,
} from "./message-stream";
import { kOlderMessagesFailedText } from "./message-history";
import { useMessageHistory, type LoadOlderMessages } from "./use-message-history";
import {
  endWindow,
  kWholeStreamMessages,
  messageOffsets,
  runOf,
  runWindow,
  windowAround,
  windowForView,
  type StreamRun,
  type StreamWindow,
} from "./stream-window";
import type { MessageRemovals } from "../../../lib/message-removals";
import "./controls.css";
import "./service-view.css";

export interface MessagePaneProps {
  conversation: ConversationSummary | undefined;
  store: StoreSummary | undefined;
  messages: readonly ConversationMessage[];
  /** The messages the poll named as deleted, for the older ones the pane holds. */
  removals?: MessageRemovals;
  onLoadOlderMessages: LoadOlderMessages;
  onSend: (conversationId: string, text: string) => Promise<unknown> | void;
  onMarkReviewed: (conversationId: string) => void;
  onCorrect: (target: TrainingTarget) => void;
}

export function MessagePane(props: MessagePaneProps) {
  const { conversation } = props;
  if (!conversation) {
    return (
      <section className="sv-pane sv-messages sv-messages--empty" aria-label="消息">
        <EmptyState
          icon={<MessagesSquare size={24} strokeWidth={1.75} />}
          title="暂无会话"
          text="接通店铺后，新客户消息会自动显示在这里。"
        />
      </section>
    );
  }
  return <ConversationPane {...props} conversation={conversation} />;
}

interface ConversationPaneProps extends MessagePaneProps {
  conversation: ConversationSummary;
}

// The scroll position is set before the browser paints, so no frame shows the
// stream moved; markup rendered without a page has no layout to keep.
const useLayoutEffectOnPage = typeof document === "undefined" ? useEffect : useLayoutEffect;

/** How close to the top of the stream (in pixels) counts as having reached it. */
const kNearTopPx = 48;

/** Where `message` starts within the stream's content, whatever the scroll position. */
function contentTop(stream: HTMLElement, message: Element): number {
  return message.getBoundingClientRect().top - stream.getBoundingClientRect().top + stream.scrollTop;
}

/** Whether the stream shows its end (a stream shorter than the pane always does). */
function showsEnd(stream: HTMLElement): boolean {
  return stream.scrollTop + stream.clientHeight >= stream.scrollHeight - 1;
}

/** Where a message stood in the stream's content when last looked at. */
interface PlacedMessage {
  element: Element;
  top: number;
}

/** The attribute a rendered message carries, so its height can be measured. */
const kMessageIdAttribute = "data-message-id";

function sameRun(left: StreamRun | null, right: StreamRun | null): boolean {
  return (
    left === right ||
    (left !== null &&
      right !== null &&
      left.conversationId === right.conversationId &&
      left.fromId === right.fromId &&
      left.toId === right.toId &&
      left.toEnd === right.toEnd)
  );
}

/**
 * The message at the top edge of the view (the first one not wholly above
 * it) and the one after it, each where it starts in the content. Found by
 * halving, so a long history costs a few reads of layout.
 */
function messagesAtViewTop(stream: HTMLElement): PlacedMessage[] {
  const messages = stream.getElementsByClassName("sv-message");
  const viewTop = stream.getBoundingClientRect().top;
  let low = 0;
  let high = messages.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (messages[middle].getBoundingClientRect().bottom <= viewTop) low = middle + 1;
    else high = middle;
  }
  return [messages[low], messages[low + 1]]
    .filter((element): element is Element => element !== undefined)
    .map((element) => ({ element, top: contentTop(stream, element) }));
}

function ConversationPane({ conversation, store, messages, removals, onLoadOlderMessages, onSend, onMarkReviewed, onCorrect }: ConversationPaneProps) {
  const real = isRealConversation(store, conversation);
  const running = isAnsweredAutomatically(store, conversation);
  const held = useMessageHistory(conversation.id, messages, onLoadOlderMessages, removals);
  const stream = visibleMessages(held.messages, conversation.id);
  const reason = reviewReason(conversation);
  const composerRef = useRef<ComposerHandle>(null);
  const streamRef = useRef<HTMLDivElement>(null);
  const lastId = stream.length > 0 ? stream[stream.length - 1].id : "";
  // What the last change or scroll left: the messages at the top of the view
  // (React keeps their elements while they are shown), where they started,
  // and whether the view showed the end.
  const shownRef = useRef<{ conversationId: string; lastId: string; atTop: PlacedMessage[]; atEnd: boolean }>({
    conversationId: "",
    lastId: "",
    atTop: [],
    atEnd: true,
  });

  // A long stream renders a run of its messages: the one kept, else (just
  // grown long) the one around the message the seller is reading, else the
  // newest. Heights are measured as messages are rendered, per conversation.
  const heightsRef = useRef({ conversationId: "", heights: new Map<string, number>() });
  if (heightsRef.current.conversationId !== conversation.id) {
    heightsRef.current = { conversationId: conversation.id, heights: new Map() };
  }
  const [run, setRun] = useState<StreamRun | null>(null);
  const ids = stream.map((message) => message.id);
  const windowed = stream.length > kWholeStreamMessages;
  let shownWindow: StreamWindow = { first: 0, last: stream.length, topPx: 0, bottomPx: 0 };
  if (windowed) {
    const offsets = messageOffsets(ids, heightsRef.current.heights);
    const viewPx = streamRef.current?.clientHeight || 800;
    const shown = shownRef.current;
    const reading =
      shown.conversationId === conversation.id && !shown.atEnd
        ? ids.indexOf(shown.atTop[0]?.element.getAttribute(kMessageIdAttribute) ?? "")
        : -1;
    shownWindow =
      runWindow(ids, offsets, run, conversation.id) ??
      (reading >= 0 ? windowAround(offsets, reading, viewPx) : endWindow(offsets, viewPx));
  }

  // The run that covers the view as the stream now lies (kept when it does).
  // From a scroll it is rendered at once, so that the frame the scroll
  // shows already has the messages in view.
  const follow = (element: HTMLElement, now = false) => {
    const heights = heightsRef.current.heights;
    for (const row of element.querySelectorAll<HTMLElement>(`.sv-message[${kMessageIdAttribute}]`)) {
      const height = row.getBoundingClientRect().height;
      if (height > 0) heights.set(row.getAttribute(kMessageIdAttribute) ?? "", height);
    }
    if (!windowed) return;
    const offsets = messageOffsets(ids, heights);
    const firstRow = element.querySelector(`.sv-message[${kMessageIdAttribute}]`);
    const base = firstRow ? contentTop(element, firstRow) - offsets[shownWindow.first] : 0;
    const wanted = windowForView(offsets, shownWindow, element.scrollTop - base, element.clientHeight) ?? shownWindow;
    const next = runOf(ids, wanted, conversation.id);
    if (sameRun(run, next)) return;
    if (now) flushSync(() => setRun(next));
    else setRun(next);
  };

  // After every change: a new message at the end (or another conversation)
  // brings the end into view, and a view that showed the end keeps showing
  // it (messages that came between two polls put in before the newest);
  // otherwise the scroll position moves by as much as the change moved the
  // message the seller was reading at the top of the view (a page put in
  // front, messages above it deleted or changed), so the messages in view
  // stay where they were. Then, still at the top, the pane asks for the next
  // page.
  useLayoutEffectOnPage(() => {
    const element = streamRef.current;
    if (!element) return;
    const shown = shownRef.current;
    if (shown.conversationId !== conversation.id || shown.lastId !== lastId || shown.atEnd) {
      element.scrollTop = element.scrollHeight;
    } else {
      const kept = shown.atTop.find((placed) => placed.element.isConnected);
      if (kept) element.scrollTop += contentTop(element, kept.element) - kept.top;
    }
    shownRef.current = { conversationId: conversation.id, lastId, atTop: messagesAtViewTop(element), atEnd: showsEnd(element) };
    follow(element);
    if (element.scrollTop <= kNearTopPx) held.requestOlder();
  });

  // Rows are memoised, so a page put in front renders only its own rows;
  // their callbacks stay the same across renders.
  const latestCorrect = useRef(onCorrect);
  latestCorrect.current = onCorrect;
  const correct = useCallback((target: TrainingTarget) => latestCorrect.current(target), []);
  const applySuggestion = useCallback((text: string) => composerRef.current?.setText(text), []);

  const onStreamScroll = () => {
    const element = streamRef.current;
    if (!element) return;
    shownRef.current.atTop = messagesAtViewTop(element);
    shownRef.current.atEnd = showsEnd(element);
    if (windowed) follow(element, true);
    if (element.scrollTop <= kNearTopPx) held.requestOlder();
  };

  const meta = `${store?.name ?? ""} · ${conversation.product_title}`;
  return (
    <section className="sv-pane sv-messages" aria-label="消息">
      <header className="sv-messages__head">
        <div className="sv-messages__who">
          <h2 className="sv-messages__name" title={conversation.customer_name}>
            {conversation.customer_name}
          </h2>
          {/* Each name in its own direction: a right-to-left mark left open in
              the store's name must not turn the product title around. */}
          <span className="sv-messages__meta" title={meta}>
            <bdi>{store?.name ?? ""}</bdi> · <bdi>{conversation.product_title}</bdi>
          </span>
          {reason ? <span className="sv-messages__reason">{reason}</span> : null}
        </div>
        <div className="sv-messages__state">
          <span className={`sv-mode-chip${running ? " sv-mode-chip--active" : ""}`}>
            {running ? "自动接待中" : "人工接待"}
          </span>
          {conversation.review_pending ? (
            <button type="button" className="sv-button sv-button--primary" onClick={() => onMarkReviewed(conversation.id)}>
              <CheckCheck size={15} aria-hidden="true" />
              标记人工已处理
            </button>
          ) : null}
        </div>
      </header>

      <div
        ref={streamRef}
        className="sv-stream"
        role="log"
        aria-live="polite"
        aria-label={`${conversation.customer_name}的聊天记录`}
        aria-busy={held.loading}
        onScroll={onStreamScroll}
      >
        <OlderMessagesLine loading={held.loading} failed={held.failed} onRetry={held.retry} />
        {stream.length === 0 ? (
          <p className="sv-stream__empty">
            <strong>这段会话还没有可显示的消息</strong>
            <span>新客户消息和已保存的回复会立即显示在这里。</span>
          </p>
        ) : (
          <>
            {shownWindow.topPx > 0 ? (
              <div className="sv-stream__spacer" aria-hidden="true" style={{ height: shownWindow.topPx }} />
            ) : null}
            {stream.slice(shownWindow.first, shownWindow.last).map((message, offset) => (
              <MessageRow
                key={message.id}
                message={message}
                sender={messageSender(message.role, conversation.customer_name)}
                receipt={messageStatusLabel(message.status, real)}
                question={trainingTargetAt(stream, shownWindow.first + offset)?.customerQuestion ?? null}
                onUseSuggestion={applySuggestion}
                onCorrect={correct}
              />
            ))}
            {shownWindow.bottomPx > 0 ? (
              <div className="sv-stream__spacer" aria-hidden="true" style={{ height: shownWindow.bottomPx }} />
            ) : null}
          </>
        )}
      </div>

      <Composer
        ref={composerRef}
        conversationId={conversation.id}
        draft={conversation.draft}
        draftOptions={conversation.draft_options}
        real={real}
        onSend={onSend}
      />
    </section>
  );
}

interface MessageRowProps {
  message: ConversationMessage;
  sender: string;
  receipt: string;
  /** The buyer's question this AI reply answered, when the reply can be corrected. */
  question: string | null;
  onUseSuggestion: (text: string) => void;
  onCorrect: (target: TrainingTarget) => void;
}

const MessageRow = memo(function MessageRow({ message, sender, receipt, question, onUseSuggestion, onCorrect }: MessageRowProps) {
  const buyer = isBuyerMessage(message);
  return (
    <article
      className={`sv-message sv-message--${buyer ? "buyer" : message.role === "agent" ? "agent" : "ai"}`}
      {...{ [kMessageIdAttribute]: message.id }}
    >
      <header className="sv-message__head">
        <span className="sv-message__sender" title={sender}>
          {sender}
        </span>
        <time className="sv-message__time" dateTime={message.created_at}>
          {formatDateTime(message.created_at)}
        </time>
      </header>
      <p className="sv-message__text">{message.text}</p>
      {buyer ? null : (
        <footer className="sv-message__foot">
          <span className={`sv-receipt sv-receipt--${message.status}`}>{receipt}</span>
          {message.status === "draft" ? (
            <button type="button" className="sv-link-button" onClick={() => onUseSuggestion(message.text)}>
              使用建议
            </button>
          ) : null}
          {question !== null ? (
            <button
              type="button"
              className="sv-link-button"
              onClick={() => onCorrect({ messageId: message.id, customerQuestion: question, incorrectReply: message.text })}
            >
              <PencilLine size={13} aria-hidden="true" />
              纠正回复
            </button>
          ) : null}
        </footer>
      )}
    </article>
  );
});

/**
 * The line at the top of the stream while a page of older messages is on its
 * way or after it failed. Its band is always there, so the line coming or
 * going never moves the messages in view.
 */
function OlderMessagesLine({ loading, failed, onRetry }: { loading: boolean; failed: boolean; onRetry: () => void }) {
  return (
    <div className="sv-stream__older">
      {loading ? (
        <span className="sv-stream__older-note" role="status">
          <Loader2 className="sv-spin" size={13} aria-hidden="true" />
          正在加载较早的消息…
        </span>
      ) : failed ? (
        <span className="sv-stream__older-note sv-stream__older-note--failed" role="alert">
          {kOlderMessagesFailedText}
          <button type="button" className="sv-link-button" onClick={onRetry}>
            重试
          </button>
        </span>
      ) : null}
    </div>
  );
}
