import { describe, expect, it } from "vitest";
import type { ImageStudioCostHint, ImageStudioTask } from "./api/studio-records";
import { angleLabel, kindLabel, materialSourceLabel, provenanceClass, provenanceLabel, statusLabel } from "./studio-labels";
import {
  assetTileName,
  assetWarnings,
  clampCount,
  costNotice,
  costRouteLine,
  defaultCounts,
  doneCount,
  fileName,
  joinList,
  normaliseFacts,
  planSummary,
  saveFileName,
  sourceImagesFrom,
  splitList,
  taskForAutomaticFacts,
  visibleTasks,
} from "./studio-rules";

function task(fields: Partial<ImageStudioTask>): ImageStudioTask {
  return { id: "t", productName: "保温杯", status: "PLANNING", facts: null, plan: [], sampleAsset: null, remainingAssets: [], ...fields };
}

const kFacts = { productName: "保温杯", category: "杯具", brand: "飞科", model: "FS367", material: "不锈钢", function: "保温" };

describe("image counts", () => {
  it.each([
    ["main", "12", 10],
    ["main", "2.7", 2],
    ["main", "", 1],
    ["main", "abc", 5],
    ["scene", "-1", 0],
    ["scene", "", 0],
    ["scene", "abc", 2],
    ["detail", "9.9", 9],
    ["sku", "Infinity", 1],
  ] as const)("%s %j -> %d", (key, entered, expected) => {
    expect(clampCount(key, entered)).toBe(expected);
  });

  it("start from their defaults", () => {
    expect(defaultCounts()).toEqual({ main: 5, scene: 2, selling: 1, detail: 2, sku: 1 });
  });
});

describe("a card's figures", () => {
  it("summarises the plan per kind in a fixed order, leaving out kinds with none and unknown kinds", () => {
    const plan = ["sku", "main", "detail_page", "main", "detail", "selling", "main"].map((kind) => ({ kind }));
    expect(planSummary(plan)).toBe("主图 3 · 卖点图 1 · 细节图 1 · SKU 图 1");
    expect(planSummary([])).toBe("");
    expect(planSummary(null)).toBe("");
  });

  it("counts the planned images the run has made, not the earlier pictures still shown", () => {
    const plan = ["GENERATED", "BLOCKED", "PLANNED"].map((status) => ({ kind: "main", status }));
    const earlier = [1, 2, 3, 100].map((index) => ({ kind: index === 100 ? "detail_page" : "main", index, outputPath: `/${index}.png` }));
    expect(doneCount(task({ plan, remainingAssets: earlier }))).toBe(1);
    expect(doneCount(task({ plan: null }))).toBe(0);
  });

  it("lists tasks with facts, a plan, images or a made sample, in list order", () => {
    const tasks = [
      task({ id: "bare" }),
      task({ id: "facts", facts: kFacts }),
      task({ id: "sample-unmade", sampleAsset: { kind: "main", index: 0, outputPath: null } }),
      task({ id: "plan", plan: [{ kind: "main" }] }),
      task({ id: "failed-images", remainingAssets: [{ kind: "main", index: 1, error: "超时" }] }),
      task({ id: "sample", sampleAsset: { kind: "main", index: 0, outputPath: "/s.png" } }),
    ];
    expect(visibleTasks(tasks).map((entry) => entry.id)).toEqual(["facts", "plan", "failed-images", "sample"]);
  });

  it("opens the facts dialog by itself only for a task waiting for its facts, once", () => {
    const tasks = [
      task({ id: "planned", status: "FACTS_REVIEW", facts: kFacts, plan: [{ kind: "main" }] }),
      task({ id: "no-facts", status: "FACTS_REVIEW" }),
      task({ id: "other", status: "PLANNING", facts: kFacts }),
      task({ id: "a", status: "FACTS_REVIEW", facts: kFacts }),
      task({ id: "b", status: "FACTS_REVIEW", facts: kFacts }),
    ];
    expect(taskForAutomaticFacts(tasks, new Set())?.id).toBe("a");
    expect(taskForAutomaticFacts(tasks, new Set(["a"]))?.id).toBe("b");
    expect(taskForAutomaticFacts(tasks, new Set(["a", "b"]))).toBeUndefined();
  });
});

describe("cost", () => {
  const hint = (fields: Partial<ImageStudioCostHint>): ImageStudioCostHint => ({
    route: "paid_model",
    routeLabel: "效果优先",
    effectiveModel: "gpt-image-1",
    unitPrice: "¥0.30",
    note: null,
    ...fields,
  });
  const text = (notice: ReturnType<typeof costNotice>) => notice.parts.map((part) => (part.strong ? `**${part.text}**` : part.text)).join("");

  it.each([
    [
      hint({ route: "local_composition", note: "生图模型测试失败" }),
      "warning",
      "**当前没有可用的生图模型，只能本地抠图合成**：整套图围绕你的实拍角度做， 做不出 45 度、侧面、背面这些没拍过的机位。请在「AI 服务」里配好生图模型（免费模型即可）后重试。 生图模型测试失败",
      "本地合成 · 不调用生图模型 · 不会补新机位",
    ],
    [
      hint({ route: "local_composition", localModelReady: false, note: "本机缺少本地抠图模型 u2netp.onnx。" }),
      "warning",
      "**当前没有可用的生图模型，本地抠图合成也无法运行**：在「AI 服务」里配好生图模型（免费模型即可），或放好本地抠图模型后重试。 本机缺少本地抠图模型 u2netp.onnx。",
      "本地合成无法运行 · 缺少本地抠图模型",
    ],
    [
      hint({ route: "free_model", routeLabel: "免费模型", effectiveModel: "Kolors" }),
      "info",
      "当前用 **免费模型**（不花钱）：**Kolors**。 实拍图里没有的机位会由这个模型推导，并在成片上标注为「AI 推导示意图」。",
      "免费生图模型 · Kolors（不花钱）",
    ],
    [
      hint({ note: "按张计费" }),
      "info",
      "当前用 **效果优先**：**gpt-image-1**（每张 ¥0.30）。 实拍图里没有的机位会由这个模型推导，并在成片上标注为「AI 推导示意图」。 按张计费",
      "效果优先 · gpt-image-1（每张 ¥0.30）",
    ],
    [
      hint({ unitPrice: "以服务商计价为准" }),
      "info",
      "当前用 **效果优先**：**gpt-image-1**（以服务商计价为准）。 实拍图里没有的机位会由这个模型推导，并在成片上标注为「AI 推导示意图」。",
      "效果优先 · gpt-image-1（以服务商计价为准）",
    ],
  ])("route %#", (given, tone, notice, line) => {
    expect(costNotice(given).tone).toBe(tone);
    expect(text(costNotice(given))).toBe(notice);
    expect(costRouteLine(given)).toBe(line);
  });
});

describe("labels", () => {
  it("name statuses, kinds and angles, and show an unknown id as it stands", () => {
    expect(["IMPORTED", "FACTS_REVIEW", "BATCH_GENERATING", "BLOCKED", "SOMETHING"].map(statusLabel)).toEqual(["已导入", "待确认资料", "批量生成中", "受阻", "SOMETHING"]);
    expect(["main", "detail", "sku", "detail_page", "poster"].map(kindLabel)).toEqual(["主图", "细节图", "SKU 图", "详情页长图（可直接上传）", "poster"]);
    expect([{ kind: "main", index: 1 }, { kind: "detail_page", index: 100 }].map(assetTileName)).toEqual(["主图 · 第 1 张", "详情页长图（可直接上传）"]);
    // A detail page drawn from a picture the set warns against is not called ready to upload.
    expect(
      assetTileName({
        kind: "detail_page",
        index: 100,
        quality: "本地排版详情页长图；尺寸 750x2843，用到的图有问题，处理后再上传到详情页；注意：第 2 张（场景图）：生图模型只返回了 64x64 的小图",
      }),
    ).toBe("详情页长图（用到的图有问题，先处理再上传）");
    // A set image's warnings, for its tile; the consistency note has its own badge.
    const background = "本张场景背景生成失败（超时），已用本地摄影棚背景代替";
    expect(
      [
        { quality: "本地排版中文完成；生图模型 m（效果优先）；参考：实拍图；尺寸 800x800；注意：模型底图可能残留文字，建议重新生成这张" },
        { quality: `本地合成；参考：实拍图；尺寸 800x800；注意：${background}；注意：版式两端都放不开文字`, consistencyNote: background },
        { quality: "本地排版中文完成；尺寸 800x800" },
        { quality: null },
        { quality: "本地合成；注意：版式两端都放不开文字；注意：版式两端都放不开文字" },
      ].map(assetWarnings),
    ).toEqual([["模型底图可能残留文字，建议重新生成这张"], ["版式两端都放不开文字"], [], [], ["版式两端都放不开文字"]]);
    expect(["front", "side", "back", "top_detail", "three_quarter", "detail", "lifestyle", "size", "top", "camera_x"].map(angleLabel)).toEqual([
      "正面", "侧面", "背面", "顶部细节", "45 度", "局部细节", "使用场景", "尺寸比例", "顶部", "camera_x",
    ]);
  });

  it.each([
    ["user_photo", "你的实拍图", "real"],
    ["public_web", "公开网页资料", "real"],
    ["ai_inferred", "AI 推导示意图", "inferred"],
    ["generated", "AI 生成", "inferred"],
    ["forum", "forum", "real"],
    ["", "未知来源", "real"],
    [null, "未知来源", "real"],
  ] as const)("provenance %s", (provenance, label, kind) => {
    expect(provenanceLabel(provenance)).toBe(label);
    expect(provenanceClass(provenance)).toBe(kind);
  });

  it("adds the source site to a material's label when known", () => {
    expect(materialSourceLabel({ provenance: "ecommerce", sourceDomain: "item.jd.com" })).toBe("电商公开资料（item.jd.com）");
    expect(materialSourceLabel({ provenance: "official", sourceDomain: null })).toBe("官方资料");
    expect(materialSourceLabel({ provenance: "official", sourceDomain: "" })).toBe("官方资料");
  });
});

describe("facts", () => {
  it("are normalised into copies with every edited text present, other fields kept", () => {
    const points = ["保温 12 小时"];
    const given = { ...kFacts, sellingPoints: points, components: null, dimensions: "7×21cm", confidence: 0.8, unknownFacts: ["容量"] };
    const facts = normaliseFacts(given);
    expect(facts).toEqual({
      ...kFacts,
      sellingPoints: ["保温 12 小时"],
      components: [],
      functions: [],
      usageScenes: [],
      color: "",
      structure: "",
      structureSource: "",
      dimensions: "7×21cm",
      confidence: 0.8,
      unknownFacts: ["容量"],
    });
    facts.sellingPoints.push("防漏");
    expect(points).toEqual(["保温 12 小时"]);
    expect(normaliseFacts({ ...kFacts, color: "米白", structure: "双层", structureSource: "说明书" })).toMatchObject({ color: "米白", structure: "双层", structureSource: "说明书" });
  });

  it("lists are shown joined by a full-width comma and read back at either comma", () => {
    expect(joinList(["滚轮", "侧键", "Type-C 接口"])).toBe("滚轮，侧键，Type-C 接口");
    expect(splitList(" 滚轮，侧键,, Type-C 接口 ，，")).toEqual(["滚轮", "侧键", "Type-C 接口"]);
    expect(splitList("   ")).toEqual([]);
    expect(splitList(joinList(["a", "b"]))).toEqual(["a", "b"]);
  });
});

describe("start", () => {
  it("keeps the photos given, trimmed, as the seller's own", () => {
    expect(sourceImagesFrom([["front", " /p/front.jpg "], ["side", ""], ["back", "  "], ["top_detail", "/p/top.png"]])).toEqual([
      { path: "/p/front.jpg", assetRef: null, angle: "front", rightsConfirmed: true, source: "user_photo", sourceDomain: null },
      { path: "/p/top.png", assetRef: null, angle: "top_detail", rightsConfirmed: true, source: "user_photo", sourceDomain: null },
    ]);
  });

  it("names a file by the text after the last slash of either kind", () => {
    expect(fileName("/home/a/侧面 1.jpg")).toBe("侧面 1.jpg");
    expect(fileName("C:\\photos\\back.png")).toBe("back.png");
    expect(fileName("plain.webp")).toBe("plain.webp");
  });
});

describe("save name", () => {
  it.each([
    ["无线静音鼠标 M330", { kind: "main", index: 1 }, "无线静音鼠标 M330 主图 1.png"],
    ["无线静音鼠标 M330", { kind: "sku", index: 3 }, "无线静音鼠标 M330 SKU 图 3.png"],
    ["无线静音鼠标 M330", { kind: "detail_page", index: 100 }, "无线静音鼠标 M330 详情页长图.png"],
    ["无线静音鼠标 M330", "sample", "无线静音鼠标 M330 首图样片.png"],
    ["../杯子: 500ml/黑*色?\n", { kind: "scene", index: 2 }, "杯子 500ml 黑 色 场景图 2.png"],
    ['  "<|>"  ', { kind: "main", index: 1 }, "商品 主图 1.png"],
    ["长".repeat(80), { kind: "main", index: 1 }, `${"长".repeat(60)} 主图 1.png`],
    ["杯", { kind: "poster", index: 1 }, "杯 poster 1.png"],
    // Four bytes a character: the name still fits the 255 bytes a file name may hold.
    ["😀".repeat(80), { kind: "detail_page", index: 100 }, `${"😀".repeat(45)} 详情页长图.png`],
    ["😀".repeat(80), { kind: "😀".repeat(80), index: 4294967295 }, `${"😀".repeat(45)} ${"😀".repeat(12)} 4294967295.png`],
  ] as const)("%j %j -> %s", (product, asset, expected) => {
    expect(saveFileName(product, asset)).toBe(expected);
    expect(new TextEncoder().encode(expected).length).toBeLessThanOrEqual(255);
  });
});
