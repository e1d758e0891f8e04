// The studio lists the listing drafts its navigation badge counts (the
// badge counts them through the same rule, src/app/navigation.test.ts).
import { renderToStaticMarkup } from "react-dom/server";
import { expect, it } from "vitest";
import { formatDateTime } from "../../../lib/format-time";
import { listingDraftsAwaitingReview } from "../listing-review";
import { ReviewDrafts } from "./review-drafts";

it("lists every draft waiting for review, by name, reasons and time", () => {
  const drafts = [
    { id: "d1", status: "NEEDS_REVIEW", title: "高山乌龙 清香型", source_product_name: "乌龙茶", review_reasons: ["卖点含有未经证实的功效表述", " 主图文字需要人工确认 "], updated_at: "2026-12-20T17:10:00Z" },
    { id: "d2", status: "APPROVED", title: "已批准的", review_reasons: [], updated_at: "2026-12-19T01:00:00Z" },
    { id: "d3", status: "NEEDS_REVIEW", title: " ", source_product_name: "明前龙井", review_reasons: [], updated_at: "2026-12-18T02:05:00Z" },
    null,
    { id: "d4", status: "DRAFT", title: "草稿" },
  ];
  const html = renderToStaticMarkup(<ReviewDrafts drafts={listingDraftsAwaitingReview(drafts)} />);
  const rows = html.split('<li class="is-review__item"').slice(1);

  expect(rows).toHaveLength(2);
  expect(html).toContain("2 个商品内容草稿需要人工审核。");
  expect(rows[0]).toContain("高山乌龙 清香型");
  expect(rows[0]).toContain("待确认：卖点含有未经证实的功效表述；主图文字需要人工确认");
  expect(rows[0]).toContain(`更新于 ${formatDateTime("2026-12-20T17:10:00Z")}`);
  expect(rows[1]).toContain("明前龙井");
  expect(rows[1]).toContain("待人工确认");
  expect(html).not.toContain("已批准的");

  expect(renderToStaticMarkup(<ReviewDrafts drafts={listingDraftsAwaitingReview([drafts[1]])} />)).toBe("");
});
