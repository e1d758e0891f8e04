// The listing drafts that wait for the seller's review (status
// "NEEDS_REVIEW"): the studio's navigation badge counts them and the studio
// view lists them, through this one rule, so the number on the badge is the
// number of drafts the seller finds there.

/** A draft waiting for review, as the studio lists it. */
export interface ListingDraftAwaitingReview {
  id: string;
  /** The draft's title, else the product name it was made from. */
  name: string;
  reasons: string[];
  /** RFC 3339, as stored. */
  updatedAt: string;
}

function text(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

/** The operations snapshot's listing drafts that wait for review, in the snapshot's order. */
export function listingDraftsAwaitingReview(drafts: readonly unknown[] | undefined | null): ListingDraftAwaitingReview[] {
  const waiting: ListingDraftAwaitingReview[] = [];
  for (const entry of drafts ?? []) {
    if (!entry || typeof entry !== "object") continue;
    const draft = entry as Record<string, unknown>;
    if (draft.status !== "NEEDS_REVIEW") continue;
    const reasons = Array.isArray(draft.review_reasons) ? draft.review_reasons.map(text).filter((reason) => reason !== "") : [];
    waiting.push({
      id: text(draft.id),
      name: text(draft.title) || text(draft.source_product_name) || "未命名商品",
      reasons,
      updatedAt: text(draft.updated_at),
    });
  }
  return waiting;
}
