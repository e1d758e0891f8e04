// The studio's fixed words: status, image kind, provenance and angle labels,
// the platforms offered and the reference angles a seller may name. An id
// without a label is shown as it stands.
import type { ImageStudioMaterial } from "./api/studio-records";

const kStatusLabels: Record<string, string> = {
  IMPORTED: "已导入",
  ANALYZING: "识别中",
  FACTS_REVIEW: "待确认资料",
  PLANNING: "已策划",
  SAMPLE_GENERATING: "生成样片中",
  SAMPLE_REVIEW: "样片待确认",
  BATCH_GENERATING: "批量生成中",
  COMPLETED: "已完成",
  BLOCKED: "受阻",
  FAILED: "失败",
};

const kKindLabels: Record<string, string> = {
  main: "主图",
  scene: "场景图",
  selling: "卖点图",
  detail: "细节图",
  sku: "SKU 图",
  detail_page: "详情页长图（可直接上传）",
};

export type ProvenanceClass = "real" | "inferred";

const kProvenance: Record<string, { label: string; kind: ProvenanceClass }> = {
  user_photo: { label: "你的实拍图", kind: "real" },
  official: { label: "官方资料", kind: "real" },
  ecommerce: { label: "电商公开资料", kind: "real" },
  video: { label: "视频公开资料", kind: "real" },
  public_web: { label: "公开网页资料", kind: "real" },
  ai_inferred: { label: "AI 推导示意图", kind: "inferred" },
  generated: { label: "AI 生成", kind: "inferred" },
};

/** The twelve shot angles with the labels the program gives them. */
const kAngleLabels: Record<string, string> = {
  front: "正面",
  three_quarter: "45 度",
  side: "侧面",
  back: "背面",
  top: "顶部",
  bottom: "底部",
  top_detail: "顶部细节",
  detail: "局部细节",
  size: "尺寸比例",
  lifestyle: "使用场景",
  packaging: "包装清单",
  structure: "内部结构",
};

export const kStudioPlatforms = ["淘宝", "天猫", "拼多多", "京东", "美团", "抖音", "快手", "1688", "亚马逊", "Shopee"] as const;

/** The angles a pasted same-product image may stand for, the default first. */
export const kReferenceAngles: ReadonlyArray<{ id: string; label: string }> = [
  { id: "side", label: "侧面" },
  { id: "back", label: "背面" },
  { id: "three_quarter", label: "45 度" },
  { id: "top", label: "顶部" },
  { id: "bottom", label: "底部" },
  { id: "top_detail", label: "顶部细节" },
  { id: "detail", label: "局部细节" },
  { id: "front", label: "正面" },
];

/** The extra photo rows of the start panel, in their order. */
export const kExtraPhotoAngles = ["side", "back", "top_detail"] as const;
export type ExtraPhotoAngle = (typeof kExtraPhotoAngles)[number];

export function statusLabel(status: string): string {
  return kStatusLabels[status] ?? status;
}

export function kindLabel(kind: string): string {
  return kKindLabels[kind] ?? kind;
}

export function angleLabel(angle: string): string {
  return kAngleLabels[angle] ?? angle;
}

export function provenanceLabel(provenance: string | null | undefined): string {
  const id = provenance ?? "";
  return kProvenance[id]?.label ?? (id === "" ? "未知来源" : id);
}

/** The class of a provenance's badge: AI-made material is marked apart from real material. */
export function provenanceClass(provenance: string | null | undefined): ProvenanceClass {
  return kProvenance[provenance ?? ""]?.kind ?? "real";
}

/** A material's source: its provenance label, and the site it came from when known. */
export function materialSourceLabel(material: Pick<ImageStudioMaterial, "provenance" | "sourceDomain">): string {
  const label = provenanceLabel(material.provenance);
  return material.sourceDomain ? `${label}（${material.sourceDomain}）` : label;
}
