// The frame's markup; opening, Escape, the inert page behind and the focus
// going back are the browser's, proven in tests/browser/dialogs.browser.test.ts.
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { ModalDialogFrame } from "./modal-dialog";

describe("ModalDialogFrame markup", () => {
  const render = (extra: Partial<Parameters<typeof ModalDialogFrame>[0]> = {}) =>
    renderToStaticMarkup(
      <ModalDialogFrame title="拒绝自动化任务" titleId="t1" subtitleId="s1" onClose={() => {}} {...extra}>
        <p>正文</p>
      </ModalDialogFrame>,
    );

  it("is a dialog element labelled by its title with a close button", () => {
    const html = render({ subtitle: "<b>订单</b>" });
    expect(html).toMatch(/^<dialog [^>]*aria-labelledby="t1"/);
    // Opened with showModal() only: never rendered open (that would be a
    // dialog without the inert page behind it).
    expect(html).not.toMatch(/^<dialog [^>]*\bopen/);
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
