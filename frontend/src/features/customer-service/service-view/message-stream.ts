// What the message pane shows of a conversation: which messages, who sent
// each, the receipt line under the seller's and the AI's messages, and the
// correction a seller can teach from an AI reply. Pure functions.
import type { ConversationMessage, ConversationSummary, StoreSummary } from "../../../lib/snapshot/app-snapshot";
import { isStoreRunning } from "../store-status";

/** The reply the seller wants to correct and the buyer question before it. */
export interface TrainingTarget {
  messageId: string;
  customerQuestion: string;
  incorrectReply: string;
}

/**
 * A conversation is real when its store talks to a real platform and the
 * conversation is bound to one of that platform's conversations; sends there
 * wait for the platform's receipt. A conversation made on this computer (a
 * simulated message, a test) only records its replies locally, whatever its
 * store.
 */
export function isRealConversation(
  store: Pick<StoreSummary, "integration_kind"> | undefined,
  conversation: Pick<ConversationSummary, "platform_bound">,
): boolean {
  return store?.integration_kind === "REAL" && conversation.platform_bound === true;
}

/**
 * Whether the shown conversation is being answered by the system: its store
 * runs and the conversation neither waits for a person (handed over by a
 * held or risky reply, or taken over, and not yet handled) nor is paused.
 * A conversation handed over waits for the seller even while its store runs.
 */
export function isAnsweredAutomatically(
  store: Pick<StoreSummary, "runtime_state"> | undefined,
  conversation: Pick<ConversationSummary, "mode" | "review_pending">,
): boolean {
  if (!store || !isStoreRunning(store)) return false;
  return !conversation.review_pending && conversation.mode !== "PAUSED";
}

/** The receipt label under a message that is not the buyer's. */
export function messageStatusLabel(status: string, real: boolean): string {
  switch (status) {
    case "draft":
      return "回复建议";
    case "queued_platform":
      return "正在发送，等待平台确认";
    case "sent":
      return real ? "已发送" : "本地已记录";
    case "send_unconfirmed":
      return "平台回执未确认";
    case "failed":
      return "发送失败";
    case "cancelled":
      return "已取消";
    case "withdrawn":
      return "已撤回";
    default:
      return "已收到";
  }
}

/**
 * The conversation's messages as the stream shows them, oldest first (the
 * snapshot's order): replaced replies and blank texts are left out.
 */
export function visibleMessages<M extends Pick<ConversationMessage, "conversation_id" | "status" | "text">>(
  messages: readonly M[],
  conversationId: string,
): M[] {
  return messages.filter(
    (message) =>
      message.conversation_id === conversationId && message.status !== "superseded" && message.text.trim() !== "",
  );
}

/**
 * Why a conversation waits for a person, when the system wrote the reason
 * for one (a held reply's reason, a risk word); "" when it is not waiting or
 * its source is a code such as "AI:…", "RULE:…" or "SAFE_RECEPTION:…".
 */
export function reviewReason(conversation: Pick<ConversationSummary, "review_pending" | "decision_source">): string {
  if (!conversation.review_pending) return "";
  const source = (conversation.decision_source ?? "").trim();
  if (source === "" || source === "等待决策" || /^[A-Z_]+(:|$)/.test(source)) return "";
  return source;
}

export function isBuyerMessage(message: Pick<ConversationMessage, "role">): boolean {
  return message.role === "customer";
}

/** Who a message is from: the buyer by name, a person of the shop, else the AI. */
export function messageSender(role: string, customerName: string): string {
  if (role === "customer") return customerName;
  if (role === "agent") return "人工客服";
  return "露墨";
}

/** The AI's own reply ("assistant"), as opposed to a buyer's or a person's message. */
function isAiReply(message: Pick<ConversationMessage, "role">): boolean {
  return message.role === "assistant";
}

/**
 * The correction that the reply at `index` of the shown stream offers, or
 * undefined: only a message that `isReply` accepts (by default the AI's own
 * replies) and that answers some earlier buyer message can be corrected, and
 * the question is the nearest such one.
 */
export function trainingTargetAt(
  stream: ReadonlyArray<Pick<ConversationMessage, "id" | "role" | "text">>,
  index: number,
  isReply: (message: Pick<ConversationMessage, "role">) => boolean = isAiReply,
): TrainingTarget | undefined {
  const reply = stream[index];
  if (!reply || !isReply(reply)) return undefined;
  for (let earlier = index - 1; earlier >= 0; earlier -= 1) {
    if (isBuyerMessage(stream[earlier])) {
      return { messageId: reply.id, customerQuestion: stream[earlier].text, incorrectReply: reply.text };
    }
  }
  return undefined;
}
