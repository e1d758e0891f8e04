import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { ApprovalDetailPanel } from "./detail-panel";
import { testItem } from "./test-approvals";
import type { ApprovalItem } from "../../lib/snapshot/approvals";

function render(item: ApprovalItem): string {
  const none = () => {};
  return renderToStaticMarkup(
    <ApprovalDetailPanel
      item={item}
      onApprove={none}
      onOpenApprove={none}
      onOpenReject={none}
      onExecute={() => Promise.resolve()}
      onOpenLink={none}
    />,
  );
}

/** The summary figures as [label, value] pairs. */
function figures(html: string): Array<[string, string]> {
  return Array.from(html.matchAll(/<div><dt>([^<]*)<\/dt><dd>([^<]*)<\/dd><\/div>/g), (match) => [match[1], match[2]]);
}

describe("ApprovalDetailPanel", () => {
  it("shows a numeric amount in yuan and a platform stored as a code by its name", () => {
    const html = render(testItem({ amount: "59.9", platform: "meituan", store_label: "一号店", order_ref: "-" }));
    expect(figures(html)).toContainEqual(["金额", "¥59.9"]);
    expect(html).toContain("美团 · 一号店 · -");
    expect(figures(render(testItem({ amount: null })))).toContainEqual(["金额", "不涉及金额"]);
  });

  it("shows an approved task whose run failed as failed, never as rejected", () => {
    const cases: Array<[Partial<ApprovalItem>, string, string]> = [
      [{ status: "rejected", execution_status: "failed", reviewer: "店长", reviewed_at: "2026-03-01T09:00:00+08:00", rejection_reason: "库存任务缺少 product_id" }, "执行失败", "执行失败"],
      [{ status: "rejected", execution_status: "declined", reviewed_at: "2026-03-01T09:00:00+08:00", rejection_reason: "未填写原因" }, "已拒绝", "已终止"],
      [{ status: "approved", execution_status: "completed_local", reviewed_at: "2026-03-01T09:00:00+08:00" }, "已批准", "本地执行完成"],
    ];
    for (const [overrides, status, execution] of cases) {
      const html = render(testItem(overrides));
      expect(figures(html)).toContainEqual(["当前状态", status]);
      expect(html).toContain(`>${execution}</span>`);
    }
  });

  it("lists each change, and says so when the approval lists none instead of an empty table", () => {
    const listed = render(testItem({ changes: [{ field: "库存", before: "12", after: "30" }] }));
    expect(listed).toContain("<td>库存</td><td>12</td><td class=\"ap-changes__after\">30</td>");
    const none = render(testItem({ changes: [] }));
    expect(none).not.toContain("ap-changes\"");
    expect(none).toContain("这项审批没有列出变更前后的内容");
  });

  it("offers the run of an approved local task, and says when a platform task will never be submitted by itself", () => {
    const approved = { status: "approved", reviewed_at: "2026-03-01T09:00:00+08:00" };
    // overrides | run button shown | the waiting note shown
    const cases: Array<[Partial<ApprovalItem>, boolean, boolean]> = [
      [{ ...approved, execution_status: "queued_local", reviewer: "operator" }, true, false],
      [{ ...approved, execution_status: "queued_local", reviewer: "policy:policy-default-address-unshipped-auto" }, true, false],
      [{ ...approved, execution_status: "completed_local" }, false, false],
      [{ status: "pending", execution_status: "awaiting_review", reviewed_at: null }, false, false],
      [{ ...approved, execution_status: "approved_pending_platform", reviewer: "本机管理员" }, false, true],
      [{ ...approved, execution_status: "approved_pending_platform", reviewer: "平台审批通道" }, false, false],
      [{ ...approved, execution_status: "succeeded_platform", reviewer: "operator" }, false, false],
    ];
    for (const [overrides, runs, waits] of cases) {
      const html = render(testItem(overrides));
      const label = JSON.stringify(overrides);
      expect(html.includes("执行本地任务"), label).toBe(runs);
      expect(html.includes("也不会再自动提交"), label).toBe(waits);
    }
  });
});
