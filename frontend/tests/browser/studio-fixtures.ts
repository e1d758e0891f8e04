// Image studio tasks for the browser tests and screenshots, and a small
// scripted studio back end: it keeps the task list, answers the studio's
// commands from it, and lets a test hold any command until it says go.
// Every call returns fresh objects.
import type {
  ImageStudioAsset,
  ImageStudioCostHint,
  ImageStudioFacts,
  ImageStudioPlanItem,
  ImageStudioTask,
} from "../../src/features/image-studio/api/studio-records";
import type { CommandHandler } from "./harness";

export function studioFacts(fields: Partial<ImageStudioFacts> = {}): ImageStudioFacts {
  return {
    productName: "双层不锈钢保温杯 500ml",
    category: "杯具",
    brand: "飞科",
    model: "FS367",
    material: "304 不锈钢",
    function: "保温保冷",
    usage: "通勤",
    sellingPoints: ["12 小时保温", "一键开盖"],
    dimensions: "7×21cm",
    unknownFacts: ["容量误差"],
    confidence: 0.86,
    color: "米白",
    components: ["杯盖", "杯身"],
    functions: [],
    usageScenes: ["办公室"],
    structure: "",
    structureSource: "",
    ...fields,
  };
}

export function planOf(...kinds: string[]): ImageStudioPlanItem[] {
  return kinds.map((kind, index) => ({ index: index + 1, kind, purpose: "", status: "planned" }));
}

export function asset(fields: Partial<ImageStudioAsset>): ImageStudioAsset {
  return { kind: "main", index: 1, outputPath: null, quality: null, error: null, provenance: "user_photo", sourceLabel: "", consistencyNote: null, ...fields };
}

export function studioTask(fields: Partial<ImageStudioTask> = {}): ImageStudioTask {
  return {
    id: "image-studio-cup",
    productName: "双层不锈钢保温杯 500ml",
    status: "PLANNING",
    error: null,
    facts: studioFacts(),
    plan: [],
    planNote: null,
    sampleAsset: null,
    remainingAssets: [],
    knowledge: { materials: [], researchNote: "" },
    missingAngles: [],
    sourceImages: [{ path: "/home/seller/photos/cup.jpg", assetRef: null, angle: "front", rightsConfirmed: true, source: "user_photo", sourceDomain: null }],
    ...fields,
  };
}

export const kAssetFolder = "/home/seller/.local/share/lumora/listing-assets/image-studio-cup";

/** A finished set: materials of both kinds, made images and one that failed. */
export function finishedTask(): ImageStudioTask {
  return studioTask({
    id: "image-studio-done",
    productName: "无线静音鼠标 M330",
    status: "COMPLETED",
    facts: studioFacts({ productName: "无线静音鼠标 M330", brand: "罗技", model: "M330", material: "" }),
    plan: planOf("main", "main", "scene", "selling", "detail"),
    planNote: "侧面没有找到官方图，参考 https://example.com/m330 推导。",
    sampleAsset: asset({ kind: "main", index: 1, outputPath: `${kAssetFolder}/sample 1.png`, quality: "清晰度良好，主体完整", sourceLabel: "你的实拍图" }),
    remainingAssets: [
      asset({ kind: "main", index: 1, outputPath: `${kAssetFolder}/主图 1.png`, sourceLabel: "你的实拍图", consistencyNote: "颜色一致" }),
      asset({ kind: "main", index: 2, outputPath: null, error: "生图模型超时" }),
      asset({ kind: "scene", index: 3, outputPath: `${kAssetFolder}/scene#3?.png`, provenance: "ai_inferred", sourceLabel: "侧面推导" }),
      asset({ kind: "selling", index: 4, outputPath: null, error: null }),
      asset({ kind: "detail", index: 5, outputPath: `${kAssetFolder}/detail 5.png`, sourceLabel: "官方资料" }),
    ],
    knowledge: {
      materials: [
        { angle: "front", kind: "product_photo", provenance: "user_photo", sourceLabel: "你的实拍图", sourceDomain: null, localPath: null, note: "卖家上传" },
        { angle: "side", kind: "web_image", provenance: "ecommerce", sourceLabel: "电商", sourceDomain: "item.jd.com", localPath: null, note: "京东商品页" },
        { angle: "back", kind: "inferred_view", provenance: "ai_inferred", sourceLabel: "AI", sourceDomain: null, localPath: null, note: "由正面推导" },
      ],
      researchNote: "找到 2 张同款图，来源 https://item.jd.com/100.html",
    },
    missingAngles: ["back", "top_detail"],
  });
}

export function paidHint(fields: Partial<ImageStudioCostHint> = {}): ImageStudioCostHint {
  return { route: "paid_model", routeLabel: "效果优先", effectiveModel: "gpt-image-1", unitPrice: "¥0.30", note: null, ...fields };
}

export interface Gate {
  /** Resolves once the held command has been called. */
  reached: Promise<void>;
  /** Lets the held command answer (or fail with `error`). */
  release(error?: string): void;
}

export interface StudioBackEnd {
  tasks: ImageStudioTask[];
  hints: Record<string, ImageStudioCostHint>;
  handlers: Record<string, CommandHandler>;
  /** Holds the next call of `command` until released; its answer comes from `then` when given. */
  hold(command: string): Gate;
  task(id: string): ImageStudioTask;
}

export function studioBackEnd(tasks: ImageStudioTask[]): StudioBackEnd {
  const gates = new Map<string, { arrive: () => void; wait: Promise<string | undefined> }>();
  const backEnd: StudioBackEnd = {
    tasks,
    hints: {},
    handlers: {},
    hold(command) {
      let arrive = () => {};
      let release: (error?: string) => void = () => {};
      const reached = new Promise<void>((resolve) => (arrive = resolve));
      const wait = new Promise<string | undefined>((resolve) => (release = resolve));
      gates.set(command, { arrive, wait });
      return { reached, release };
    },
    task(id) {
      const found = backEnd.tasks.find((entry) => entry.id === id);
      if (!found) throw new Error(`任务不存在：${id}`);
      return found;
    },
  };
  // A held command waits for its gate; a released error makes it fail.
  const gated = (command: string, answer: (args: Record<string, unknown>) => unknown): CommandHandler => async (args) => {
    const gate = gates.get(command);
    if (gate) {
      gates.delete(command);
      gate.arrive();
      const error = await gate.wait;
      if (error) throw new Error(error);
    }
    return answer(args);
  };
  const byId = (args: Record<string, unknown>) => backEnd.task(String(args.taskId));
  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_image_studio_tasks: () => backEnd.tasks,
    get_image_studio_cost_hint: (args) => {
      const hint = backEnd.hints[String(args.taskId)];
      if (!hint) throw new Error("没有可用的生图路线");
      return hint;
    },
    create_image_studio_task: () => {
      const created = studioTask({ id: "image-studio-new", productName: "", status: "IMPORTED", facts: null, sourceImages: [] });
      backEnd.tasks = [created, ...backEnd.tasks];
      return created;
    },
    analyze_image_studio_task: (args) => Object.assign(byId(args), { status: "FACTS_REVIEW", facts: studioFacts(), productName: "双层不锈钢保温杯 500ml" }),
    confirm_image_studio_facts: (args) => {
      const input = args.input as { taskId: string; facts: ImageStudioFacts };
      return Object.assign(backEnd.task(input.taskId), { facts: input.facts, status: "PLANNING" });
    },
    research_image_studio_angles: byId,
    plan_image_studio_task: (args) => Object.assign(byId(args), { plan: planOf("main", "main", "scene") }),
    replan_image_studio_task: (args) => Object.assign(byId(args), { plan: planOf("main", "scene"), remainingAssets: [] }),
    generate_image_studio_set: (args) => {
      const task = byId(args);
      return Object.assign(task, {
        status: "COMPLETED",
        remainingAssets: (task.plan ?? []).map((item, index) => asset({ kind: item.kind, index: index + 1, outputPath: `${kAssetFolder}/${index + 1}.png` })),
      });
    },
    add_image_studio_reference_url: byId,
    delete_image_studio_task: (args) => {
      backEnd.tasks = backEnd.tasks.filter((entry) => entry.id !== args.taskId);
      return null;
    },
  };
  for (const [command, answer] of Object.entries(commands)) backEnd.handlers[command] = gated(command, answer);
  return backEnd;
}

/** A stand-in picture for a generated image: a product-like shape on a tint made from its path. */
export function assetPicture(address: string): string {
  let hue = 0;
  for (const character of address) hue = (hue * 31 + character.charCodeAt(0)) % 360;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400" viewBox="0 0 400 400">
  <rect width="400" height="400" fill="hsl(${hue} 45% 88%)"/>
  <ellipse cx="200" cy="330" rx="90" ry="16" fill="hsl(${hue} 30% 70%)"/>
  <rect x="140" y="90" width="120" height="240" rx="26" fill="hsl(${hue} 55% 42%)"/>
  <rect x="150" y="70" width="100" height="34" rx="10" fill="hsl(${hue} 25% 30%)"/>
</svg>`;
}
