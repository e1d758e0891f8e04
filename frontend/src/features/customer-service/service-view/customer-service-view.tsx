// The AI customer-service view, the seller's daily workplace: the header
// with its dialogs, the summary band, the store bar, and a workspace of the
// conversation list, the message pane with the composer, and the context
// pane. The shell owns both snapshots and the selected conversation; this
// view keeps only its filters and which of its dialogs is open, and changes
// data solely through the shell's action props.
import { useEffect, useMemo, useRef, useState } from "react";
import { PageHeader } from "../../../components/page-header";
import { settleQuietly } from "../../../lib/settle-quietly";
import {
  conversationForStoreFilter,
  isListFiltered,
  kAllStores,
  listedConversations,
  shownConversation,
  unreadByStore,
  type StoreFilter,
} from "../conversation-filter";
import type { AppSnapshot, OperationsSnapshot } from "../../../lib/snapshot/app-snapshot";
import { CustomerServiceTestDialog } from "../dialogs/customer-service-test-dialog";
import { RoleSettingsDialog } from "../dialogs/role-settings-dialog";
import { TrainReplyDialog } from "../dialogs/train-reply-dialog";
import { ContextPane } from "./context-pane";
import { ConversationList } from "./conversation-list";
import { MessagePane } from "./message-pane";
import { ReadMarksInFlight } from "./read-marks";
import { ServiceSummary } from "./service-summary";
import { StoreBar } from "./store-bar";
import { conversationStore } from "./store-bar-state";
import type { MessageRemovals } from "../../../lib/message-removals";
import type { TrainingTarget } from "./message-stream";
import type { CustomerServiceActions } from "../api/customer-service-commands";
import "./controls.css";
import "./service-view.css";

export interface CustomerServiceViewProps extends CustomerServiceActions {
  snapshot: AppSnapshot;
  operations: OperationsSnapshot;
  /** The messages the poll named as deleted (lib/message-removals.ts). */
  messageRemovals?: MessageRemovals;
  /** The text AI is configured and its last call succeeded. */
  textAiReady: boolean;
  selectedId: string | null;
  onSelect: (conversationId: string) => void;
  onOpenAiService: () => void;
  onOpenProductSettings: () => void;
  /** False in the browser demo, where no real platform window opens. */
  desktop: boolean;
  autoOpenAccountId: string | null;
  onAutoOpenHandled: () => void;
}

type ViewDialog = { kind: "test" } | { kind: "role" } | { kind: "train"; storeId: string; target: TrainingTarget };

export function CustomerServiceView(props: CustomerServiceViewProps) {
  const { snapshot, operations, selectedId } = props;
  const [search, setSearch] = useState("");
  const [storeFilter, setStoreFilter] = useState<StoreFilter>(kAllStores);
  const [reviewOnly, setReviewOnly] = useState(false);
  const [dialog, setDialog] = useState<ViewDialog | null>(null);
  const [readMarks] = useState(() => new ReadMarksInFlight());
  // Choices made after an awaited action (a store removed) read the newest snapshot.
  const latest = useRef({ snapshot, search });
  latest.current = { snapshot, search };

  // A store removed elsewhere (another process, a purge) takes its filter
  // with it: the list goes back to all stores rather than to none.
  const filterGone = storeFilter !== kAllStores && !snapshot.stores.some((candidate) => candidate.id === storeFilter);
  const shownFilter: StoreFilter = filterGone ? kAllStores : storeFilter;
  useEffect(() => {
    if (filterGone) setStoreFilter(kAllStores);
  }, [filterGone]);

  const listed = useMemo(
    () => listedConversations(snapshot.stores, snapshot.conversations, { search, storeFilter: shownFilter, reviewOnly }),
    [snapshot.stores, snapshot.conversations, search, shownFilter, reviewOnly],
  );
  // The human-review toggle counts what pressing it would list: the chosen
  // store's conversations waiting for a person (and those the search finds),
  // not every store's.
  const waitingForPerson = useMemo(
    () => listedConversations(snapshot.stores, snapshot.conversations, { search, storeFilter: shownFilter, reviewOnly: true }).length,
    [snapshot.stores, snapshot.conversations, search, shownFilter],
  );
  const shown = shownConversation(listed, selectedId);
  const store = conversationStore(snapshot.stores, shown);
  const unread = useMemo(() => unreadByStore(snapshot.stores, snapshot.conversations), [snapshot.stores, snapshot.conversations]);

  const { onMarkConversationRead } = props;
  useEffect(() => {
    readMarks.markIfUnread(shown, onMarkConversationRead);
    // Only a change of the shown conversation or its unread count asks again,
    // not a new snapshot object of the same conversation.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown?.id, shown?.unread]);

  const selectStore = (filter: StoreFilter) => {
    setStoreFilter(filter);
    const { snapshot: current, search: text } = latest.current;
    const next = conversationForStoreFilter(current.stores, current.conversations, filter, text);
    if (next) props.onSelect(next.id);
  };

  const closeDialog = () => setDialog(null);
  const trainStore =
    dialog?.kind === "train" ? snapshot.stores.find((candidate) => candidate.id === dialog.storeId) : undefined;

  return (
    <section className="sv-view">
      <PageHeader
        title="AI 客服"
        description="AI 自动回复客户消息，复杂问题转人工。"
        actions={
          <>
            {!props.textAiReady ? (
              <button type="button" className="sv-button sv-button--primary" onClick={props.onOpenAiService}>
                接入智能客服
              </button>
            ) : null}
            <button type="button" className="sv-button" onClick={() => setDialog({ kind: "test" })}>
              AI 客服测试
            </button>
            <button type="button" className="sv-button" onClick={() => setDialog({ kind: "role" })}>
              角色设置
            </button>
            <button type="button" className="sv-button" onClick={props.onOpenProductSettings}>
              商品设置
            </button>
          </>
        }
      />
      <ServiceSummary snapshot={snapshot} textAiReady={props.textAiReady} />

      <StoreBar
        snapshot={snapshot}
        operations={operations}
        desktop={props.desktop}
        storeFilter={shownFilter}
        unreadByStore={unread}
        activeStoreId={shown?.store_id ?? null}
        autoOpenAccountId={props.autoOpenAccountId}
        onOpenAiService={props.onOpenAiService}
        onAutoOpenHandled={props.onAutoOpenHandled}
        onSelectStore={selectStore}
        onSetStoreReplyMode={props.onSetStoreReplyMode}
        onToggleStore={props.onToggleStore}
        onAddStore={props.onAddStore}
        onOpenLogin={props.onOpenAccountLogin}
        onHideLogin={props.onHideAccountLogin}
        onAutoReconnect={props.onAutoReconnectAccount}
        onOpenCustomerService={props.onOpenAccountCustomerService}
        onRemoveAccount={props.onRemoveAccount}
      />

      <div className="sv-workspace">
        <ConversationList
          conversations={listed}
          stores={snapshot.stores}
          shownId={shown?.id ?? null}
          search={search}
          reviewOnly={reviewOnly}
          filtered={isListFiltered({ search, storeFilter: shownFilter, reviewOnly })}
          humanConversations={waitingForPerson}
          onSearch={setSearch}
          onToggleReview={() => setReviewOnly((on) => !on)}
          onSelect={props.onSelect}
        />
        <MessagePane
          conversation={shown}
          store={store}
          messages={snapshot.messages}
          removals={props.messageRemovals}
          onLoadOlderMessages={props.onLoadOlderMessages}
          onSend={props.onSend}
          onMarkReviewed={(id) => settleQuietly(props.onMarkConversationReviewed(id))}
          onCorrect={(target) => shown && setDialog({ kind: "train", storeId: shown.store_id, target })}
        />
        <ContextPane conversation={shown} store={store} accounts={operations.accounts} settings={snapshot.settings} />
      </div>

      {dialog?.kind === "test" ? (
        <CustomerServiceTestDialog
          stores={snapshot.stores}
          conversations={snapshot.conversations}
          messages={snapshot.messages}
          onClose={closeDialog}
          onSubmit={props.onSimulate}
          onTrain={props.onTrain}
        />
      ) : null}
      {dialog?.kind === "role" ? <RoleSettingsDialog onClose={closeDialog} /> : null}
      {dialog?.kind === "train" ? (
        <TrainReplyDialog
          store={trainStore}
          stores={snapshot.stores}
          target={dialog.target}
          onClose={closeDialog}
          onSubmit={async (input) => {
            await props.onTrain(input);
            closeDialog();
          }}
        />
      ) : null}
    </section>
  );
}
