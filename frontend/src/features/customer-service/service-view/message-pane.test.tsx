// @vitest-environment jsdom
// The message pane in a page: jsdom has no layout, so the stream gets a
// simple one (every message one row of kRowPx drawn where the scroll puts
// it, a view of kViewPx, scrollTop clamped as a browser clamps it); the back end is a conversation of 300
// messages whose snapshot carries its newest three, answering pages when
// the test says so.
import { act } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { formatDateTime } from "../../../lib/format-time";
import type { ConversationMessage } from "../../../lib/snapshot/app-snapshot";
import type { OlderMessagesPage } from "../../../lib/shell-actions";
import { kNoRemovals, withRemovals, type MessageRemovals } from "../../../lib/message-removals";
import { reactTestRoot } from "../../../lib/react-test-root";
import { testConversation, testMessage, testStore } from "../test-snapshot";
import { MessagePane } from "./message-pane";

// Each message row formats its time once a render; counting the calls counts the rows rendered.
vi.mock("../../../lib/format-time", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../../lib/format-time")>();
  return { ...actual, formatDateTime: vi.fn(actual.formatDateTime) };
});

const kRowPx = 40;
const kViewPx = 200;

function isStream(element: Element): boolean {
  return element.classList.contains("sv-stream");
}

const scrollTops = new WeakMap<Element, number>();
const original = {
  scrollHeight: Object.getOwnPropertyDescriptor(Element.prototype, "scrollHeight"),
  clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight"),
  scrollTop: Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop"),
  getBoundingClientRect: Object.getOwnPropertyDescriptor(Element.prototype, "getBoundingClientRect"),
};
const jsdomRect = Element.prototype.getBoundingClientRect;

beforeAll(() => {
  Object.defineProperty(Element.prototype, "scrollHeight", {
    configurable: true,
    get(this: Element) {
      return isStream(this) ? this.querySelectorAll(".sv-message").length * kRowPx : 0;
    },
  });
  Object.defineProperty(Element.prototype, "clientHeight", {
    configurable: true,
    get(this: Element) {
      return isStream(this) ? kViewPx : 0;
    },
  });
  Object.defineProperty(Element.prototype, "scrollTop", {
    configurable: true,
    get(this: Element) {
      return scrollTops.get(this) ?? 0;
    },
    set(this: Element, value: number) {
      scrollTops.set(this, Math.max(0, Math.min(value, this.scrollHeight - this.clientHeight)));
    },
  });
  Object.defineProperty(Element.prototype, "getBoundingClientRect", {
    configurable: true,
    value(this: Element) {
      const stream = this.closest(".sv-stream");
      if (!stream || !this.classList.contains("sv-message")) return jsdomRect.call(this);
      const row = [...stream.querySelectorAll(".sv-message")].indexOf(this);
      return new DOMRect(0, row * kRowPx - stream.scrollTop, 100, kRowPx);
    },
  });
});

afterAll(() => {
  for (const [name, descriptor] of Object.entries(original)) {
    if (descriptor) Object.defineProperty(Element.prototype, name, descriptor);
  }
});

/** Message n of a conversation, one minute apart. */
function message(conversationId: string, n: number): ConversationMessage {
  const at = new Date(Date.UTC(2026, 4, 3, 0, 0, 0) + n * 60_000).toISOString();
  return testMessage({ id: `${conversationId}-${n}`, conversation_id: conversationId, text: `${conversationId}#${n}`, created_at: at });
}

/** A conversation's stored messages and the pages asked of it, answered when the test says. */
class BackEnd {
  readonly asked: string[] = [];
  private readonly waiting: Array<{
    before: string;
    through?: string;
    resolve: (page: OlderMessagesPage) => void;
    reject: (error: Error) => void;
  }> = [];
  private readonly stored = new Map<string, ConversationMessage[]>();

  add(conversationId: string, count: number): void {
    this.stored.set(conversationId, Array.from({ length: count }, (_, index) => message(conversationId, index + 1)));
  }

  /** The snapshot's list: each conversation's newest three. */
  snapshot(): ConversationMessage[] {
    return [...this.stored.values()].flatMap((messages) => messages.slice(-3));
  }

  arrive(conversationId: string): void {
    const messages = this.stored.get(conversationId) ?? [];
    messages.push(message(conversationId, messages.length + 1));
  }

  /** A stored message changed in place, or (`null`) deleted. */
  change(id: string, fields: Partial<ConversationMessage> | null): ConversationMessage | undefined {
    for (const messages of this.stored.values()) {
      const at = messages.findIndex((candidate) => candidate.id === id);
      if (at < 0) continue;
      if (fields === null) {
        messages.splice(at, 1);
        return undefined;
      }
      messages[at] = { ...messages[at], ...fields };
      return messages[at];
    }
    throw new Error(`no message ${id}`);
  }

  load = (conversationId: string, before: string, through?: string): Promise<OlderMessagesPage> => {
    // A cursor of another conversation would show here as "c2?c1-298"; a range read again as "c1-298<…".
    const asked = before.startsWith(`${conversationId}-`) ? before : `${conversationId}?${before}`;
    this.asked.push(through === undefined ? asked : `${asked}<${through}`);
    return new Promise((resolve, reject) => this.waiting.push({ before, through, resolve, reject }));
  };

  /** The oldest waiting request, and the page of 50 stored before its cursor (or all back to its time). */
  private nextPage() {
    const request = this.waiting.shift();
    if (!request) throw new Error("no request is waiting");
    const conversationId = request.before.split("-")[0];
    const messages = this.stored.get(conversationId) ?? [];
    const at = messages.findIndex((candidate) => candidate.id === request.before);
    const from = request.through;
    const start = from === undefined ? Math.max(0, at - 50) : messages.findIndex((candidate) => candidate.created_at >= from);
    return { request, page: { messages: messages.slice(start, at), has_more: start > 0 } };
  }

  async answer(): Promise<void> {
    const { request, page } = this.nextPage();
    await act(async () => request.resolve(page));
  }

  /**
   * Answers the oldest request the way a busy page sees it: the answer is in
   * and handled, while the render it asks for has not happened yet.
   */
  async answerBeforeTheRender(): Promise<void> {
    const { request, page } = this.nextPage();
    request.resolve(page);
    await Promise.resolve();
    await Promise.resolve();
  }

  async fail(): Promise<void> {
    const request = this.waiting.shift();
    if (!request) throw new Error("no request is waiting");
    await act(async () => request.reject(new Error("数据库忙")));
  }
}

const testRoot = reactTestRoot();
let backEnd: BackEnd;

beforeEach(() => {
  backEnd = new BackEnd();
  backEnd.add("c1", 300);
  backEnd.add("c2", 2);
});

function show(conversationId: string, removals: MessageRemovals = kNoRemovals): void {
  act(() =>
    testRoot.root.render(
      <MessagePane
        conversation={testConversation({ id: conversationId })}
        store={testStore()}
        messages={backEnd.snapshot()}
        removals={removals}
        onLoadOlderMessages={backEnd.load}
        onSend={() => undefined}
        onMarkReviewed={() => undefined}
        onCorrect={() => undefined}
      />,
    ),
  );
}

const stream = () => testRoot.host.querySelector(".sv-stream") as HTMLElement;
const shown = () => [...testRoot.host.querySelectorAll(".sv-message__text")].map((element) => element.textContent);
const numbers = (from: number, to: number, conversationId = "c1") =>
  Array.from({ length: to - from + 1 }, (_, index) => `${conversationId}#${from + index}`);
/** Where message `text` is drawn, from the top of the view. */
const drawnAt = (text: string) => shown().indexOf(text) * kRowPx - stream().scrollTop;
const atBottom = () => stream().scrollTop === stream().scrollHeight - stream().clientHeight;

function scrollTo(top: number): void {
  act(() => {
    stream().scrollTop = top;
    stream().dispatchEvent(new Event("scroll"));
  });
}

describe("the message pane with a long conversation", () => {
  it("fills a pane the snapshot leaves short, then pages back on each scroll to the top without moving the view", async () => {
    show("c1");
    expect(shown()).toEqual(numbers(298, 300));
    expect(backEnd.asked).toEqual(["c1-298"]);

    await backEnd.answer();
    expect(shown()).toEqual(numbers(248, 300));
    expect(atBottom()).toBe(true);
    expect(backEnd.asked).toHaveLength(1);

    // At the top: one request, however often the seller scrolls meanwhile.
    scrollTo(0);
    scrollTo(10);
    scrollTo(0);
    expect(backEnd.asked).toEqual(["c1-298", "c1-248"]);
    expect(testRoot.host.textContent).toContain("正在加载较早的消息…");
    await backEnd.answer();
    expect(shown()).toEqual(numbers(198, 300));
    expect(drawnAt("c1#248")).toBe(0);
    expect(testRoot.host.textContent).not.toContain("正在加载较早的消息…");

    for (let page = 0; page < 4; page += 1) {
      scrollTo(0);
      await backEnd.answer();
    }
    expect(backEnd.asked).toEqual(["c1-298", "c1-248", "c1-198", "c1-148", "c1-98", "c1-48"]);
    expect(shown()).toEqual(numbers(1, 300));
    expect(drawnAt("c1#48")).toBe(0);

    // "has_more" was false: the top asks nothing more.
    scrollTo(0);
    expect(backEnd.asked).toHaveLength(6);
  });

  it("renders only the rows a page brings, and no row again for a poll that changed none", async () => {
    show("c1");
    await backEnd.answer();
    scrollTo(0);
    const rendered = vi.mocked(formatDateTime);
    rendered.mockClear();
    await backEnd.answer();
    expect(shown()).toEqual(numbers(198, 300));
    expect(rendered.mock.calls.map(([at]) => at)).toEqual(numbers(198, 247).map((_, index) => message("c1", 198 + index).created_at));

    rendered.mockClear();
    show("c1");
    expect(rendered).not.toHaveBeenCalled();
    backEnd.arrive("c1");
    show("c1");
    expect(rendered.mock.calls.map(([at]) => at)).toEqual([message("c1", 301).created_at]);
  });

  it("reaches the first message when the seller scrolls to the top between a page's answer and its render", async () => {
    show("c1");
    await backEnd.answer();
    for (let page = 0; page < 5; page += 1) {
      scrollTo(0);
      // A poll's snapshot renders while every other page is on its way.
      if (page % 2 === 1) {
        backEnd.arrive("c1");
        show("c1");
      }
      await backEnd.answerBeforeTheRender();
      scrollTo(0);
      await act(async () => undefined);
    }
    expect(backEnd.asked).toEqual(["c1-298", "c1-248", "c1-198", "c1-148", "c1-98", "c1-48"]);
    expect(shown()).toEqual(numbers(1, 302));
  });

  it("keeps what it showed when new messages push the oldest out of the snapshot, and scrolls to the newest", async () => {
    show("c1");
    await backEnd.answer();
    scrollTo(400);
    backEnd.arrive("c1");
    backEnd.arrive("c1");
    backEnd.arrive("c1");
    show("c1");
    expect(shown()).toEqual(numbers(248, 303));
    expect(atBottom()).toBe(true);
    // None of the snapshot's three was held: what came between is read, and there was nothing.
    expect(backEnd.asked).toEqual(["c1-298", `c1-301<${message("c1", 300).created_at}`]);
    await backEnd.answer();
    expect(shown()).toEqual(numbers(248, 303));
    expect(atBottom()).toBe(true);
  });

  it("shows every message that came between two polls, more than the snapshot carries, and stays at the newest", async () => {
    show("c1");
    await backEnd.answer();
    for (let arrived = 0; arrived < 5; arrived += 1) backEnd.arrive("c1");
    show("c1");
    expect(shown()).toEqual([...numbers(248, 300), ...numbers(303, 305)]);
    await backEnd.answer();
    expect(shown()).toEqual(numbers(248, 305));
    expect(atBottom()).toBe(true);
    expect(backEnd.asked).toHaveLength(2);
  });

  it("shows an older message's change the poll names, and after a whole snapshot reads again what it held", async () => {
    show("c1");
    await backEnd.answer();
    expect(shown()).toEqual(numbers(248, 300));

    // A withdrawal far below the snapshot's newest: the poll names it changed.
    const withdrawn = backEnd.change("c1-255", { text: "c1#255 已撤回" });
    let removals = withRemovals(kNoRemovals, [], [withdrawn!]);
    show("c1", removals);
    expect(shown()).toEqual([...numbers(248, 254), "c1#255 已撤回", ...numbers(256, 300)]);
    expect(backEnd.asked).toEqual(["c1-298"]);

    // Then a whole snapshot, which cannot tell: one gone, one changed, one new meanwhile.
    backEnd.arrive("c1");
    backEnd.change("c1-270", null);
    backEnd.change("c1-260", { text: "c1#260 发送失败" });
    removals = withRemovals(removals, null);
    show("c1", removals);
    expect(backEnd.asked).toEqual(["c1-298", `c1-299<${message("c1", 248).created_at}`]);
    expect(shown()).toContain("c1#270");
    await backEnd.answer();
    expect(shown()).toEqual([
      ...numbers(248, 254), "c1#255 已撤回", ...numbers(256, 259), "c1#260 发送失败", ...numbers(261, 269), ...numbers(271, 301),
    ]);
    // Paging back goes on from where it was.
    scrollTo(0);
    expect(backEnd.asked[2]).toBe("c1-248");
  });

  it("keeps the message the seller reads where it was when messages above it go, whether the poll names them or a whole snapshot reads them again", async () => {
    show("c1");
    await backEnd.answer();
    scrollTo(20 * kRowPx);
    expect(drawnAt("c1#268")).toBe(0);

    // Another process deletes two messages above the view: the poll names them.
    backEnd.change("c1-250", null);
    backEnd.change("c1-251", null);
    let removals = withRemovals(kNoRemovals, ["c1-250", "c1-251"]);
    show("c1", removals);
    expect(shown()).toEqual([...numbers(248, 249), ...numbers(252, 300)]);
    expect(drawnAt("c1#268")).toBe(0);

    // A whole snapshot: the range is read again, and one more above has gone meanwhile.
    backEnd.change("c1-253", null);
    removals = withRemovals(removals, null);
    show("c1", removals);
    await backEnd.answer();
    expect(shown()).toEqual([...numbers(248, 249), "c1#252", ...numbers(254, 300)]);
    expect(drawnAt("c1#268")).toBe(0);
  });

  it("shows a failure quietly at the top, never asks again by itself, and asks again on retry", async () => {
    show("c1");
    await backEnd.fail();
    expect(testRoot.host.querySelector("[role=alert]")?.textContent).toBe("较早的消息加载失败，请重试重试");
    expect(shown()).toEqual(numbers(298, 300));
    scrollTo(0);
    show("c1");
    expect(backEnd.asked).toEqual(["c1-298"]);

    const retry = [...testRoot.host.querySelectorAll("button")].find((button) => button.textContent === "重试") as HTMLButtonElement;
    act(() => retry.click());
    expect(backEnd.asked).toEqual(["c1-298", "c1-298"]);
    await backEnd.answer();
    expect(testRoot.host.querySelector("[role=alert]")).toBeNull();
    expect(shown()).toEqual(numbers(248, 300));
  });

  it("starts afresh on another conversation and drops the answer meant for the one left", async () => {
    show("c1");
    show("c2");
    expect(shown()).toEqual(numbers(1, 2, "c2"));
    expect(testRoot.host.textContent).not.toContain("正在加载较早的消息…");
    // One request at a time: the second conversation asks once the first answer is in.
    expect(backEnd.asked).toEqual(["c1-298"]);
    await backEnd.answer();
    expect(shown()).toEqual(numbers(1, 2, "c2"));
    expect(backEnd.asked).toEqual(["c1-298", "c2-1"]);
    await backEnd.answer();
    expect(shown()).toEqual(numbers(1, 2, "c2"));

    show("c1");
    expect(shown()).toEqual(numbers(298, 300));
    expect(backEnd.asked).toEqual(["c1-298", "c2-1", "c1-298"]);
  });
});
