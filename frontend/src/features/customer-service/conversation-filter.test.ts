import { describe, expect, it } from "vitest";
import {
  conversationForStoreFilter,
  conversationMarker,
  isLocalTestConversation,
  listCountText,
  listedConversations,
  matchesSearch,
  reviewToggleText,
  shownConversation,
  unreadByStore,
  type ConversationListFilter,
} from "./conversation-filter";
import type { ConversationSummary } from "../../lib/snapshot/app-snapshot";

function conversation(
  id: string,
  store_id: string,
  overrides: Partial<ConversationSummary> = {},
): ConversationSummary {
  return {
    id,
    store_id,
    customer_name: `顾客${id}`,
    customer_ref: `REF-${id}`,
    product_title: "",
    preview: "",
    mode: "AUTO",
    unread: 0,
    review_pending: false,
    draft: "",
    draft_options: [],
    confidence: null,
    decision_source: "",
    updated_at: "2026-05-03T08:00:00Z",
    ...overrides,
  };
}

const stores = [{ id: "jd" }, { id: "mt" }];
// Newest activity first, as the snapshot sends them.
const conversations = [
  conversation("c1", "jd", { customer_name: "Alice", preview: "Hello", product_title: "保温杯", unread: 2 }),
  conversation("c2", "mt", { customer_name: "张三", preview: "退款", product_title: "外卖", review_pending: true, mode: "HUMAN" }),
  conversation("t1", "jd", { customer_ref: "LOCAL-1", customer_name: "测试顾客", preview: "保温杯多少钱", unread: 5, review_pending: true }),
  conversation("c3", "gone", { customer_name: "Ghost", preview: "保温杯", unread: 7 }),
  conversation("c4", "jd", { customer_name: "李四", preview: "发货了吗", product_title: "保温杯", review_pending: true, unread: 1 }),
];
const all: ConversationListFilter = { search: "", storeFilter: "ALL", reviewOnly: false };
const ids = (list: ReadonlyArray<{ id: string }>) => list.map((c) => c.id);

describe("listedConversations", () => {
  it.each<[string, Partial<ConversationListFilter>, string[]]>([
    ["everything real in snapshot order; test and orphaned conversations hidden", {}, ["c1", "c2", "c4"]],
    ["store filter", { storeFilter: "jd" }, ["c1", "c4"]],
    ["human-review filter", { reviewOnly: true }, ["c2", "c4"]],
    ["review filter and store filter together", { reviewOnly: true, storeFilter: "mt" }, ["c2"]],
    ["search by product, trimmed", { search: "  保温杯 " }, ["c1", "c4"]],
    ["search ignores case", { search: "ALICE" }, ["c1"]],
    ["search across the joint of name and preview", { search: "ceHel" }, ["c1"]],
    ["search across the joint of preview and product", { search: "款外" }, ["c2"]],
    ["blank search lists everything", { search: "   " }, ["c1", "c2", "c4"]],
    ["nothing matches", { search: "不存在" }, []],
    ["unknown store filter", { storeFilter: "gone" }, []],
  ])("%s", (_name, filter, expected) => {
    expect(ids(listedConversations(stores, conversations, { ...all, ...filter }))).toEqual(expected);
  });

  it("lists nothing for review when no conversation awaits it", () => {
    const calm = conversations.map((c) => ({ ...c, review_pending: false }));
    expect(listedConversations(stores, calm, { ...all, reviewOnly: true })).toEqual([]);
  });
});

describe("shownConversation", () => {
  const listed = listedConversations(stores, conversations, all);
  it.each<[string, string | null, string | undefined]>([
    ["the selected one when listed", "c4", "c4"],
    ["the first listed when the selection is not listed", "t1", "c1"],
    ["the first listed without a selection", null, "c1"],
  ])("%s", (_name, selectedId, expected) => {
    expect(shownConversation(listed, selectedId)?.id).toBe(expected);
  });

  it("none when the list is empty", () => {
    expect(shownConversation([], "c1")).toBeUndefined();
  });
});

describe("conversationForStoreFilter", () => {
  it.each<[string, string, string, string | undefined]>([
    ["newest of the store, including a test conversation", "jd", "测试", "t1"],
    ["ignores the review filter: first of the store", "mt", "", "c2"],
    ["ALL takes the newest of any known store", "ALL", "", "c1"],
    ["ALL skips conversations of unknown stores", "ALL", "Ghost", undefined],
    ["search still applies", "jd", "发货", "c4"],
    ["nothing matches leaves the selection alone", "mt", "保温杯", undefined],
  ])("%s", (_name, storeFilter, search, expected) => {
    expect(conversationForStoreFilter(stores, conversations, storeFilter, search)?.id).toBe(expected);
  });
});

describe("unreadByStore", () => {
  it("starts every store at 0 and skips test and orphaned conversations", () => {
    const counts = unreadByStore([...stores, { id: "empty" }], conversations);
    expect(Object.fromEntries(counts)).toEqual({ jd: 3, mt: 0, empty: 0 });
  });
});

describe("texts", () => {
  it.each<[string, Array<{ unread: number }>, string]>([
    ["no unread", [{ unread: 0 }, { unread: 0 }], "2 个会话"],
    ["with unread", [{ unread: 2 }, { unread: 0 }, { unread: 1 }], "3 个会话，3 条未读"],
    ["empty", [], "0 个会话"],
  ])("list count: %s", (_name, listed, expected) => {
    expect(listCountText(listed)).toBe(expected);
  });

  it("review toggle", () => {
    expect(reviewToggleText(false, 4)).toBe("待人工 4");
    expect(reviewToggleText(false, 0)).toBe("待人工 0");
    expect(reviewToggleText(true, 4)).toBe("显示全部会话");
  });

  it.each<[string, boolean, number, { text: string; title: string } | undefined]>([
    ["awaiting review", true, 0, { text: "待人工", title: "待人工处理" }],
    ["awaiting review with unread", true, 3, { text: "待人工 · 3", title: "待人工处理" }],
    ["unread only", false, 2, { text: "2", title: "未读消息" }],
    ["nothing", false, 0, undefined],
  ])("marker: %s", (_name, review_pending, unread, expected) => {
    expect(conversationMarker({ review_pending, unread })).toEqual(expected);
  });

  it("recognises local test conversations by their reference prefix only", () => {
    expect(isLocalTestConversation({ customer_ref: "LOCAL-abc" })).toBe(true);
    expect(isLocalTestConversation({ customer_ref: "local-abc" })).toBe(false);
    expect(isLocalTestConversation({ customer_ref: "X-LOCAL-abc" })).toBe(false);
  });

  it("matchesSearch treats a blank search as a match", () => {
    expect(matchesSearch({ customer_name: "", preview: "", product_title: "" }, " ")).toBe(true);
  });
});
