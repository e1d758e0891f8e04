// The rules of the product library and the training page: which products and
// sheets a store filter shows, the product record a typed-in name becomes, the
// knowledge editor's starting records and the payload it saves.
import type { StoreSummary } from "../../lib/snapshot/app-snapshot";
import type {
  KnowledgeEntry,
  LearningCandidate,
  ProductKnowledgeItem,
  ProductKnowledgeRecord,
  ProductRecord,
} from "../../lib/snapshot/knowledge";
import { storeProducts } from "../../lib/snapshot/products";

export { acceptanceProduct, storeProducts, usableFactCount } from "../../lib/snapshot/products";

export const kAllStores = "ALL";

/** The product-knowledge item types, key and label, in select order. */
export const kItemTypes: ReadonlyArray<readonly [string, string]> = [
  ["feature", "功能"],
  ["usage", "使用方法"],
  ["specification", "参数规格"],
  ["selling_point", "卖点"],
  ["faq", "常见问题"],
  ["warning", "注意事项"],
  ["audience", "适用人群"],
  ["customer_reply", "客服话术"],
  ["image_suggestion", "图片展示建议"],
];

/** The products the library lists under a store filter ("ALL": every product, disabled ones too). */
export function listedProducts(products: readonly ProductRecord[], filter: string): ProductRecord[] {
  return filter === kAllStores ? [...products] : storeProducts(products, filter);
}

/** The sheets considered under a store filter: unlinked sheets count for every store. */
export function consideredSheets(
  sheets: readonly ProductKnowledgeRecord[],
  products: readonly ProductRecord[],
  filter: string,
): ProductKnowledgeRecord[] {
  if (filter === kAllStores) return [...sheets];
  return sheets.filter((sheet) => {
    if (!sheet.product_id) return true;
    return products.some((product) => product.id === sheet.product_id && product.store_id === filter);
  });
}

export type ProductBadge = { label: string; tone: "green" | "amber" | "neutral" };

/** The badges of many products at once, keyed by product id, in one pass over the sheets. */
export function productBadges(sheets: readonly ProductKnowledgeRecord[]): Map<string, ProductBadge> {
  const badges = new Map<string, ProductBadge>();
  for (const sheet of sheets) {
    if (!sheet.product_id) continue;
    if (sheet.status === "confirmed") badges.set(sheet.product_id, { label: "资料已确认", tone: "green" });
    else if (!badges.has(sheet.product_id)) badges.set(sheet.product_id, { label: "待人工确认", tone: "amber" });
  }
  return badges;
}

/** The first 160 characters of a sheet's pasted text, with "…" when cut. */
export function sheetExcerpt(text: string): string {
  const chars = Array.from(text ?? "");
  return chars.length > 160 ? `${chars.slice(0, 160).join("")}…` : chars.join("");
}

/** A new, empty fact appended by the seller. */
// Where a sheet's facts came from, in words; the stored source names the
// analyser's version.
const kFactSources: ReadonlyArray<readonly [string, string]> = [
  ["local_analyzer", "本地整理"],
  ["human_confirmed", "人工确认"],
  ["ai", "智能识别"],
  ["vision", "图片识别"],
];

/** The source line's word for a fact source; "本地整理" for none or an unknown one. */
export function factSourceLabel(source: string | null | undefined): string {
  const text = (source ?? "").trim().toLowerCase();
  return kFactSources.find(([prefix]) => text.startsWith(prefix))?.[1] ?? "本地整理";
}

export function newFact(sheetId: string, now: number): ProductKnowledgeItem {
  return { id: `${sheetId}-new-${now}`, knowledge_id: sheetId, item_type: "feature", content: "", confidence: 1, source: "human_confirmed" };
}

/** The knowledge entry the editor works on (an entry without `updated_at`, `id` absent when new). */
export type KnowledgeDraft = Omit<KnowledgeEntry, "id" | "updated_at"> & { id?: string };

function emptyDraft(storeId: string): KnowledgeDraft {
  return {
    store_id: storeId,
    store_ids: [],
    applies_to_all_stores: true,
    knowledge_type: "FREEFORM",
    product_id: "",
    product_title: "",
    title: "",
    category: "自由知识",
    question: "",
    answer: "",
    guidance: "",
    incorrect_reply: "",
    keywords: "",
    source_message_id: "",
    approved: true,
  };
}

/** The record of "教 AI 一条": the filtered store, else the first store. */
export function newKnowledgeDraft(filter: string, stores: readonly Pick<StoreSummary, "id">[]): KnowledgeDraft {
  return emptyDraft(filter === kAllStores ? (stores[0]?.id ?? "") : filter);
}

/** A copy of an entry to edit. */
export function entryDraft(entry: KnowledgeEntry): KnowledgeDraft {
  const { updated_at: _updated, ...rest } = entry;
  return { ...rest, store_ids: [...(entry.store_ids ?? [])] };
}

function firstChars(text: string, count: number): string {
  return Array.from(text).slice(0, count).join("");
}

/** The record of answering a candidate. */
export function candidateDraft(candidate: LearningCandidate): KnowledgeDraft {
  const question = (candidate.question ?? "").trim();
  return {
    ...emptyDraft(candidate.store_id),
    knowledge_type: "COACHING",
    title: question ? firstChars(question, 30) : "会话纠错",
    category: "AI 自我学习",
    question: candidate.question,
    source_message_id: candidate.id,
    incorrect_reply: candidate.ai_reply,
    applies_to_all_stores: false,
    store_ids: [candidate.store_id],
  };
}

/** The editor's starting text: distinct non-empty trimmed question, answer and guidance. */
export function draftText(draft: Pick<KnowledgeDraft, "question" | "answer" | "guidance">): string {
  const lines: string[] = [];
  for (const value of [draft.question, draft.answer, draft.guidance]) {
    const text = (value ?? "").trim();
    if (text && !lines.includes(text)) lines.push(text);
  }
  return lines.join("\n");
}

/** The title of a saved text: whole up to 30 characters, else its first 30 and "…". */
export function knowledgeTitle(text: string): string {
  const chars = Array.from(text);
  return chars.length > 30 ? `${chars.slice(0, 30).join("")}…` : text;
}

/**
 * The buyer's own words when the record was taught from a buyer's message (a
 * candidate, or an entry learnt from one): they stay its question, so that
 * the same question asked again is answered from it and is no longer a
 * candidate. None otherwise, and none when the question is the entry's own
 * answer (the seller's words, as entries saved before kept them).
 */
function buyerQuestion(opened: Pick<KnowledgeDraft, "question" | "answer" | "source_message_id">): string | null {
  const asked = (opened.question ?? "").trim();
  if (!(opened.source_message_id ?? "").trim() || !asked || asked === (opened.answer ?? "").trim()) return null;
  return asked;
}

/**
 * The seller's own text: the editor starts with the buyer's question, which
 * is context, not an instruction, so the question still standing unchanged
 * on the first lines is left out (unless nothing else was written). The
 * buyer's words never become the AI's instruction or the entry's title.
 */
function sellerText(body: string, asked: string | null): string {
  if (asked === null || !body.startsWith(`${asked}\n`)) return body;
  const rest = body.slice(asked.length).trim();
  return rest || body;
}

/**
 * The record the editor saves. `opened` is the record the dialog was opened
 * with (its kind decides whether coaching stays coaching, its buyer question
 * stays the question); `draft` holds the scope and kind as edited.
 */
export function knowledgePayload(
  opened: Pick<KnowledgeDraft, "knowledge_type" | "question" | "answer" | "source_message_id">,
  draft: KnowledgeDraft,
  text: string,
): KnowledgeDraft {
  const asked = buyerQuestion(opened);
  const body = sellerText(text.trim(), asked);
  const title = knowledgeTitle(body);
  const question = asked ?? body;
  if (draft.knowledge_type === "PRODUCT") {
    return { ...draft, knowledge_type: "PRODUCT", question, answer: body, title, category: "产品知识", guidance: "", keywords: "", approved: true };
  }
  const coaching = opened.knowledge_type === "COACHING" || opened.knowledge_type === "PRINCIPLE";
  return {
    ...draft,
    knowledge_type: coaching ? opened.knowledge_type : "FREEFORM",
    category: coaching ? "AI 培训" : "自由知识",
    guidance: coaching ? body : "",
    question,
    answer: body,
    title,
    keywords: "",
    approved: true,
  };
}

/** Whether the editor may save. */
export function canSaveKnowledge(draft: KnowledgeDraft, text: string): boolean {
  // Still only the buyer's question it started with: nothing was taught yet.
  if (text.trim() === buyerQuestion(draft)) return false;
  if (!draft.applies_to_all_stores && draft.store_ids.length === 0) return false;
  if (!text.trim()) return false;
  if (draft.knowledge_type === "PRODUCT" && !(draft.product_title ?? "").trim()) return false;
  return true;
}

/** The entries a store filter covers ("ALL": the entries for all stores). */
export function entriesInScope(entries: readonly KnowledgeEntry[], filter: string): KnowledgeEntry[] {
  if (filter === kAllStores) return entries.filter((entry) => entry.applies_to_all_stores);
  return entries.filter(
    (entry) => entry.applies_to_all_stores || (entry.store_ids ?? []).includes(filter) || entry.store_id === filter,
  );
}

/** The most candidates the page shows of one scope, as the back end keeps them. */
export const kMaxCandidates = 30;

/**
 * The candidates a store filter covers: a store's own, or with "ALL" the first
 * ones of all stores. The snapshot keeps each store's first candidates, so the
 * whole list may be longer than one scope's.
 */
export function candidatesInScope(candidates: readonly LearningCandidate[], filter: string): LearningCandidate[] {
  if (filter === kAllStores) return candidates.slice(0, kMaxCandidates);
  return candidates.filter((candidate) => candidate.store_id === filter).slice(0, kMaxCandidates);
}

/** The listed entries: in scope, through the library filter and the search text. */
export function listedEntries(entries: readonly KnowledgeEntry[], filter: string, library: string, search: string): KnowledgeEntry[] {
  const needle = search.toLowerCase();
  return entriesInScope(entries, filter).filter((entry) => {
    if (library === "FREEFORM" && entry.knowledge_type === "PRODUCT") return false;
    if (library === "PRODUCT" && entry.knowledge_type !== "PRODUCT") return false;
    const haystack = [entry.product_title, entry.title, entry.question, entry.answer, entry.guidance, entry.incorrect_reply, entry.keywords]
      .map((value) => value ?? "")
      .join("")
      .toLowerCase();
    return haystack.includes(needle);
  });
}

/** The kind badge of an entry. */
export function knowledgeKindBadge(kind: string): { label: string; tone: "blue" | "amber" | "neutral" } {
  if (kind === "PRODUCT") return { label: "产品知识", tone: "blue" };
  if (kind === "COACHING") return { label: "AI 培训", tone: "amber" };
  if (kind === "PRINCIPLE") return { label: "长期规则", tone: "amber" };
  return { label: "自由知识", tone: "neutral" };
}

/** The scope line of an entry. */
export function entryScopeLine(entry: KnowledgeEntry, stores: readonly Pick<StoreSummary, "id" | "name">[]): string {
  if (entry.applies_to_all_stores) return "适用：全部店铺（含以后新增）";
  const ids = entry.store_ids ?? [];
  if (ids.length === 0) return "适用：未选择店铺";
  return `适用：${ids.map((id) => stores.find((store) => store.id === id)?.name ?? id).join("、")}`;
}
