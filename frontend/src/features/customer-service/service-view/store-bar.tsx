// The store bar of the AI customer-service view: one chip per store to filter
// the conversations, and the settings of the store in view (reply mode,
// start/stop, platform login, page adaptation, more actions), folded into one
// line when the seller wants the room for the conversations. It owns its
// dialogs (add store, login check, more actions, delete confirmation, page
// adaptation) and the notices under it; every change goes through the
// shell's action props, and it shows the snapshots it is given.
import { useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronUp, Ellipsis, LogIn, Play, Plus, Square, Wrench } from "lucide-react";
import { InlineNotice } from "../../../components/inline-notice";
import { PlatformMark } from "../../../components/platform-mark";
import { StatusBadge } from "../../../components/status-badge";
import { errorText } from "../../../lib/ipc";
import { settleQuietly } from "../../../lib/settle-quietly";
import type { AddStoreInput, PlatformSurfaceResult } from "../../../lib/shell-actions";
import { kAllStores, type StoreFilter } from "../conversation-filter";
import { isStoreSwitchedOn, storeAccount, storeConnectionStatus } from "../store-status";
import type { AppSnapshot, OperationsSnapshot, PlatformAccountView, ReplyMode, StoreSummary } from "../../../lib/snapshot/app-snapshot";
import { PageAdaptationDialog } from "../dialogs/page-adaptation-panel";
import { AddStoreDialog, storeLimitText } from "./add-store-dialog";
import { replyModeHint, replyModeOptions } from "./reply-modes";
import {
  chipAccountText,
  chipClick,
  collapsedLine,
  identityLine,
  identityName,
  loginButton,
  needsTextModel,
  shownStore,
  surfaceNotice,
  toggleButton,
  type PlatformSurfaceEntry,
} from "./store-bar-state";
import { DeleteStoreDialog, LoginCheckDialog, MoreActionsDialog, loginPageProblem } from "./store-dialogs";
import "./controls.css";
import "./store-bar.css";

export interface StoreBarProps {
  snapshot: Pick<AppSnapshot, "stores">;
  operations: Pick<OperationsSnapshot, "accounts">;
  desktop: boolean;
  storeFilter: StoreFilter;
  unreadByStore: ReadonlyMap<string, number>;
  /** The store of the shown conversation, or null. */
  activeStoreId: string | null;
  autoOpenAccountId: string | null;
  onAutoOpenHandled: () => void;
  onSelectStore: (filter: StoreFilter) => void;
  onSetStoreReplyMode: (storeId: string, mode: ReplyMode) => Promise<unknown> | void;
  onToggleStore: (storeId: string) => void;
  onAddStore: (input: AddStoreInput) => Promise<unknown> | void;
  /** Resolves true when the login window opened. */
  onOpenLogin: (accountId: string) => Promise<boolean>;
  onHideLogin: (accountId: string) => Promise<unknown> | void;
  onAutoReconnect: (accountId: string, enabled: boolean) => Promise<unknown> | void;
  onOpenCustomerService: (accountId: string, surface: string) => Promise<PlatformSurfaceResult>;
  onRemoveAccount: (accountId: string) => Promise<unknown>;
  /** Opens the AI service page, where the text model's key is saved and tested. */
  onOpenAiService: () => void;
}

type BarDialog =
  | { kind: "add" }
  | { kind: "login"; account: PlatformAccountView }
  | { kind: "more"; storeId: string }
  | { kind: "delete"; account: PlatformAccountView }
  | { kind: "adapt" };

interface StoreChipsProps {
  stores: readonly StoreSummary[];
  accounts: readonly PlatformAccountView[];
  storeFilter: StoreFilter;
  unreadByStore: ReadonlyMap<string, number>;
  onChip: (chip: StoreFilter) => void;
}

function StoreChips({ stores, accounts, storeFilter, unreadByStore, onChip }: StoreChipsProps) {
  const totalUnread = Array.from(unreadByStore.values()).reduce((sum, count) => sum + count, 0);
  return (
    <div className="sv-chips" role="tablist" aria-label="选择店铺">
      <button
        type="button"
        role="tab"
        aria-selected={storeFilter === kAllStores}
        className={`sv-chip sv-chip--all${storeFilter === kAllStores ? " sv-chip--selected" : ""}`}
        onClick={() => onChip(kAllStores)}
      >
        <span className="sv-chip__name">全部店铺</span>
        <span className="sv-chip__status">{`${totalUnread} 条未读`}</span>
      </button>
      {stores.map((store) => {
        const status = storeConnectionStatus(store, accounts);
        const unread = unreadByStore.get(store.id) ?? 0;
        const selected = storeFilter === store.id;
        return (
          <button
            key={store.id}
            type="button"
            role="tab"
            aria-selected={selected}
            className={`sv-chip${selected ? " sv-chip--selected" : ""}`}
            onClick={() => onChip(store.id)}
          >
            <PlatformMark platform={store.platform} size="small" />
            <span className="sv-chip__body">
              <span className="sv-chip__name">{store.name}</span>
              <span className="sv-chip__status">
                <span className={`sv-dot sv-dot--${status.tone}`} aria-hidden="true" />
                {`${status.label}${chipAccountText(storeAccount(store.id, accounts), status.label)}`}
              </span>
            </span>
            {unread !== 0 ? <span className="sv-chip__unread">{unread}</span> : null}
          </button>
        );
      })}
    </div>
  );
}

export function StoreBar(props: StoreBarProps) {
  const { snapshot, operations, desktop, storeFilter, autoOpenAccountId, onAutoOpenHandled } = props;
  const [collapsed, setCollapsed] = useState(false);
  const [dialog, setDialog] = useState<BarDialog | null>(null);
  const [warning, setWarning] = useState("");
  const [info, setInfo] = useState("");
  const [openingAccountId, setOpeningAccountId] = useState<string | null>(null);
  const [removing, setRemoving] = useState(false);
  const [removeError, setRemoveError] = useState("");
  // The bar button a dialog was opened from. The login and delete dialogs
  // open from a button that is disabled or gone by then, so the dialog cannot
  // hand the focus back itself; the bar does it once its dialogs are closed.
  const returnFocus = useRef<HTMLElement | null>(null);
  // Awaited actions read the accounts as they are when they finish.
  const accountsRef = useRef(operations.accounts);
  accountsRef.current = operations.accounts;

  // After a store was added the shell names its account; the login check
  // opens as soon as the operations snapshot holds that account.
  useEffect(() => {
    if (!autoOpenAccountId) return;
    const account = operations.accounts.find((candidate) => candidate.id === autoOpenAccountId);
    if (!account) return;
    setDialog({ kind: "login", account: { ...account } });
    onAutoOpenHandled();
  }, [autoOpenAccountId, operations.accounts, onAutoOpenHandled]);

  useEffect(() => {
    if (dialog !== null) return;
    const target = returnFocus.current;
    returnFocus.current = null;
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (lost && target?.isConnected && !(target as HTMLButtonElement).disabled) target.focus();
  }, [dialog]);

  /** Opens a bar dialog; `opener` is where the focus goes back once no dialog is open. */
  const openDialog = (next: BarDialog, opener?: HTMLElement) => {
    if (opener) returnFocus.current = opener;
    setDialog(next);
  };

  const stores = snapshot.stores;
  const store = shownStore(stores, storeFilter, props.activeStoreId);
  const account = store ? storeAccount(store.id, operations.accounts) : undefined;
  const closeDialog = () => setDialog(null);

  const onChip = (chip: StoreFilter) => {
    const outcome = chipClick(storeFilter, collapsed, chip);
    setCollapsed(outcome.collapsed);
    if (outcome.select !== null) props.onSelectStore(outcome.select);
  };

  const openLogin = async (clicked: PlatformAccountView, opener: HTMLElement) => {
    returnFocus.current = opener;
    setOpeningAccountId(clicked.id);
    setWarning("");
    try {
      const opened = await props.onOpenLogin(clicked.id);
      if (opened && clicked.verification_state !== "VERIFIED") {
        const latest = accountsRef.current.find((candidate) => candidate.id === clicked.id) ?? clicked;
        setDialog({ kind: "login", account: { ...latest } });
      }
    } catch (error) {
      setWarning(errorText(error));
    } finally {
      setOpeningAccountId(null);
    }
  };

  const addStore = async (input: AddStoreInput) => {
    await props.onAddStore(input);
    // The login check may already have taken the dialog's place.
    setDialog((current) => (current?.kind === "add" ? null : current));
  };

  const openSurface = async (target: PlatformAccountView, entry: PlatformSurfaceEntry) => {
    setWarning("");
    setInfo("");
    try {
      const result = await props.onOpenCustomerService(target.id, entry.surface);
      setInfo(surfaceNotice(entry.name, result));
    } catch (error) {
      setWarning(errorText(error));
    }
  };

  const confirmRemoval = async (target: PlatformAccountView) => {
    setRemoving(true);
    setRemoveError("");
    try {
      await props.onRemoveAccount(target.id);
      setDialog(null);
      props.onSelectStore(kAllStores);
    } catch (error) {
      setRemoveError(errorText(error));
    } finally {
      setRemoving(false);
    }
  };

  const moreStore = dialog?.kind === "more" ? stores.find((candidate) => candidate.id === dialog.storeId) : undefined;
  // A store removed elsewhere (seen in a poll) takes its more-actions dialog with it.
  const moreStoreGone = dialog?.kind === "more" && !moreStore;
  const moreAccount = moreStore ? storeAccount(moreStore.id, operations.accounts) : undefined;
  useEffect(() => {
    if (moreStoreGone) setDialog(null);
  }, [moreStoreGone]);

  return (
    <section className="sv-store-bar" aria-label="店铺与回复方式">
      <div className="sv-store-bar__strip">
        <StoreChips
          stores={stores}
          accounts={operations.accounts}
          storeFilter={storeFilter}
          unreadByStore={props.unreadByStore}
          onChip={onChip}
        />
        <button
          type="button"
          className="sv-button sv-button--primary sv-store-bar__add"
          onClick={(event) => openDialog({ kind: "add" }, event.currentTarget)}
        >
          <Plus size={16} aria-hidden="true" />
          添加店铺并登录
        </button>
      </div>

      {!store ? (
        <p className="sv-store-bar__empty">
          还没有店铺。点「添加店铺并登录」创建第一家店，之后回复方式、登录和页面适配都会出现在这里。
        </p>
      ) : collapsed ? (
        <div className="sv-store-bar__folded">
          <span className="sv-store-bar__line">
            {collapsedLine(store, storeConnectionStatus(store, operations.accounts))}
          </span>
          <button type="button" className="sv-button sv-button--quiet" onClick={() => setCollapsed(false)}>
            <ChevronDown size={16} aria-hidden="true" />
            展开店铺设置
          </button>
        </div>
      ) : (
        <StoreSettings
          store={store}
          account={account}
          accounts={operations.accounts}
          storeFilter={storeFilter}
          openingAccountId={openingAccountId}
          onSetMode={(mode) => settleQuietly(props.onSetStoreReplyMode(store.id, mode))}
          onToggle={() => props.onToggleStore(store.id)}
          onLogin={(opener) => account && void openLogin(account, opener)}
          onAdapt={(opener) => openDialog({ kind: "adapt" }, opener)}
          onMore={(opener) => openDialog({ kind: "more", storeId: store.id }, opener)}
          onCollapse={() => setCollapsed(true)}
          onOpenAiService={props.onOpenAiService}
        />
      )}

      {warning ? <InlineNotice tone="warning" text={warning} className="sv-notice" /> : null}
      {info ? <InlineNotice tone="info" text={info} className="sv-notice" /> : null}
      {!desktop ? (
        <InlineNotice
          tone="info"
          text="浏览器演示不会打开真实平台窗口；登录与平台核对需要在桌面版完成。"
          className="sv-notice"
        />
      ) : null}

      {dialog?.kind === "add" ? <AddStoreDialog onClose={closeDialog} onSubmit={addStore} /> : null}
      {dialog?.kind === "login" ? (
        <LoginCheckDialog
          account={dialog.account}
          knownProblem={loginPageProblem(operations.accounts.find((candidate) => candidate.id === dialog.account.id))}
          onClose={closeDialog}
        />
      ) : null}
      {dialog?.kind === "adapt" ? <PageAdaptationDialog onClose={closeDialog} /> : null}
      {dialog?.kind === "more" && moreStore ? (
        // Nothing happens without an account: each entry needs one.
        <MoreActionsDialog
          store={moreStore}
          account={moreAccount}
          desktop={desktop}
          removing={removing}
          warning={warning}
          info={info}
          onHide={() => {
            if (!moreAccount) return;
            settleQuietly(props.onHideLogin(moreAccount.id));
            closeDialog();
          }}
          onAutoReconnect={(enabled) => moreAccount && settleQuietly(props.onAutoReconnect(moreAccount.id, enabled))}
          onOpenSurface={(entry) => moreAccount && void openSurface(moreAccount, entry)}
          onDelete={() => {
            if (!moreAccount) return;
            setRemoveError("");
            setDialog({ kind: "delete", account: { ...moreAccount } });
          }}
          onClose={closeDialog}
        />
      ) : null}
      {dialog?.kind === "delete" ? (
        <DeleteStoreDialog
          account={dialog.account}
          removing={removing}
          error={removeError}
          onConfirm={() => void confirmRemoval(dialog.account)}
          onClose={closeDialog}
        />
      ) : null}
    </section>
  );
}

interface StoreSettingsProps {
  store: StoreSummary;
  account: PlatformAccountView | undefined;
  accounts: readonly PlatformAccountView[];
  storeFilter: StoreFilter;
  openingAccountId: string | null;
  onSetMode: (mode: ReplyMode) => void;
  onToggle: () => void;
  onLogin: (opener: HTMLElement) => void;
  onAdapt: (opener: HTMLElement) => void;
  onMore: (opener: HTMLElement) => void;
  onCollapse: () => void;
  onOpenAiService: () => void;
}

function StoreSettings(props: StoreSettingsProps) {
  const { store, account } = props;
  const status = storeConnectionStatus(store, props.accounts);
  const toggle = toggleButton(store);
  const login = loginButton(account, props.openingAccountId);
  const running = isStoreSwitchedOn(store);
  const limit = storeLimitText(status.label, store.platform);
  return (
    <div className="sv-store-settings">
      <div className="sv-store-settings__identity">
        <PlatformMark platform={store.platform} />
        <div className="sv-store-settings__names">
          <span className="sv-store-settings__name" title={store.name}>{identityName(store, props.storeFilter)}</span>
          <span className="sv-store-settings__line">{identityLine(store)}</span>
          {needsTextModel(store) ? (
            <button
              type="button"
              className="sv-button sv-button--primary sv-store-settings__fix"
              title="在「AI 服务」页保存文字模型或中转站的 API Key，并完成真实连接测试"
              onClick={props.onOpenAiService}
            >
              去 AI 服务接入文字模型
            </button>
          ) : null}
        </div>
        <StatusBadge tone={status.tone}>{status.label}</StatusBadge>
      </div>
      {limit ? <InlineNotice tone="info" text={limit} /> : null}

      <div className="sv-store-settings__mode">
        <span className="sv-caption">AI 怎么回客户</span>
        <div className="sv-segmented" role="group" aria-label="回复方式">
          {replyModeOptions.map((option) => (
            <button
              key={option.value}
              type="button"
              className={`sv-segmented__option${store.mode === option.value ? " sv-segmented__option--on" : ""}`}
              aria-pressed={store.mode === option.value}
              title={option.hint}
              onClick={() => {
                if (option.value !== store.mode) props.onSetMode(option.value);
              }}
            >
              {option.label}
            </button>
          ))}
        </div>
        <span className="sv-store-settings__hint">{replyModeHint(store.mode)}</span>
      </div>

      <div className="sv-store-settings__actions">
        <button
          type="button"
          className={`sv-button${toggle.primary ? " sv-button--primary" : ""}`}
          title={toggle.tooltip}
          disabled={toggle.disabled}
          onClick={props.onToggle}
        >
          {running ? <Square size={15} aria-hidden="true" /> : <Play size={15} aria-hidden="true" />}
          {toggle.text}
        </button>
        <button type="button" className="sv-button" title={login.tooltip} disabled={login.disabled} onClick={(event) => props.onLogin(event.currentTarget)}>
          <LogIn size={15} aria-hidden="true" />
          {login.text}
        </button>
        <button type="button" className="sv-button" onClick={(event) => props.onAdapt(event.currentTarget)}>
          <Wrench size={15} aria-hidden="true" />
          页面适配
        </button>
        <button type="button" className="sv-button" onClick={(event) => props.onMore(event.currentTarget)}>
          <Ellipsis size={15} aria-hidden="true" />
          更多
        </button>
        <button
          type="button"
          className="sv-button sv-button--quiet"
          title="收起店铺设置，把位置让给会话列表"
          onClick={props.onCollapse}
        >
          <ChevronUp size={15} aria-hidden="true" />
          收起
        </button>
      </div>
    </div>
  );
}
