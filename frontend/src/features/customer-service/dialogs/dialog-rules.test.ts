import { describe, expect, it } from "vitest";
import { loadWhileOpen } from "./load-while-open";
import { canSaveRoleProfile, listTextsOf, profileForSave, textLines, type StoreCustomerProfile } from "./role-profile";
import { canSaveSelectors, selectorProfileLine, selectorSaveArgs, selectorStatusTone } from "./selector-profiles";
import {
  candidateTrainingTarget,
  replyTrainingTarget,
  testMessageInput,
  testStatus,
} from "./test-conversation";
import { shownStore } from "../service-view/store-bar-state";
import { canSubmitTraining, initialTrainingForm, trainingSubmission, trainingTitle } from "./training-form";

const profile = (overrides: Partial<StoreCustomerProfile> = {}): StoreCustomerProfile => ({
  storeId: "global",
  storeName: "所有店铺",
  serviceName: "小露",
  serviceStyle: "professional",
  replyLength: "concise",
  emojiPolicy: "none",
  customerAddress: "您",
  customRules: [],
  servicePrinciples: [],
  prohibitedPromises: [],
  ...overrides,
});

describe("role profile", () => {
  it("splits list texts at LF and CR LF, trims lines and drops blank ones", () => {
    expect(textLines("  先理解问题 \r\n\r\n提醒按说明书使用\n   \n不承诺到货时间  ")).toEqual([
      "先理解问题",
      "提醒按说明书使用",
      "不承诺到货时间",
    ]);
    expect(textLines(" \n ")).toEqual([]);
  });

  it("saves the edited fields with a trimmed name and the lists from their texts", () => {
    const loaded = profile({ customRules: ["旧规则"], servicePrinciples: ["a", "b"] });
    expect(listTextsOf(loaded)).toEqual({ customRules: "旧规则", servicePrinciples: "a\nb", prohibitedPromises: "" });
    const saved = profileForSave(
      { ...loaded, serviceName: "  药房客服 ", serviceStyle: "friendly" },
      { customRules: "规则一\r\n 规则二 ", servicePrinciples: "", prohibitedPromises: "\n不承诺退款\n" },
    );
    expect(saved).toEqual({
      ...loaded,
      serviceName: "药房客服",
      serviceStyle: "friendly",
      customRules: ["规则一", "规则二"],
      servicePrinciples: [],
      prohibitedPromises: ["不承诺退款"],
    });
  });

  it("cannot be saved without a profile, with a blank name, or while loading or saving", () => {
    expect(canSaveRoleProfile(profile(), false, false)).toBe(true);
    expect(canSaveRoleProfile(null, false, false)).toBe(false);
    expect(canSaveRoleProfile(profile({ serviceName: "   " }), false, false)).toBe(false);
    expect(canSaveRoleProfile(profile(), true, false)).toBe(false);
    expect(canSaveRoleProfile(profile(), false, true)).toBe(false);
  });
});

describe("a dialog's load", () => {
  it("drops a result or failure that arrives after the dialog closed", async () => {
    const seen: string[] = [];
    let answer!: (value: string) => void;
    let refuse!: (error: unknown) => void;
    const cancelResult = loadWhileOpen(() => new Promise<string>((resolve) => (answer = resolve)), (value) => seen.push(value), (text) => seen.push(`error ${text}`));
    const cancelFailure = loadWhileOpen(() => new Promise<string>((_, reject) => (refuse = reject)), (value) => seen.push(value), (text) => seen.push(`error ${text}`));
    cancelResult();
    cancelFailure();
    answer("late profile");
    refuse(new Error("late failure"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual([]);
  });

  it("delivers while open, failures as their text (also a load that throws at once)", async () => {
    const seen: string[] = [];
    loadWhileOpen(async () => "profile", (value) => seen.push(value), (text) => seen.push(`error ${text}`));
    loadWhileOpen(() => Promise.reject("数据库忙"), () => undefined, (text) => seen.push(`error ${text}`));
    loadWhileOpen(
      () => {
        throw new Error("no bridge");
      },
      () => undefined,
      (text) => seen.push(`error ${text}`),
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen.sort()).toEqual(["error no bridge", "error 数据库忙", "profile"]);
  });
});

describe("page adaptation", () => {
  it("sends trimmed selectors and an empty reply-box selector when only the send button is given", () => {
    expect(selectorSaveArgs({ accountId: "a1", platform: "美团" }, "   ", " [class*=send-btn] ")).toEqual({
      accountId: "a1",
      platform: "美团",
      composerSelector: "",
      sendButtonSelector: "[class*=send-btn]",
    });
    expect(canSaveSelectors(" ", "\t", false)).toBe(false);
    expect(canSaveSelectors("", "#send", false)).toBe(true);
    expect(canSaveSelectors("#box", "", true)).toBe(false);
  });

  it("describes a row by platform, detail and last adaptation", () => {
    expect(selectorProfileLine({ platform: "美团", detail: "按内置规则匹配", learnedAt: null })).toBe("美团 · 按内置规则匹配");
    // The back end's profiles name the platform by its code.
    expect(
      ["jd", "taobao", "pinduoduo", "douyin"].map((platform) => selectorProfileLine({ platform, detail: "使用内置多套规则和文字兜底。", learnedAt: null })),
    ).toEqual(["京东", "淘宝", "拼多多", "抖音"].map((name) => `${name} · 使用内置多套规则和文字兜底。`));
    expect(selectorProfileLine({ platform: "美团", detail: "已学习", learnedAt: "2026-03-01T08:05:00Z" })).toMatch(
      /^美团 · 已学习 · 上次适配 \S/,
    );
    expect(["ADAPTED", "NEEDS_ATTENTION", "DEFAULT", "OTHER"].map(selectorStatusTone)).toEqual(["green", "red", "neutral", "neutral"]);
  });
});

describe("test conversation", () => {
  const stores = [
    { id: "s1", mode: "semi_auto" },
    { id: "s2", mode: "auto" },
  ];

  it("sends to the scope's store, or the first store for all stores", () => {
    expect(shownStore(stores, "ALL", null)?.id).toBe("s1");
    expect(shownStore(stores, "s2", null)?.id).toBe("s2");
    expect(shownStore(stores, "gone", null)?.id).toBe("s1");
    expect(shownStore([], "ALL", null)).toBeUndefined();
  });

  it("builds the simulated message, leaving out what is empty", () => {
    expect(testMessageInput({ storeId: "s1", conversationId: "", buyerName: "  ", productTitle: " ", text: " 你好 " })).toEqual({
      store_id: "s1",
      customer_name: "测试顾客",
      text: "你好",
    });
    expect(testMessageInput({ storeId: "s1", conversationId: "c7", buyerName: " 小王 ", productTitle: " 餐椅 ", text: "多少钱" })).toEqual({
      store_id: "s1",
      conversation_id: "c7",
      customer_name: "小王",
      product_title: "餐椅",
      text: "多少钱",
    });
  });

  it("shows the status of the first rule that holds", () => {
    const buyer = { role: "customer", status: "received", source: "local" };
    const cases: Array<[string, Parameters<typeof testStatus>, string, string]> = [
      ["no conversation", [undefined, [], stores[0]], "等待测试", "neutral"],
      ["fallback even with a reply", [{ decision_source: "FALLBACK" }, [buyer, { role: "assistant", status: "sent", source: "AI:kb" }], stores[0]], "调用失败", "red"],
      ["quality blocked after a failed call", [{ decision_source: "QUALITY_BLOCKED:FALLBACK" }, [buyer], stores[0]], "调用失败", "red"],
      // The model answered; the check held its reply (a repeated greeting).
      ["quality blocked model reply", [{ decision_source: "QUALITY_BLOCKED:AI:openai_compatible" }, [buyer, { role: "assistant", status: "draft", source: "QUALITY_BLOCKED:AI:openai_compatible" }], stores[0]], "回复未通过检查，需要人工确认", "amber"],
      ["quality blocked rule reply", [{ decision_source: "QUALITY_BLOCKED:RULE:r1" }, [buyer], stores[1]], "回复未通过检查，需要人工确认", "amber"],
      ["draft, semi-auto store", [{ decision_source: "AI:kb" }, [buyer, { role: "assistant", status: "draft", source: "AI:kb" }], stores[0]], "已给建议，选一条发送", "amber"],
      ["draft, other mode", [{ decision_source: "AI:kb" }, [buyer, { role: "assistant", status: "draft", source: "AI:kb" }], stores[1]], "需要人工确认", "amber"],
      ["AI reply", [{ decision_source: "AI:kb" }, [buyer, { role: "assistant", status: "sent", source: "AI:kb" }, buyer], stores[1]], "已使用真实智能回复", "green"],
      ["rule reply", [{ decision_source: "RULE:r1" }, [buyer, { role: "assistant", status: "sent", source: "RULE:r1" }], stores[1]], "基础接待", "blue"],
      ["no reply yet", [{ decision_source: "等待决策" }, [buyer], stores[1]], "基础接待", "blue"],
    ];
    for (const [name, args, label, tone] of cases) expect(testStatus(...args), name).toEqual({ label, tone });
  });

  it("offers a correction under replies that answer a buyer message", () => {
    const stream = [
      { id: "r0", role: "assistant", text: "欢迎光临" },
      { id: "q1", role: "customer", text: "多少钱" },
      { id: "r1", role: "assistant", text: "99 元" },
      { id: "r2", role: "agent", text: "今天有优惠" },
      { id: "q2", role: "customer", text: "什么时候发货" },
    ];
    expect(replyTrainingTarget(stream, 0)).toBeUndefined();
    expect(replyTrainingTarget(stream, 1)).toBeUndefined();
    expect(replyTrainingTarget(stream, 3)).toEqual({ messageId: "r2", customerQuestion: "多少钱", incorrectReply: "今天有优惠" });
    expect(candidateTrainingTarget(stream, "明天发货")).toEqual({ messageId: "r2", customerQuestion: "什么时候发货", incorrectReply: "明天发货" });
    expect(candidateTrainingTarget([], "明天发货")).toEqual({ messageId: "", customerQuestion: "", incorrectReply: "明天发货" });
  });
});

describe("training a correction", () => {
  const target = { messageId: "m9", customerQuestion: "  发什么快递？ ", incorrectReply: "顺丰包邮" };

  it("titles the entry with the first 24 UTF-16 units of the answer and an ellipsis", () => {
    const long = "问快递就说默认发申通从重庆发出，不要承诺具体到达时间；客户急";
    expect(long.length).toBe(30);
    expect(trainingTitle(` ${long} `)).toBe("问快递就说默认发申通从重庆发出，不要承诺具体到达…");
    expect(trainingTitle("a".repeat(24))).toBe("a".repeat(24));
    expect(trainingTitle("😀".repeat(13))).toBe(`${"😀".repeat(12)}…`);
  });

  it("starts scoped to the store and submits a coaching entry whose answer is also the guidance", () => {
    const form = initialTrainingForm({ id: "s1" }, target);
    expect(form).toMatchObject({ store_id: "s1", store_ids: ["s1"], applies_to_all_stores: false, knowledge_type: "COACHING", category: "人工培训", question: target.customerQuestion, source_message_id: "m9", incorrect_reply: "顺丰包邮", approved: true });
    const answer = "  默认发申通，不承诺到达时间  ";
    expect(trainingSubmission({ ...form, answer })).toEqual({
      ...form,
      title: "默认发申通，不承诺到达时间",
      question: "发什么快递？",
      answer: "默认发申通，不承诺到达时间",
      guidance: "默认发申通，不承诺到达时间",
      keywords: "",
    });
  });

  it("uses the answer as the question when the buyer asked nothing", () => {
    const form = initialTrainingForm({ id: "s1" }, { messageId: "", customerQuestion: "  ", incorrectReply: "" });
    expect(trainingSubmission({ ...form, answer: "先安抚" }).question).toBe("先安抚");
  });

  it("needs a store and an answer, but not a non-empty scope", () => {
    const form = initialTrainingForm({ id: "s1" }, target);
    expect(canSubmitTraining({ ...form, answer: "先安抚" })).toBe(true);
    expect(canSubmitTraining({ ...form, answer: "  " })).toBe(false);
    const storeless = initialTrainingForm(undefined, target);
    expect(storeless).toMatchObject({ store_id: "", store_ids: [] });
    expect(canSubmitTraining({ ...storeless, answer: "先安抚" })).toBe(false);
    const emptyScope = { ...form, applies_to_all_stores: false, store_ids: [], answer: "先安抚" };
    expect(canSubmitTraining(emptyScope)).toBe(true);
  });
});
