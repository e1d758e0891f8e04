import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { EmptyState } from "./empty-state";
import { IconButton } from "./icon-button";
import { InlineNotice } from "./inline-notice";
import { PageHeader } from "./page-header";
import { StatusBadge } from "./status-badge";
import { ToggleSwitch } from "./toggle-switch";

const kHostile = '<img src=x onerror="alert(1)">';
const kEscaped = "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;";

describe("shared component markup", () => {
  it("IconButton uses its label as accessible name and tooltip", () => {
    const html = renderToStaticMarkup(<IconButton label="删除条件" icon={<svg />} tone="danger" disabled />);
    expect(html).toMatch(/^<button type="button" class="icon-button icon-button--danger" aria-label="删除条件" title="删除条件" disabled="">/);
    expect(renderToStaticMarkup(<IconButton label="编辑" icon={<svg />} />)).toContain("icon-button--default");
  });

  it("ToggleSwitch is a labelled switch showing the given state", () => {
    const on = renderToStaticMarkup(<ToggleSwitch label="启用" checked onChange={() => {}} />);
    const input = on.match(/<input[^>]*>/)?.[0] ?? "";
    expect(input).toContain('role="switch"');
    expect(input).toContain('checked=""');
    expect(input).toContain('aria-checked="true"');
    expect(on).toContain(">启用</span>");
    const off = renderToStaticMarkup(<ToggleSwitch label="启用" checked={false} disabled onChange={() => {}} />);
    expect(off).toContain('aria-checked="false"');
    expect(off).toContain('disabled=""');
    expect(off).not.toContain('checked=""');
  });

  it.each([
    ["success", "status", "lucide-circle-check"],
    ["info", "status", "lucide-circle-alert"],
    ["warning", "alert", "lucide-circle-alert"],
  ] as const)("InlineNotice %s has role %s and icon %s", (tone, role, icon) => {
    const html = renderToStaticMarkup(<InlineNotice tone={tone} text="已保存" />);
    expect(html).toContain(`inline-notice--${tone}`);
    expect(html).toContain(`role="${role}"`);
    expect(html).toContain(icon);
  });

  it("StatusBadge defaults to the neutral tone", () => {
    expect(renderToStaticMarkup(<StatusBadge>待测试</StatusBadge>)).toBe(
      '<span class="status-badge status-badge--neutral">待测试</span>',
    );
    expect(renderToStaticMarkup(<StatusBadge tone="red">异常</StatusBadge>)).toContain("status-badge--red");
  });

  it("PageHeader leaves out what it is not given", () => {
    const bare = renderToStaticMarkup(<PageHeader title="产品库" />);
    expect(bare).not.toContain("eyebrow");
    expect(bare).not.toContain("description");
    expect(bare).not.toContain("actions");
    const full = renderToStaticMarkup(
      <PageHeader eyebrow="知识" title="产品库" description="说明" actions={<button type="button">保存设置</button>} />,
    );
    expect(full).toContain('<span class="page-header__eyebrow">知识</span>');
    expect(full).toContain('<p class="page-header__description">说明</p>');
    expect(full).toContain("保存设置</button>");
  });

  it("outside text is always shown as text", () => {
    for (const html of [
      renderToStaticMarkup(<InlineNotice tone="warning" text={kHostile} />),
      renderToStaticMarkup(<EmptyState title={kHostile} text={kHostile} />),
      renderToStaticMarkup(<PageHeader title={kHostile} description={kHostile} />),
      renderToStaticMarkup(<StatusBadge>{kHostile}</StatusBadge>),
    ]) {
      expect(html).toContain(kEscaped);
      expect(html).not.toContain("<img");
    }
  });
});
