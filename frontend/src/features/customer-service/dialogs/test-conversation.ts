// The rules of the test conversation dialog: the status badge of the
// conversation, the corrections that the seller can teach from it and the
// simulated buyer message. Pure functions over the application snapshot.
import type { StatusBadgeTone } from "../../../components/status-badge";
import type { SimulateIncomingInput } from "../../../lib/shell-actions";
import { isBuyerMessage, trainingTargetAt, type TrainingTarget } from "../service-view/message-stream";
import type { ConversationMessage, ConversationSummary, StoreSummary } from "../../../lib/snapshot/app-snapshot";

export const kDefaultBuyerName = "测试顾客";

const kQualityBlocked = "QUALITY_BLOCKED:";

export interface TestStatus {
  label: string;
  tone: StatusBadgeTone;
}

type StatusMessage = Pick<ConversationMessage, "role" | "status" | "source">;

/** The test conversation's status; the first rule that holds wins. */
export function testStatus(
  conversation: Pick<ConversationSummary, "decision_source"> | undefined,
  messages: readonly StatusMessage[],
  targetStore: Pick<StoreSummary, "mode"> | undefined,
): TestStatus {
  if (!conversation) return { label: "等待测试", tone: "neutral" };
  const source = conversation.decision_source ?? "";
  // A held reply's source is "QUALITY_BLOCKED:" and the source of the reply
  // the check held: only a fallback there means the model call failed; a
  // model's or a rule's reply that repeated itself or failed the check was
  // answered and waits for a person.
  if (source.startsWith("FALLBACK") || source.startsWith(`${kQualityBlocked}FALLBACK`)) return { label: "调用失败", tone: "red" };
  if (source.startsWith(kQualityBlocked)) return { label: "回复未通过检查，需要人工确认", tone: "amber" };
  const reply = [...messages].reverse().find((message) => !isBuyerMessage(message));
  if (reply?.status === "draft") {
    return targetStore?.mode === "semi_auto"
      ? { label: "已给建议，选一条发送", tone: "amber" }
      : { label: "需要人工确认", tone: "amber" };
  }
  if (reply && (reply.source ?? "").startsWith("AI:")) return { label: "已使用真实智能回复", tone: "green" };
  return { label: "基础接待", tone: "blue" };
}

type StreamMessage = Pick<ConversationMessage, "id" | "role" | "text">;

/**
 * The correction offered under the reply at `index`: any reply that is not
 * the buyer's and has a buyer message before it; the question is the nearest
 * earlier buyer message.
 */
export function replyTrainingTarget(stream: readonly StreamMessage[], index: number): TrainingTarget | undefined {
  return trainingTargetAt(stream, index, (message) => !isBuyerMessage(message));
}

/** The correction offered by one of the AI's candidate replies. */
export function candidateTrainingTarget(stream: readonly StreamMessage[], option: string): TrainingTarget {
  const reversed = [...stream].reverse();
  const reply = reversed.find((message) => !isBuyerMessage(message));
  const question = reversed.find((message) => isBuyerMessage(message));
  return { messageId: reply?.id ?? "", customerQuestion: question?.text ?? "", incorrectReply: option };
}

/** The simulated buyer message; empty optional fields are left out. */
export function testMessageInput(fields: {
  storeId: string;
  conversationId: string;
  buyerName: string;
  productTitle: string;
  text: string;
}): SimulateIncomingInput {
  const input: SimulateIncomingInput = {
    store_id: fields.storeId,
    customer_name: fields.buyerName.trim() || kDefaultBuyerName,
    text: fields.text.trim(),
  };
  if (fields.conversationId) input.conversation_id = fields.conversationId;
  const product = fields.productTitle.trim();
  if (product) input.product_title = product;
  return input;
}

/** The line above the candidate buttons. */
export function candidatesLine(count: number): string {
  return `AI 准备了 ${count} 条候选回复，点一条直接改成正确说法并教给 AI`;
}
