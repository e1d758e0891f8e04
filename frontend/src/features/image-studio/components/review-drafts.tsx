// The listing drafts waiting for the seller's review, above the studio's
// own tasks: what the navigation badge of the studio counts.
import { formatDateTime } from "../../../lib/format-time";
import type { ListingDraftAwaitingReview } from "../listing-review";

export function ReviewDrafts({ drafts }: { drafts: readonly ListingDraftAwaitingReview[] }) {
  if (drafts.length === 0) return null;
  return (
    <section className="is-list is-review" aria-labelledby="is-review-title">
      <h2 className="is-list__title" id="is-review-title">
        等待审核的商品内容
      </h2>
      <p className="is-review__lead">{drafts.length} 个商品内容草稿需要人工审核。</p>
      <ul className="is-review__list">
        {drafts.map((draft) => (
          <li className="is-review__item" key={draft.id}>
            <strong className="is-review__name">{draft.name}</strong>
            <span className="is-review__reasons">
              {draft.reasons.length > 0 ? `待确认：${draft.reasons.join("；")}` : "待人工确认"}
            </span>
            <span className="is-review__time">更新于 {formatDateTime(draft.updatedAt)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
