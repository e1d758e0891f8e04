// The message pane of the shown conversation: its header with the review
// button, the message stream (buyer, seller and AI messages with their
// receipts) and the composer. Buyer messages and model output are shown as
// text only. With no conversation shown it holds an empty state.
import { useEffect, useRef } from "react";
import { CheckCheck, MessagesSquare, PencilLine } from "lucide-react";
import { EmptyState } from "../../../components/empty-state";
import { formatDateTime } from "../../../lib/format-time";
import type { ConversationMessage, ConversationSummary, StoreSummary } from "../../../lib/snapshot/app-snapshot";
import { isStoreRunning } from "../store-status";
import { Composer, type ComposerHandle } from "./composer";
import {
  isBuyerMessage,
  isRealConversation,
  messageSender,
  messageStatusLabel,
  reviewReason,
  trainingTargetAt,
  visibleMessages,
  type TrainingTarget,
} from "./message-stream";
import "./controls.css";
import "./service-view.css";

export interface MessagePaneProps {
  conversation: ConversationSummary | undefined;
  store: StoreSummary | undefined;
  messages: readonly ConversationMessage[];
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

function ConversationPane({ conversation, store, messages, onSend, onMarkReviewed, onCorrect }: ConversationPaneProps) {
  const real = isRealConversation(store);
  const running = store ? isStoreRunning(store) : false;
  const stream = visibleMessages(messages, conversation.id);
  const reason = reviewReason(conversation);
  const composerRef = useRef<ComposerHandle>(null);
  const streamRef = useRef<HTMLDivElement>(null);
  const lastId = stream.length > 0 ? stream[stream.length - 1].id : "";

  // New messages arrive at the end; keep the end in view.
  useEffect(() => {
    const element = streamRef.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [conversation.id, stream.length, lastId]);

  return (
    <section className="sv-pane sv-messages" aria-label="消息">
      <header className="sv-messages__head">
        <div className="sv-messages__who">
          <h2 className="sv-messages__name">{conversation.customer_name}</h2>
          <span className="sv-messages__meta">{`${store?.name ?? ""} · ${conversation.product_title}`}</span>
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
      >
        {stream.length === 0 ? (
          <p className="sv-stream__empty">
            <strong>这段会话还没有可显示的消息</strong>
            <span>新客户消息和已保存的回复会立即显示在这里。</span>
          </p>
        ) : (
          stream.map((message, index) => {
            const buyer = isBuyerMessage(message);
            const target = trainingTargetAt(stream, index);
            return (
              <article
                key={message.id}
                className={`sv-message sv-message--${buyer ? "buyer" : message.role === "agent" ? "agent" : "ai"}`}
              >
                <header className="sv-message__head">
                  <span className="sv-message__sender">{messageSender(message.role, conversation.customer_name)}</span>
                  <time className="sv-message__time" dateTime={message.created_at}>
                    {formatDateTime(message.created_at)}
                  </time>
                </header>
                <p className="sv-message__text">{message.text}</p>
                {buyer ? null : (
                  <footer className="sv-message__foot">
                    <span className={`sv-receipt sv-receipt--${message.status}`}>
                      {messageStatusLabel(message.status, real)}
                    </span>
                    {message.status === "draft" ? (
                      <button
                        type="button"
                        className="sv-link-button"
                        onClick={() => composerRef.current?.setText(message.text)}
                      >
                        使用建议
                      </button>
                    ) : null}
                    {target ? (
                      <button type="button" className="sv-link-button" onClick={() => onCorrect(target)}>
                        <PencilLine size={13} aria-hidden="true" />
                        纠正回复
                      </button>
                    ) : null}
                  </footer>
                )}
              </article>
            );
          })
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
