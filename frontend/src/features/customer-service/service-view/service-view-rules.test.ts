import { describe, expect, it, vi } from "vitest";
import { canSubmit, followDraft } from "./composer-state";
import { isRealConversation, messageSender, messageStatusLabel, reviewReason, trainingTargetAt, visibleMessages } from "./message-stream";
import { emptyListState, isListFiltered, kAllStores } from "../conversation-filter";
import { ReadMarksInFlight } from "./read-marks";
import { replyModeHint } from "./reply-modes";
import { chipAccountText, chipClick, identityLine, loginButton, shownStore, surfaceNotice, toggleButton } from "./store-bar-state";

describe("message stream", () => {
  it.each([
    ["draft", true, "回复建议"],
    ["queued_platform", true, "正在发送，等待平台确认"],
    ["sent", true, "已发送"],
    ["sent", false, "本地已记录"],
    ["send_unconfirmed", false, "平台回执未确认"],
    ["failed", true, "发送失败"],
    ["cancelled", true, "已取消"],
    ["withdrawn", true, "已撤回"],
    ["received", true, "已收到"],
    ["something_new", false, "已收到"],
  ])("status %s in a %s conversation reads %s", (status, real, label) => {
    expect(messageStatusLabel(status, real)).toBe(label);
  });

  it("shows the conversation's messages in order without replaced or blank ones", () => {
    const message = (id: string, conversation_id: string, status: string, text: string) => ({ id, conversation_id, status, text });
    const all = [
      message("1", "c1", "received", "在吗"),
      message("2", "c2", "received", "别的会话"),
      message("3", "c1", "superseded", "旧草稿"),
      message("4", "c1", "sent", "  \n "),
      message("5", "c1", "draft", "新草稿"),
    ];
    expect(visibleMessages(all, "c1").map((m) => m.id)).toEqual(["1", "5"]);
  });

  it.each([
    [true, "回复含联系方式（手机号），已转人工审核", "回复含联系方式（手机号），已转人工审核"],
    [true, "风险词：退款", "风险词：退款"],
    [false, "回复含联系方式（手机号），已转人工审核", ""],
    [true, "AI:openai_compatible", ""],
    [true, "SAFE_RECEPTION:FALLBACK", ""],
    [true, "CONTACT_POLICY", ""],
    [true, "等待决策", ""],
    [true, " ", ""],
  ])("a conversation waiting for a person (%s) with source %s shows the reason %s", (pending, source, reason) => {
    expect(reviewReason({ review_pending: pending, decision_source: source })).toBe(reason);
  });

  it("names the buyer, a person of the shop, and the AI for any other role", () => {
    expect(messageSender("customer", "林女士")).toBe("林女士");
    expect(messageSender("agent", "林女士")).toBe("人工客服");
    expect(messageSender("assistant", "林女士")).toBe("露墨");
    expect(messageSender("system", "林女士")).toBe("露墨");
  });

  it("offers a correction only for AI replies that follow a buyer question, the nearest one", () => {
    const stream = [
      { id: "a0", role: "assistant", text: "欢迎光临" },
      { id: "q1", role: "customer", text: "发什么快递" },
      { id: "q2", role: "customer", text: "几天到" },
      { id: "g1", role: "agent", text: "人工答复" },
      { id: "a1", role: "assistant", text: "三天" },
    ];
    expect(trainingTargetAt(stream, 0)).toBeUndefined(); // no question before it
    expect(trainingTargetAt(stream, 2)).toBeUndefined(); // a buyer message
    expect(trainingTargetAt(stream, 3)).toBeUndefined(); // a person's reply is not the AI's
    expect(trainingTargetAt(stream, 4)).toEqual({ messageId: "a1", customerQuestion: "几天到", incorrectReply: "三天" });
  });
});

describe("what a reply's line says", () => {
  // A real store's conversations: only one bound to a platform conversation
  // ever shows a receipt; a simulated or typed-in one is recorded here.
  const real = { integration_kind: "REAL" };
  it.each<[string, { integration_kind: string }, boolean | undefined, string, string]>([
    ["a manual reply in a conversation with no platform", real, false, "sent", "本地已记录"],
    ["a page reply whose receipt was read", real, true, "sent", "已发送"],
    ["a page reply clicked without a receipt", real, true, "send_unconfirmed", "平台回执未确认"],
    ["a holding reply of a simulated hand-off", real, undefined, "sent", "本地已记录"],
    ["a holding reply waiting for the platform", real, true, "queued_platform", "正在发送，等待平台确认"],
    ["a reply in a demo store", { integration_kind: "DEMO" }, true, "sent", "本地已记录"],
  ])("%s", (_name, store, bound, status, label) => {
    expect(messageStatusLabel(status, isRealConversation(store, { platform_bound: bound }))).toBe(label);
  });

  it("says why the list is empty", () => {
    const none = { search: "", storeFilter: kAllStores, reviewOnly: false };
    expect(emptyListState(isListFiltered(none))).toEqual({ title: "还没有客户会话", text: "客户发来消息后会列在这里。" });
    for (const filter of [{ ...none, search: " 王 " }, { ...none, storeFilter: "s1" }, { ...none, reviewOnly: true }]) {
      expect(emptyListState(isListFiltered(filter))).toEqual({ title: "没有匹配会话", text: "调整搜索或状态筛选。" });
    }
    expect(isListFiltered({ ...none, search: "   " })).toBe(false);
  });
});

describe("reply modes", () => {
  it("describes each mode and leaves an unknown one without a hint", () => {
    expect(replyModeHint("auto")).toBe("AI 直接回复并发送给客户");
    expect(replyModeHint("semi_auto")).toBe("AI 给 3-5 条建议，您选一条改好后手动发送");
    expect(replyModeHint("draft")).toBe("AI 只准备草稿，不自动发送");
    expect(replyModeHint("HUMAN")).toBe("");
  });
});

describe("store bar", () => {
  it("names the store's platform in its identity line, a stored code by its name", () => {
    expect(identityLine({ platform: "meituan", runtime_state: "STOPPED", health_message: "等待登录" })).toBe("美团 · 已停止 · 等待登录");
    expect(identityLine({ platform: "千牛", runtime_state: "STOPPED", health_message: "" })).toBe("千牛 · 已停止");
  });

  it.each([
    // filter, collapsed, chip -> select, collapsed
    ["s1", false, "s1", null, true], // the filtered store's chip folds the bar
    ["s1", true, "s1", null, false], // and unfolds it again
    ["s1", true, "s2", "s2", false], // another store selects it and unfolds
    ["ALL", true, "s1", "s1", false],
    ["ALL", true, "ALL", "ALL", true], // "全部店铺" leaves the fold alone
    ["s1", false, "ALL", "ALL", false],
  ] as const)("filter %s, collapsed %s, chip %s", (filter, collapsed, chip, select, nextCollapsed) => {
    expect(chipClick(filter, collapsed, chip)).toEqual({ select, collapsed: nextCollapsed });
  });

  it("describes the filtered store, else the shown conversation's, else the first", () => {
    const stores = [{ id: "s1" }, { id: "s2" }, { id: "s3" }];
    expect(shownStore(stores, "s3", "s2")?.id).toBe("s3");
    expect(shownStore(stores, "ALL", "s2")?.id).toBe("s2");
    expect(shownStore(stores, "ALL", null)?.id).toBe("s1");
    expect(shownStore(stores, "gone", "s2")?.id).toBe("s2"); // removed elsewhere
    expect(shownStore([], "ALL", null)).toBeUndefined();
  });

  it.each([
    [{ runtime_state: "RUNNING_SEND", can_start: false, start_block_reason: "x" }, "停止自动接待", "停止本店自动接待", false, false],
    [{ runtime_state: "STARTING", can_start: false, start_block_reason: null }, "停止自动接待", "停止本店自动接待", false, false],
    [{ runtime_state: "STOPPED", can_start: true, start_block_reason: null }, "开启自动接待", "开启本店自动接待", false, true],
    [{ runtime_state: "BLOCKED", can_start: false, start_block_reason: "请先登录" }, "开启自动接待", "请先登录", true, true],
    // started by the seller and blocked meanwhile (a lapsed login): the stop stays offered
    [{ runtime_state: "BLOCKED", status: "running", can_start: false, start_block_reason: "请先登录" }, "停止自动接待", "停止本店自动接待", false, false],
    [{ runtime_state: "BLOCKED", status: "blocked", can_start: true, start_block_reason: null }, "开启自动接待", "开启本店自动接待", false, true],
    [{ runtime_state: "STOPPED", can_start: false, start_block_reason: "" }, "开启自动接待", "启动条件未满足", true, true],
  ])("start/stop for %o", (store, text, tooltip, disabled, primary) => {
    expect(toggleButton(store)).toEqual({ text, tooltip, disabled, primary });
  });

  it("adds the account's login state to a chip once, not after a status that says it already", () => {
    const unverified = { verification_state: "UNVERIFIED", login_status: "logged_out" };
    expect(chipAccountText(unverified, "需要登录")).toBe("");
    expect(chipAccountText(unverified, "未接通")).toBe(" · 需要登录");
    expect(chipAccountText({ verification_state: "VERIFIED", login_status: "logged_in" }, "运行中")).toBe(" · 登录已核验");
    expect(chipAccountText({ verification_state: "VERIFIED", login_status: "LOGGED_IN" }, "运行中")).toBe(" · 登录已核验");
    expect(chipAccountText(undefined, "运行中")).toBe("");
  });

  it.each(["expired", "logged_out", "EXPIRED"])("never reads as a verified login once the account is %s", (login_status) => {
    // What an account marked from the console keeps: its old verification.
    expect(chipAccountText({ verification_state: "VERIFIED", login_status }, "异常")).toBe(" · 需要登录");
  });

  it("opens one login window at a time and names what the click will do", () => {
    const verified = { id: "a1", verification_state: "VERIFIED" };
    const unverified = { id: "a2", verification_state: "UNVERIFIED" };
    expect(loginButton(verified, null)).toMatchObject({ text: "显示官方后台", tooltip: "打开这家店的官方后台", disabled: false });
    expect(loginButton(unverified, null)).toMatchObject({ text: "登录店铺", tooltip: "打开官方登录窗口完成登录", disabled: false });
    expect(loginButton(unverified, "a2")).toMatchObject({ text: "正在打开", disabled: true });
    expect(loginButton(verified, "a2")).toMatchObject({ text: "显示官方后台", disabled: true }); // another store's window
    expect(loginButton(undefined, null)).toMatchObject({ text: "登录店铺", disabled: true });
  });

  it.each([
    [{ opened: true, message: "已在后台窗口打开" }, "平台聊天记录入口：已在后台窗口打开"],
    [{ opened: true, message: "" }, "平台聊天记录入口：已打开官方页面"],
    [{ opened: false, message: "" }, "平台聊天记录入口：没有打开官方页面"],
    [{ message: "" }, "平台聊天记录入口：没有打开官方页面"],
  ])("platform entry result %o", (result, text) => {
    expect(surfaceNotice("平台聊天记录入口", result)).toBe(text);
  });
});

describe("composer state", () => {
  it("keeps the seller's text until the conversation or its draft changes, then takes the draft", () => {
    const start = followDraft(null, "c1", "您好，今天发货");
    expect(start).toMatchObject({ text: "您好，今天发货", sending: false });
    const typed = { ...start, text: "我自己写的", sending: true };
    expect(followDraft(typed, "c1", "您好，今天发货")).toBe(typed);
    // A new AI draft by poll replaces what was typed and ends the sending state.
    expect(followDraft(typed, "c1", "新的建议")).toMatchObject({ text: "新的建议", sending: false });
    expect(followDraft(typed, "c2", "您好，今天发货")).toMatchObject({ text: "您好，今天发货", sending: false });
    expect(followDraft(typed, "c2", null)).toMatchObject({ text: "" });
    // The pair is kept apart, so no id and draft can pose as another pair.
    expect(followDraft(null, "a", "b\",\"c").origin).not.toBe(followDraft(null, "a\",\"b", "c").origin);
  });

  it("submits only a non-blank text with no send in flight", () => {
    expect(canSubmit({ text: " 好的 ", sending: false })).toBe(true);
    expect(canSubmit({ text: " \n ", sending: false })).toBe(false);
    expect(canSubmit({ text: "好的", sending: true })).toBe(false);
  });
});

describe("read marks", () => {
  it("sends one mark per conversation at a time, again once it settled, and hides failures", async () => {
    const marks = new ReadMarksInFlight();
    let finish: (() => void) | undefined;
    const markRead = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));

    marks.markIfUnread({ id: "c1", unread: 2 }, markRead);
    marks.markIfUnread({ id: "c1", unread: 3 }, markRead); // still in flight
    marks.markIfUnread({ id: "c2", unread: 0 }, markRead); // nothing unread
    marks.markIfUnread(undefined, markRead);
    expect(markRead.mock.calls).toEqual([["c1"]]);

    finish?.();
    await vi.waitFor(() => expect(marks.begin("c1")).toBe(true));
    marks.settle("c1");

    const failing = vi.fn(() => Promise.reject(new Error("该会话不存在")));
    marks.markIfUnread({ id: "c1", unread: 1 }, failing);
    await vi.waitFor(() => expect(marks.begin("c1")).toBe(true));
    const throwing = vi.fn(() => {
      throw new Error("bridge gone");
    });
    marks.settle("c1");
    marks.markIfUnread({ id: "c1", unread: 1 }, throwing);
    await vi.waitFor(() => expect(marks.begin("c1")).toBe(true));
    expect(failing).toHaveBeenCalledTimes(1);
    expect(throwing).toHaveBeenCalledTimes(1);
  });
});
