// Product knowledge in the browser demo: a list of its own in local storage
// and a line-based analyzer that sorts each line of a product's text into
// one of nine item types. No model, image service or file is used.
import { deepCopy, freshUuid, isRecord, kProductKnowledgeKey, nowIso, readDocument, refusal, trimmedText, writeDocument, type DemoRecord } from "./storage";

export const kItemTypes = [
  "feature",
  "usage",
  "specification",
  "selling_point",
  "faq",
  "warning",
  "audience",
  "customer_reply",
  "image_suggestion",
] as const;

// The first test that the lower-cased label and content pass decides the type.
const kTypeTests: ReadonlyArray<readonly [string, readonly string[]]> = [
  ["feature", ["功能", "feature"]],
  ["usage", ["使用", "用法", "usage"]],
  ["specification", ["规格", "参数", "尺寸", "型号", "spec"]],
  ["selling_point", ["卖点", "优势", "selling"]],
  ["faq", ["问答", "faq", "常见问题"]],
  ["warning", ["注意", "禁忌", "warning"]],
  ["audience", ["适用", "人群", "audience"]],
  ["image_suggestion", ["图片", "展示", "image"]],
];

export function readKnowledgeList(): DemoRecord[] {
  const stored = readDocument(kProductKnowledgeKey);
  return stored.kind === "read" && Array.isArray(stored.value) ? stored.value.filter(isRecord) : [];
}

function writeKnowledgeList(list: DemoRecord[]): void {
  writeDocument(kProductKnowledgeKey, list);
}

/** Splits one line into its label and content (no label without a colon). */
function splitLine(line: string): { label: string; content: string } {
  const colon = line.includes("：") ? "：" : line.includes(":") ? ":" : "";
  if (!colon) return { label: "", content: line };
  const at = line.indexOf(colon);
  return { label: line.slice(0, at).trim(), content: line.slice(at + colon.length).trim() };
}

export function itemTypeOf(label: string, content: string): string {
  const haystack = `${label}${content}`.toLowerCase();
  for (const [type, words] of kTypeTests) if (words.some((word) => haystack.includes(word))) return type;
  return "customer_reply";
}

/** The items of a product's text, one per non-empty line. */
export function analyseLines(recordId: string, rawContent: string): DemoRecord[] {
  const lines = rawContent
    .split(/\r\n|\r|\n|；|;/u)
    .map((line) => line.trim())
    .filter((line) => line !== "");
  return lines.map((line, index) => {
    const { label, content } = splitLine(line);
    return {
      id: `${recordId}-item-${index + 1}`,
      knowledge_id: recordId,
      item_type: itemTypeOf(label, content),
      content,
      confidence: label ? 0.92 : 0.62,
      source: "local_analyzer_v1",
    };
  });
}

function structuredContent(name: string, category: string, items: DemoRecord[]): DemoRecord {
  const byType: Record<string, string[]> = {};
  for (const type of kItemTypes) byType[type] = [];
  for (const item of items) byType[item.item_type]?.push(item.content);
  return {
    name,
    category,
    items: byType,
    features: byType.feature,
    usage: byType.usage,
    specifications: byType.specification,
    selling_points: byType.selling_point,
    warnings: byType.warning,
  };
}

export function analyzeProductKnowledge(input: DemoRecord): DemoRecord {
  const name = trimmedText(input.name);
  if (!name) throw refusal("产品名称不能为空");
  const rawContent = typeof input.raw_content === "string" ? input.raw_content : "";
  if (!rawContent.trim()) throw refusal("产品资料不能为空");
  const id = trimmedText(input.id) || `product-knowledge-${freshUuid()}`;
  const list = readKnowledgeList();
  const existing = list.find((record) => record.id === id);
  const items = analyseLines(id, rawContent);
  const category = trimmedText(input.category);
  const now = nowIso();
  const record: DemoRecord = {
    id,
    product_id: trimmedText(input.product_id),
    name,
    category,
    raw_content: rawContent,
    structured_content: structuredContent(name, category, items),
    knowledge_version: existing ? (Number(existing.knowledge_version) || 0) + 1 : 1,
    status: "needs_review",
    human_confirmed: false,
    items,
    created_at: existing?.created_at ?? now,
    updated_at: now,
  };
  writeKnowledgeList([record, ...list.filter((other) => other.id !== id)]);
  return deepCopy(record);
}

export function saveProductKnowledge(input: DemoRecord): DemoRecord {
  const list = readKnowledgeList();
  const existing = list.find((record) => record.id === input.id);
  if (!existing) throw refusal("产品知识不存在");
  const given: DemoRecord[] = Array.isArray(input.items) ? input.items.filter(isRecord) : [];
  if (given.some((item) => !trimmedText(item.content))) throw refusal("知识条目内容不能为空");
  const stamp = Date.now();
  const items = given.map((item, index) => ({
    id: trimmedText(item.id) || `${existing.id}-item-${stamp}-${index}`,
    knowledge_id: existing.id,
    item_type: item.item_type,
    content: trimmedText(item.content),
    confidence: 1,
    source: "human_confirmed",
  }));
  const record: DemoRecord = {
    ...existing,
    items,
    status: "confirmed",
    human_confirmed: true,
    knowledge_version: (Number(existing.knowledge_version) || 0) + 1,
    updated_at: nowIso(),
  };
  writeKnowledgeList([record, ...list.filter((other) => other.id !== existing.id)]);
  return deepCopy(record);
}

export function deleteProductKnowledge(knowledgeId: unknown): null {
  writeKnowledgeList(readKnowledgeList().filter((record) => record.id !== knowledgeId));
  return null;
}
