// The studio view's rules that need no page: image counts, the plan summary
// and progress figures of a card, which tasks are listed, the cost notice,
// the facts as the editor takes them, the comma lists and the photos a new
// task starts from.
import type {
  CountKey,
  EditableFacts,
  ImageStudioCostHint,
  ImageStudioCounts,
  ImageStudioFacts,
  ImageStudioSourceImage,
  ImageStudioTask,
} from "./api/studio-records";
import { kindLabel } from "./studio-labels";

export interface CountField {
  key: CountKey;
  label: string;
  min: number;
  max: number;
  fallback: number;
}

export const kCountFields: readonly CountField[] = [
  { key: "main", label: "主图", min: 1, max: 10, fallback: 5 },
  { key: "scene", label: "场景图", min: 0, max: 6, fallback: 2 },
  { key: "selling", label: "卖点图", min: 0, max: 6, fallback: 1 },
  { key: "detail", label: "细节/详情图", min: 0, max: 10, fallback: 2 },
  { key: "sku", label: "SKU 图", min: 0, max: 6, fallback: 1 },
];

export function defaultCounts(): ImageStudioCounts {
  return Object.fromEntries(kCountFields.map((field) => [field.key, field.fallback])) as ImageStudioCounts;
}

/**
 * The count a typed value stands for: an emptied field counts as 0, a number
 * is cut to an integer and held to the field's range, anything else gives
 * the field's default.
 */
export function clampCount(key: CountKey, entered: string): number {
  const field = kCountFields.find((candidate) => candidate.key === key)!;
  const value = Number(entered);
  if (!Number.isFinite(value)) return field.fallback;
  return Math.min(field.max, Math.max(field.min, Math.trunc(value)));
}

const kSummaryKinds = ["main", "scene", "selling", "detail", "sku"] as const;

/**
 * A set image's name on its tile: "主图 · 第 1 张"; the one detail page has no number (its index 100 is no position in
 * the set), and is not called ready to upload while its quality note warns against a picture it was drawn from.
 */
export function assetTileName(asset: { kind: string; index: number; quality?: string | null; consistencyNote?: string | null }): string {
  if (asset.kind === "detail_page") return assetWarnings(asset).length > 0 ? kDetailPageWithWarnings : kindLabel(asset.kind);
  return `${kindLabel(asset.kind)} · 第 ${asset.index} 张`;
}

const kDetailPageWithWarnings = "详情页长图（用到的图有问题，先处理再上传）";

/**
 * The warnings a set image's quality note carries after "；注意：" (text
 * that may remain in the model's picture, text pressed onto the product),
 * for its tile, each once; the consistency note, shown on its own badge, is
 * left out.
 */
export function assetWarnings(asset: { quality?: string | null; consistencyNote?: string | null }): string[] {
  const [, ...notes] = (asset.quality ?? "").split("；注意：");
  const shown = (asset.consistencyNote ?? "").trim();
  // Each warning once: a note can repeat one, and the tile keys its lines by their text.
  return [...new Set(notes.map((note) => note.trim()))].filter((note) => note !== "" && note !== shown);
}

/** "主图 5 · 场景图 2 …": the planned images per kind, kinds with none left out. */
export function planSummary(plan: ReadonlyArray<{ kind: string }> | null | undefined): string {
  const items = plan ?? [];
  return kSummaryKinds
    .map((kind) => [kind, items.filter((item) => item.kind === kind).length] as const)
    .filter(([, count]) => count > 0)
    .map(([kind, count]) => `${kindLabel(kind)} ${count}`)
    .join(" · ");
}

/**
 * The planned images a run has made so far: each is marked on its plan item
 * as it is made. (A set made again shows the earlier pictures until its first
 * new one is made, so the pictures shown are no measure of the run.)
 */
export function doneCount(task: ImageStudioTask): number {
  return (task.plan ?? []).filter((item) => item.status === "GENERATED").length;
}

/** Tasks with something to show: facts, a plan, images or a sample image; in list order. */
export function visibleTasks(tasks: readonly ImageStudioTask[]): ImageStudioTask[] {
  return tasks.filter(
    (task) =>
      Boolean(task.facts) ||
      (task.plan ?? []).length > 0 ||
      (task.remainingAssets ?? []).length > 0 ||
      Boolean(task.sampleAsset?.outputPath),
  );
}

/**
 * Whether a task's facts still wait for the seller's confirmation: a task
 * made from a name alone comes back IMPORTED with the facts its form gave,
 * and a recognised one waits in FACTS_REVIEW. Planning takes only confirmed
 * facts, so such a card offers the confirmation rather than the whole set.
 */
export function factsAwaitConfirmation(task: Pick<ImageStudioTask, "status" | "facts">): boolean {
  return Boolean(task.facts) && (task.status === "IMPORTED" || task.status === "FACTS_REVIEW");
}

/**
 * A task that analysis left BLOCKED or FAILED is refused by planning and by
 * the facts' confirmation; with its facts it is led on by a new plan
 * (replan), which the set run then follows.
 */
export function setLeadsOnByReplan(task: Pick<ImageStudioTask, "status" | "facts">): boolean {
  return Boolean(task.facts) && (task.status === "BLOCKED" || task.status === "FAILED");
}

/** The first task whose facts wait for the seller and whose dialog has not opened by itself yet. */
export function taskForAutomaticFacts(tasks: readonly ImageStudioTask[], opened: ReadonlySet<string>): ImageStudioTask | undefined {
  return tasks.find(
    (task) => task.status === "FACTS_REVIEW" && Boolean(task.facts) && (task.plan ?? []).length === 0 && !opened.has(task.id),
  );
}

// --- cost ------------------------------------------------------------------

export interface NoticePart {
  text: string;
  strong?: boolean;
}

export interface CostNotice {
  tone: "warning" | "info";
  parts: NoticePart[];
}

/** The page's notice about how the set's images will be made and what they cost. */
export function costNotice(hint: ImageStudioCostHint): CostNotice {
  if (hint.route === "local_composition" && hint.localModelReady === false) {
    // Nothing is offered that cannot run: the note says what is missing and where it goes.
    return {
      tone: "warning",
      parts: [
        { text: "当前没有可用的生图模型，本地抠图合成也无法运行", strong: true },
        { text: "：在「AI 服务」里配好生图模型（免费模型即可），或放好本地抠图模型后重试。" },
        ...(hint.note ? [{ text: ` ${hint.note}` }] : []),
      ],
    };
  }
  const parts: NoticePart[] =
    hint.route === "local_composition"
      ? [
          { text: "当前没有可用的生图模型，只能本地抠图合成", strong: true },
          { text: "：整套图围绕你的实拍角度做， 做不出 45 度、侧面、背面这些没拍过的机位。请在「AI 服务」里配好生图模型（免费模型即可）后重试。" },
        ]
      : [
          { text: "当前用 " },
          { text: hint.routeLabel, strong: true },
          ...(hint.route === "free_model" ? [{ text: "（不花钱）" }] : []),
          { text: "：" },
          { text: hint.effectiveModel, strong: true },
          ...(hint.route === "free_model" ? [] : [{ text: `（${perImagePrice(hint.unitPrice)}）` }]),
          { text: "。 实拍图里没有的机位会由这个模型推导，并在成片上标注为「AI 推导示意图」。" },
        ];
  if (hint.note) parts.push({ text: ` ${hint.note}` });
  return { tone: hint.route === "local_composition" ? "warning" : "info", parts };
}

/** The card's one-line cost route. */
export function costRouteLine(hint: ImageStudioCostHint): string {
  if (hint.route === "local_composition" && hint.localModelReady === false) return "本地合成无法运行 · 缺少本地抠图模型";
  if (hint.route === "local_composition") return "本地合成 · 不调用生图模型 · 不会补新机位";
  if (hint.route === "free_model") return `免费生图模型 · ${hint.effectiveModel}（不花钱）`;
  return `效果优先 · ${hint.effectiveModel}（${perImagePrice(hint.unitPrice)}）`;
}

/** A price reads "每张 ¥0.30"; a price the provider sets reads as its own words. */
function perImagePrice(unitPrice: string): string {
  return /^[¥￥$0-9]/.test(unitPrice) ? `每张 ${unitPrice}` : unitPrice;
}

// --- facts -----------------------------------------------------------------

/** The facts as the editor takes them; every other field stays as it came. */
export function normaliseFacts(facts: ImageStudioFacts): EditableFacts {
  return {
    ...facts,
    sellingPoints: [...(facts.sellingPoints ?? [])],
    components: [...(facts.components ?? [])],
    functions: [...(facts.functions ?? [])],
    usageScenes: [...(facts.usageScenes ?? [])],
    color: facts.color ?? "",
    structure: facts.structure ?? "",
    structureSource: facts.structureSource ?? "",
  };
}

/** A list as its field shows it. */
export function joinList(items: readonly string[]): string {
  return items.join("，");
}

/** A list field's text as items: split at either comma, trimmed, blanks dropped. */
export function splitList(text: string): string[] {
  return text
    .split(/[，,]/u)
    .map((item) => item.trim())
    .filter((item) => item !== "");
}

// --- start -----------------------------------------------------------------

/** The photos a task starts from: the chosen one as the front, then the extra angles given. */
export function sourceImagesFrom(pairs: ReadonlyArray<readonly [string, string | null | undefined]>): ImageStudioSourceImage[] {
  return pairs
    .map(([angle, path]) => [angle, (path ?? "").trim()] as const)
    .filter(([, path]) => path !== "")
    .map(([angle, path]) => ({ path, assetRef: null, angle, rightsConfirmed: true, source: "user_photo", sourceDomain: null }));
}

// A file name holds at most 255 bytes of UTF-8. A product part of 180 and a
// kind part of 48 leave room for the index and ".png" even when every
// character takes four bytes (an emoji, a rare character of a name).
const kProductPartBytes = 180;
const kKindPartBytes = 48;

/**
 * A text as a file name part: no path separators, reserved or control characters, at most 60 characters and
 * `maxBytes` bytes of UTF-8, cut between characters.
 */
function fileNamePart(text: string, maxBytes: number): string {
  const clean = Array.from(text, (c) => (c.charCodeAt(0) < 0x20 || c === "\u007f" || '/\\:*?"<>|'.includes(c) ? " " : c))
    .join("")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^\.+/, "")
    .trim();
  const encoder = new TextEncoder();
  let part = "";
  let bytes = 0;
  for (const c of Array.from(clean).slice(0, 60)) {
    bytes += encoder.encode(c).length;
    if (bytes > maxBytes) break;
    part += c;
  }
  return part.trim();
}

/**
 * The name the save dialog offers for an image: "无线静音鼠标 M330 主图 1.png", the sample
 * "… 首图样片.png", the detail page "… 详情页长图.png" (no number); "商品" when the product has no usable name.
 */
export function saveFileName(productName: string, asset: { kind: string; index: number } | "sample"): string {
  const product = fileNamePart(productName, kProductPartBytes) || "商品";
  if (asset === "sample") return `${product} 首图样片.png`;
  const kind = fileNamePart(kindLabel(asset.kind).replace(/（[^）]*）$/, ""), kKindPartBytes);
  return asset.kind === "detail_page" ? `${product} ${kind}.png` : `${product} ${kind} ${asset.index}.png`;
}

/** The name of a file: the text after the last "/" or "\". */
export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}
