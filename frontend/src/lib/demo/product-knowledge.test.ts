import { beforeEach, describe, expect, it } from "vitest";
import { emulateCommand } from "./app-emulator";
import { installMemoryStorage } from "./memory-storage";
import { kProductKnowledgeKey, type DemoRecord } from "./storage";

let items: Map<string, string>;
beforeEach(() => {
  items = installMemoryStorage();
});

const failure = (promise: Promise<unknown>) => promise.then(() => "resolved", (error: Error) => error.message);
const app = (command: string, args: DemoRecord = {}) => emulateCommand(command, args) as Promise<DemoRecord>;

const kSheet = [
  "功能：静音 加湿",
  "用法: 每天清洗水箱；规格：容量：4L",
  "",
  "卖点：超静音",
  "常见问题：能否用自来水",
  "注意：不可加精油",
  "适用人群：母婴",
  "展示图片：白底主图",
  "Spec: 220V",
  "收到后有问题随时联系我们",
].join("\n");

describe("the demo's product-knowledge analyzer", () => {
  it("sorts each line into an item type, with its label's confidence", async () => {
    const record = await app("analyze_product_knowledge", { input: { name: " 加湿器 ", product_id: " p-1 ", category: " 家电 ", raw_content: kSheet } });
    expect(record.id).toMatch(/^product-knowledge-[0-9a-f-]{36}$/);
    expect(record.items.map((item: DemoRecord) => [item.item_type, item.content, item.confidence])).toEqual([
      ["feature", "静音 加湿", 0.92],
      ["usage", "每天清洗水箱", 0.92],
      ["specification", "容量：4L", 0.92],
      ["selling_point", "超静音", 0.92],
      ["faq", "能否用自来水", 0.92],
      ["warning", "不可加精油", 0.92],
      ["audience", "母婴", 0.92],
      ["image_suggestion", "白底主图", 0.92],
      ["specification", "220V", 0.92],
      ["customer_reply", "收到后有问题随时联系我们", 0.62],
    ]);
    expect(record.items[0]).toMatchObject({ id: `${record.id}-item-1`, knowledge_id: record.id, source: "local_analyzer_v1" });
    expect(record).toMatchObject({ name: "加湿器", product_id: "p-1", category: "家电", knowledge_version: 1, status: "needs_review", human_confirmed: false });
    expect(record.structured_content).toMatchObject({ name: "加湿器", features: ["静音 加湿"], specifications: ["容量：4L", "220V"], warnings: ["不可加精油"] });
    expect(record.structured_content.items.customer_reply).toEqual(["收到后有问题随时联系我们"]);
    expect(await app("get_product_knowledge")).toEqual([record]);
  });

  it("renews a record on a second analysis, keeping when it was created", async () => {
    const first = await app("analyze_product_knowledge", { input: { name: "A", raw_content: "功能：一" } });
    await app("analyze_product_knowledge", { input: { name: "B", raw_content: "功能：二" } });
    await app("save_product_knowledge", { input: { id: first.id, items: [{ item_type: "feature", content: "一" }] } });
    const again = await app("analyze_product_knowledge", { input: { id: first.id, name: "A", raw_content: "功能：一；用法：三" } });
    expect(again).toMatchObject({ created_at: first.created_at, knowledge_version: 3, status: "needs_review", human_confirmed: false });
    const list = (await emulateCommand("get_product_knowledge")) as DemoRecord[];
    expect(list.map((record) => record.name)).toEqual(["A", "B"]);
  });

  it("confirms the items a person edited and refuses blank ones or a missing record", async () => {
    const record = await app("analyze_product_knowledge", { input: { name: "A", raw_content: "功能：一\n用法：二" } });
    const before = items.get(kProductKnowledgeKey);
    expect(await failure(app("save_product_knowledge", { input: { id: record.id, items: [{ item_type: "feature", content: "  " }] } }))).toBe("知识条目内容不能为空");
    expect(await failure(app("save_product_knowledge", { input: { id: "nope", items: [] } }))).toBe("产品知识不存在");
    expect(items.get(kProductKnowledgeKey)).toBe(before);

    const saved = await app("save_product_knowledge", {
      input: { id: record.id, items: [{ id: `${record.id}-item-1`, item_type: "selling_point", content: " 改过 " }, { item_type: "faq", content: "新增" }] },
    });
    expect(saved).toMatchObject({ status: "confirmed", human_confirmed: true, knowledge_version: 2, structured_content: record.structured_content });
    expect(saved.items.map((item: DemoRecord) => [item.item_type, item.content, item.confidence, item.source])).toEqual([
      ["selling_point", "改过", 1, "human_confirmed"],
      ["faq", "新增", 1, "human_confirmed"],
    ]);
    expect(saved.items[0].id).toBe(`${record.id}-item-1`);
    expect(saved.items[1].id).toMatch(new RegExp(`^${record.id}-item-\\d+-1$`));
  });

  it("refuses a blank name or text, reads an unreadable list as empty and deletes a record", async () => {
    expect(await failure(app("analyze_product_knowledge", { input: { name: " ", raw_content: "x" } }))).toBe("产品名称不能为空");
    expect(await failure(app("analyze_product_knowledge", { input: { name: "A", raw_content: " \n " } }))).toBe("产品资料不能为空");
    expect(items.has(kProductKnowledgeKey)).toBe(false);

    items.set(kProductKnowledgeKey, "garbage");
    expect(await emulateCommand("get_product_knowledge")).toEqual([]);
    const record = await app("analyze_product_knowledge", { input: { name: "A", raw_content: "x" } });
    expect(await emulateCommand("delete_product_knowledge", { knowledge_id: record.id })).toBeNull();
    expect(JSON.parse(items.get(kProductKnowledgeKey) as string)).toEqual([]);
  });
});
