import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { ModalDialogFrame, dialogKeyAction, makeSiblingsInert, trapTabIndex, type InertTarget } from "./modal-dialog";

describe("trapTabIndex", () => {
  it.each([
    // count, current, backwards, expected
    [3, 0, false, 1],
    [3, 2, false, 0], // Tab on the last wraps to the first
    [3, 0, true, 2], // Shift+Tab on the first wraps to the last
    [3, 1, true, 0],
    [3, -1, false, 0], // focus on the dialog itself
    [3, -1, true, 2],
    [1, 0, false, 0],
    [1, 0, true, 0],
    [0, -1, false, -1], // nothing tabbable: the dialog keeps the focus
    [0, -1, true, -1],
  ])("count %i, current %i, backwards %s -> %i", (count, current, backwards, expected) => {
    expect(trapTabIndex(count, current, backwards)).toBe(expected);
  });
});

describe("dialogKeyAction", () => {
  it.each([
    ["Escape", false, false, "close"],
    ["Escape", false, true, null], // cancels an input method composition only
    ["Tab", false, false, "next"],
    ["Tab", true, false, "previous"],
    ["Tab", false, true, "next"],
    ["Enter", false, false, null],
    ["a", true, false, null],
  ] as const)("%s shift=%s composing=%s -> %s", (key, shift, composing, expected) => {
    expect(dialogKeyAction(key, shift, composing)).toBe(expected);
  });
});

class FakeElement implements InertTarget {
  attrs = new Map<string, string>();
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.attrs.set(k, v);
  }
  getAttribute(name: string) {
    return this.attrs.get(name) ?? null;
  }
  setAttribute(name: string, value: string) {
    this.attrs.set(name, value);
  }
  removeAttribute(name: string) {
    this.attrs.delete(name);
  }
  snapshot() {
    return Object.fromEntries(this.attrs);
  }
}

describe("makeSiblingsInert", () => {
  it("hides every sibling but the dialog and restores what each had before", () => {
    const app = new FakeElement();
    const live = new FakeElement({ "aria-hidden": "false" });
    const dialog = new FakeElement();
    const restore = makeSiblingsInert([app, live, dialog], dialog);
    expect(app.snapshot()).toEqual({ inert: "", "aria-hidden": "true" });
    expect(live.snapshot()).toEqual({ inert: "", "aria-hidden": "true" });
    expect(dialog.snapshot()).toEqual({});
    restore();
    expect(app.snapshot()).toEqual({});
    expect(live.snapshot()).toEqual({ "aria-hidden": "false" });
  });

  it("unwinds stacked dialogs closed in reverse order", () => {
    const app = new FakeElement();
    const first = new FakeElement();
    const second = new FakeElement();
    const restoreFirst = makeSiblingsInert([app, first], first);
    const restoreSecond = makeSiblingsInert([app, first, second], second);
    expect(first.snapshot()).toEqual({ inert: "", "aria-hidden": "true" });
    restoreSecond();
    // The app stays hidden behind the first dialog, which is usable again.
    expect(app.snapshot()).toEqual({ inert: "", "aria-hidden": "true" });
    expect(first.snapshot()).toEqual({});
    restoreFirst();
    expect(app.snapshot()).toEqual({});
  });
});

describe("ModalDialogFrame markup", () => {
  const render = (extra: Partial<Parameters<typeof ModalDialogFrame>[0]> = {}) =>
    renderToStaticMarkup(
      <ModalDialogFrame title="拒绝自动化任务" titleId="t1" subtitleId="s1" onClose={() => {}} {...extra}>
        <p>正文</p>
      </ModalDialogFrame>,
    );

  it("is a modal dialog labelled by its title with a close button", () => {
    const html = render({ subtitle: "<b>订单</b>" });
    expect(html).toContain('role="dialog"');
    expect(html).toContain('aria-modal="true"');
    expect(html).toContain('aria-labelledby="t1"');
    expect(html).toMatch(/<h2[^>]*id="t1"[^>]*>拒绝自动化任务<\/h2>/);
    expect(html).toContain('aria-describedby="s1"');
    // Outside text is shown as text, never as markup.
    expect(html).toContain("&lt;b&gt;订单&lt;/b&gt;");
    expect(html).toMatch(/<button[^>]*aria-label="关闭"[^>]*title="关闭"/);
    expect(html).toContain("modal--medium");
    expect(html).not.toContain("modal__footer");
  });

  it("has no description without a subtitle, and takes a width and a footer", () => {
    const html = render({ width: "large", footer: <button type="button">确认</button> });
    expect(html).not.toContain("aria-describedby");
    expect(html).toContain("modal--large");
    expect(html).toMatch(/<footer class="modal__footer"><button type="button">确认<\/button><\/footer>/);
  });
});
