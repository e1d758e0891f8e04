// The correction form of the training dialog: what the seller teaches the AI
// about one reply, saved as a coaching entry of the knowledge base. The
// text is a requirement for the AI, not a ready-made answer, so it also
// fills the entry's guidance.
import type { UpsertKnowledgeInput } from "../../../lib/shell-actions";
import type { TrainingTarget } from "../service-view/message-stream";
import type { StoreSummary } from "../../../lib/snapshot/app-snapshot";

export type { TrainingTarget };

/** The coaching entry as the form edits it. */
export interface TrainingForm extends UpsertKnowledgeInput {
  product_id: string;
  product_title: string;
  category: string;
  question: string;
  guidance: string;
  source_message_id: string;
  incorrect_reply: string;
  keywords: string;
  approved: boolean;
}

const kTitleLength = 24;

/** The entry's title: the answer, shortened to 24 UTF-16 units and "…" when longer. */
export function trainingTitle(answer: string): string {
  const text = answer.trim();
  return text.length <= kTitleLength ? text : `${text.slice(0, kTitleLength)}…`;
}

/** The form as it opens: scoped to the store the correction is for. */
export function initialTrainingForm(store: Pick<StoreSummary, "id"> | null | undefined, target: TrainingTarget): TrainingForm {
  const storeId = store?.id ?? "";
  return {
    store_id: storeId,
    store_ids: storeId ? [storeId] : [],
    applies_to_all_stores: false,
    knowledge_type: "COACHING",
    product_id: "",
    product_title: "",
    title: "",
    category: "人工培训",
    question: target.customerQuestion,
    answer: "",
    guidance: "",
    source_message_id: target.messageId,
    incorrect_reply: target.incorrectReply,
    keywords: "",
    approved: true,
  };
}

/**
 * Whether "保存，让 AI 记住" can be pressed. An empty store scope does not
 * block it: the back end refuses that with its own explanation.
 */
export function canSubmitTraining(form: Pick<TrainingForm, "store_id" | "answer">): boolean {
  return form.store_id !== "" && form.answer.trim() !== "";
}

/** The entry that is saved. */
export function trainingSubmission(form: TrainingForm): TrainingForm {
  const answer = form.answer.trim();
  const question = form.question.trim();
  return {
    ...form,
    knowledge_type: "COACHING",
    category: "人工培训",
    title: trainingTitle(answer),
    question: question || answer,
    answer,
    guidance: answer,
    keywords: "",
    approved: true,
  };
}
