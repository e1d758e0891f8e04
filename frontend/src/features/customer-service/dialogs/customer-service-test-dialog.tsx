// A practice conversation with the AI: the seller plays a buyer, sends a few
// messages in a row and sees how the AI answers in context. A wrong answer
// can be corrected on the spot. Test messages stay on this computer; the
// conversation lives only while the dialog is open.
import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { Loader2 } from "lucide-react";
import { EmptyState } from "../../../components/empty-state";
import { InlineNotice } from "../../../components/inline-notice";
import { ModalDialog } from "../../../components/modal-dialog";
import { StatusBadge } from "../../../components/status-badge";
import { errorText } from "../../../lib/ipc";
import { formatDateTime } from "../../../lib/format-time";
import type { SimulateIncomingInput, UpsertKnowledgeInput } from "../../../lib/shell-actions";
import { kAllStores } from "../conversation-filter";
import { isBuyerMessage, messageStatusLabel, reviewReason, visibleMessages } from "../service-view/message-stream";
import { shownStore } from "../service-view/store-bar-state";
import { useMessageHistory } from "../service-view/use-message-history";
import type { ConversationMessage, ConversationSummary, StoreSummary } from "../../../lib/snapshot/app-snapshot";
import {
  candidateTrainingTarget,
  candidatesLine,
  kDefaultBuyerName,
  replyTrainingTarget,
  testMessageInput,
  testStatus,
} from "./test-conversation";
import { TrainReplyDialog } from "./train-reply-dialog";
import type { TrainingTarget } from "./training-form";
import "./dialogs.css";
import { platformDisplayName } from "../../../components/platform-mark";

export interface CustomerServiceTestDialogProps {
  stores: readonly StoreSummary[];
  conversations: readonly ConversationSummary[];
  messages: readonly ConversationMessage[];
  onClose: () => void;
  /** The view's `onSimulate`: resolves to the id of the conversation that got the message. */
  onSubmit: (input: SimulateIncomingInput) => Promise<string | null | undefined>;
  /** The view's `onTrain`. */
  onTrain: (input: UpsertKnowledgeInput) => Promise<unknown>;
}

export function CustomerServiceTestDialog({ stores, conversations, messages, onClose, onSubmit, onTrain }: CustomerServiceTestDialogProps) {
  const [scope, setScope] = useState(kAllStores);
  const [conversationId, setConversationId] = useState("");
  const [buyerName, setBuyerName] = useState(kDefaultBuyerName);
  const [productTitle, setProductTitle] = useState("");
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const [trainingTarget, setTrainingTarget] = useState<TrainingTarget | null>(null);
  const openRef = useRef(true);
  const chatRef = useRef<HTMLDivElement>(null);
  const ids = { scope: useId(), product: useId(), buyer: useId(), message: useId() };

  useEffect(() => {
    openRef.current = true;
    return () => {
      openRef.current = false;
    };
  }, []);

  // The store a test message goes to: the scope's store, else the first store.
  const targetStore = shownStore(stores, scope, null);
  const conversation = conversationId ? conversations.find((entry) => entry.id === conversationId) : undefined;
  // The snapshot carries only a conversation's newest messages: the dialog
  // keeps every one it was shown, so the whole practice stays in view.
  const held = useMessageHistory(conversation?.id ?? "", messages);
  const stream = conversation ? visibleMessages(held.messages, conversation.id) : [];
  const status = testStatus(conversation, stream, targetStore);
  // Why a reply was held for a person, in the words the conversation view shows.
  const reason = conversation ? reviewReason(conversation) : "";
  const options = conversation?.draft_options ?? [];
  const lastId = stream.length > 0 ? stream[stream.length - 1].id : "";

  useEffect(() => {
    const chat = chatRef.current;
    if (chat) chat.scrollTop = chat.scrollHeight;
  }, [stream.length, lastId]);

  // A new scope starts a new practice conversation; the message being typed
  // stays, so the seller can send the same question to another store.
  const startOver = () => {
    setConversationId("");
    setError("");
    setTrainingTarget(null);
  };

  const reset = () => {
    startOver();
    setText("");
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!targetStore || sending || text.trim() === "") return;
    setSending(true);
    setError("");
    try {
      const received = await onSubmit(testMessageInput({ storeId: targetStore.id, conversationId, buyerName, productTitle, text }));
      if (!openRef.current) return;
      if (received) setConversationId(received);
      setText("");
    } catch (failure) {
      if (openRef.current) setError(errorText(failure));
    } finally {
      if (openRef.current) setSending(false);
    }
  };

  const train = async (input: UpsertKnowledgeInput) => {
    await onTrain(input);
    if (openRef.current) setTrainingTarget(null);
  };

  const footer = (
    <>
      <span className="csd-footer-note">测试消息只保存在本机，不会发送给真实客户</span>
      <button type="button" className="csd-button" onClick={reset}>
        重新开始
      </button>
      <button type="button" className="csd-button csd-button--primary" onClick={onClose}>
        完成测试
      </button>
    </>
  );

  return (
    <ModalDialog
      title="AI 客服测试"
      subtitle="像顾客一样连续提问，检查 AI 是否理解上下文；回答不对可以立即修改。"
      onClose={onClose}
      width="large"
      footer={footer}
    >
      {stores.length === 0 ? (
        <EmptyState title="还没有可测试的店铺" text="请先添加店铺，再测试该店铺的客服设置与知识。" />
      ) : (
        <div className="csd-test">
          <div className="csd-test__setup">
            <label className="csd-field" htmlFor={ids.scope}>
              <span className="csd-field__label">测试范围</span>
              <select
                id={ids.scope}
                className="csd-input"
                value={scope}
                onChange={(event) => {
                  setScope(event.target.value);
                  startOver();
                }}
              >
                <option value={kAllStores}>全店通用（全局角色 + 全店培训）</option>
                {stores.map((store) => (
                  <option key={store.id} value={store.id}>
                    {`${store.name} · ${platformDisplayName(store.platform)}`}
                  </option>
                ))}
              </select>
            </label>
            <label className="csd-field" htmlFor={ids.product}>
              <span className="csd-field__label">关联商品（可选）</span>
              <input
                id={ids.product}
                className="csd-input"
                value={productTitle}
                placeholder="填写准确商品名可测试知识调用"
                onChange={(event) => setProductTitle(event.target.value)}
              />
            </label>
            <label className="csd-field" htmlFor={ids.buyer}>
              <span className="csd-field__label">顾客称呼</span>
              <input id={ids.buyer} className="csd-input" value={buyerName} onChange={(event) => setBuyerName(event.target.value)} />
            </label>
            <StatusBadge tone={status.tone} className="csd-test__status">
              {status.label}
            </StatusBadge>
            {reason ? <span className="csd-test__reason">{reason}</span> : null}
          </div>

          <div className="csd-chat" ref={chatRef} role="log" aria-live="polite" aria-label="AI 客服测试对话">
            {stream.length === 0 && !sending ? (
              <div className="csd-chat__empty">
                <strong>从真实顾客常问的问题开始</strong>
                <span>例如：你好、多少钱、有优惠吗、什么时候发货？</span>
              </div>
            ) : null}
            {stream.map((message, index) => {
              const buyer = isBuyerMessage(message);
              const correction = buyer ? undefined : replyTrainingTarget(stream, index);
              return (
                <div key={message.id} className={`csd-bubble${buyer ? " csd-bubble--buyer" : " csd-bubble--reply"}`}>
                  <div className="csd-bubble__meta">
                    <span className="csd-bubble__sender">{buyer ? buyerName : "AI 客服"}</span>
                    <time dateTime={message.created_at}>{formatDateTime(message.created_at)}</time>
                  </div>
                  <p className="csd-bubble__text">{message.text}</p>
                  {buyer ? null : (
                    <div className="csd-bubble__foot">
                      <span className="csd-muted">{messageStatusLabel(message.status, false)}</span>
                      {correction ? (
                        <button type="button" className="csd-link-button" onClick={() => setTrainingTarget(correction)}>
                          修改回答
                        </button>
                      ) : null}
                    </div>
                  )}
                </div>
              );
            })}
            {sending ? (
              <div className="csd-typing">
                <span className="csd-typing__dots" aria-hidden="true">
                  <i />
                  <i />
                  <i />
                </span>
                <span> AI 正在分析并回复</span>
              </div>
            ) : null}
          </div>

          {options.length > 0 ? (
            <div className="csd-candidates">
              <p className="csd-muted">{candidatesLine(options.length)}</p>
              <div className="csd-candidates__list">
                {options.map((option, index) => (
                  <button
                    key={`${index}:${option}`}
                    type="button"
                    className="csd-candidate"
                    onClick={() => setTrainingTarget(candidateTrainingTarget(stream, option))}
                  >
                    {option}
                  </button>
                ))}
              </div>
            </div>
          ) : null}

          <form className="csd-composer" onSubmit={(event) => void submit(event)}>
            <label className="visually-hidden" htmlFor={ids.message}>
              模拟顾客消息
            </label>
            <textarea
              id={ids.message}
              className="csd-input csd-textarea"
              rows={2}
              value={text}
              disabled={sending}
              placeholder="输入一条模拟顾客消息…"
              onChange={(event) => setText(event.target.value)}
            />
            <button type="submit" className="csd-button csd-button--primary" disabled={sending || text.trim() === ""}>
              {sending ? (
                <>
                  <Loader2 className="csd-spin" size={14} aria-hidden="true" />
                  正在回复
                </>
              ) : (
                "发送测试"
              )}
            </button>
          </form>

          {error ? <InlineNotice tone="warning" text={error} /> : null}
        </div>
      )}
      {trainingTarget && targetStore ? (
        <TrainReplyDialog
          store={targetStore}
          stores={stores}
          target={trainingTarget}
          onClose={() => setTrainingTarget(null)}
          onSubmit={train}
        />
      ) : null}
    </ModalDialog>
  );
}
