// The conversation list of the AI customer-service view: the search field,
// the count line, the human-review toggle and one entry per listed
// conversation, newest activity first. Which conversations are listed is
// decided by the owner (conversation-filter.ts); the list shows them.
import { memo, useCallback, useLayoutEffect } from "react";
import { Search } from "lucide-react";
import { EmptyState } from "../../../components/empty-state";
import { PlatformMark } from "../../../components/platform-mark";
import { formatRelativeTime } from "../../../lib/format-time";
import { conversationMarker, emptyListState, listCountText, reviewToggleText } from "../conversation-filter";
import type { ConversationSummary, StoreSummary } from "../../../lib/snapshot/app-snapshot";
import { useWindowedRows } from "../../../components/windowed-rows";
import { conversationStore } from "./store-bar-state";
import "./controls.css";
import "./service-view.css";

export interface ConversationListProps {
  conversations: readonly ConversationSummary[];
  stores: readonly StoreSummary[];
  shownId: string | null;
  search: string;
  reviewOnly: boolean;
  /** A search, a store filter or the review filter narrows the list; decides the empty list's text. */
  filtered: boolean;
  humanConversations: number;
  onSearch: (text: string) => void;
  onToggleReview: () => void;
  onSelect: (conversationId: string) => void;
  /** The moment relative times are measured from; the page's clock when absent. */
  now?: number;
}

export function ConversationList(props: ConversationListProps) {
  const { conversations, stores, shownId } = props;
  const now = props.now ?? Date.now();
  return (
    <section className="sv-list" aria-label="会话列表">
      <div className="sv-list__tools">
        <label className="sv-search">
          <Search size={15} aria-hidden="true" className="sv-search__icon" />
          <input
            type="search"
            className="sv-search__input"
            value={props.search}
            placeholder="搜索顾客或商品"
            aria-label="搜索顾客或商品"
            onChange={(event) => props.onSearch(event.target.value)}
          />
        </label>
        <div className="sv-list__meta">
          <span className="sv-list__count">{listCountText(conversations)}</span>
          <button
            type="button"
            className={`sv-filter${props.reviewOnly ? " sv-filter--on" : ""}`}
            aria-pressed={props.reviewOnly}
            onClick={props.onToggleReview}
          >
            {reviewToggleText(props.reviewOnly, props.humanConversations)}
          </button>
        </div>
      </div>
      {conversations.length === 0 ? (
        <EmptyState {...emptyListState(props.filtered)} />
      ) : (
        <ConversationItems
          conversations={conversations}
          stores={stores}
          shownId={shownId}
          filterKey={`${props.reviewOnly ? "review" : "all"}|${props.search}`}
          now={now}
          onSelect={props.onSelect}
        />
      )}
    </section>
  );
}

/** An entry's height before any was measured (two text lines and a foot line). */
const kItemEstimatePx = 72;

interface ConversationItemsProps {
  conversations: readonly ConversationSummary[];
  stores: readonly StoreSummary[];
  shownId: string | null;
  /** Changes with the search and the review filter; the shown entry is brought into view again then. */
  filterKey: string;
  now: number;
  onSelect: (conversationId: string) => void;
}

/**
 * The entries of a long list are rendered only near the part in view; the
 * shown conversation is always rendered and scrolled into view when another
 * one is shown or the list is searched or filtered anew.
 */
function ConversationItems({ conversations, stores, shownId, filterKey, now, onSelect }: ConversationItemsProps) {
  const keyAt = useCallback((index: number) => conversations[index].id, [conversations]);
  const shownIndex = shownId === null ? -1 : conversations.findIndex((conversation) => conversation.id === shownId);
  const { listRef, slots, ensureVisible } = useWindowedRows<HTMLUListElement>({
    count: conversations.length,
    keyAt,
    estimatePx: kItemEstimatePx,
    pinned: shownIndex,
  });
  useLayoutEffect(() => {
    if (shownId !== null) ensureVisible(shownId);
  }, [shownId, filterKey, ensureVisible]);
  return (
    <ul ref={listRef} className="sv-list__items">
      {slots.map((slot) => {
        if (slot.kind === "gap") return <li key={slot.key} aria-hidden="true" style={{ height: slot.height }} />;
        const conversation = conversations[slot.index];
        return (
          <ConversationItem
            key={conversation.id}
            conversation={conversation}
            platform={conversationStore(stores, conversation)?.platform ?? ""}
            shown={conversation.id === shownId}
            time={formatRelativeTime(conversation.updated_at, now)}
            onSelect={onSelect}
          />
        );
      })}
    </ul>
  );
}

interface ConversationItemProps {
  conversation: ConversationSummary;
  platform: string;
  shown: boolean;
  time: string;
  onSelect: (conversationId: string) => void;
}

const ConversationItem = memo(function ConversationItem({ conversation, platform, shown, time, onSelect }: ConversationItemProps) {
  const marker = conversationMarker(conversation);
  return (
    <li data-row-key={conversation.id}>
      <button
        type="button"
        className={`sv-item${shown ? " sv-item--shown" : ""}${conversation.review_pending ? " sv-item--review" : ""}`}
        aria-current={shown ? "true" : undefined}
        onClick={() => onSelect(conversation.id)}
      >
        <PlatformMark platform={platform} size="small" />
        <span className="sv-item__body">
          <span className="sv-item__head">
            <span className="sv-item__name" title={conversation.customer_name}>{conversation.customer_name}</span>
            <span className="sv-item__time">{time}</span>
          </span>
          <span className="sv-item__preview" title={conversation.preview}>{conversation.preview}</span>
          <span className="sv-item__foot">
            <span className="sv-item__product" title={conversation.product_title}>{conversation.product_title}</span>
            {marker ? (
              <span className={`sv-marker${conversation.review_pending ? " sv-marker--review" : ""}`} title={marker.title}>
                {marker.text}
              </span>
            ) : null}
          </span>
        </span>
      </button>
    </li>
  );
});
