// The root component of the front end: it loads both snapshots, keeps the
// current view, draws the sidebar, top bar, busy indicator and toasts, runs
// the periodic refreshes, and lends each feature the shell's command runner,
// from which the feature's hooks build the actions its view calls. Everything
// runs on the page's single script thread.
// The mode is fixed at start: with the program's bridge the page talks to the
// back end; without it the page is the browser demo, whose emulators answer
// the commands from local storage and which starts no poll.
import { Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useConfirmDialog } from "../components/confirm-dialog";
import { useApprovalActions } from "../features/approvals/hooks/use-approval-actions";
import { useModelCenter } from "../features/ai-service/hooks/use-model-center";
import { useCustomerServiceActions } from "../features/customer-service/hooks/use-customer-service-actions";
import { OverviewView } from "../features/customer-service/overview-view";
import { AddStoreDialog } from "../features/customer-service/service-view/add-store-dialog";
import { useProductKnowledge } from "../features/knowledge/hooks/use-product-knowledge";
import { useSettingsActions } from "../features/settings/hooks/use-settings-actions";
import { useSoftwareUpdate } from "../features/settings/hooks/use-software-update";
import { callCommand, callOperationsCommand, isDesktopMode } from "../lib/ipc";
import { PollScheduler, textModelSettingsKey, type CustomerAiModelStatus } from "../lib/poll-scheduler";
import type { AppSnapshot, OperationsSnapshot } from "../lib/snapshot/app-snapshot";
import type { RuntimeSupervisorStatus } from "../lib/snapshot/knowledge";
import type { ViewId } from "../lib/view-id";
import { kInitialView, navBadge } from "./navigation";
import { describeServiceStatus, isTextAiReady, receptionFault, runningStoreCount } from "./service-status";
import { useFirstDataMark } from "./first-data-mark";
import { settledFirstLoad, takeFirstLoad } from "./first-load";
import { createPageSensitiveWordAlert, installableVersion } from "./shell-actions";
import { AmbientDecoration, BusyIndicator, DemoBanner, ErrorPage, LoadingPage, Sidebar, ToastStack, TopBar } from "./shell-chrome";
import { createShellCommands } from "./shell-commands";
import { ShellState } from "./shell-state";
import { AiServiceView, ApprovalsView, BusinessRecordsView, CustomerServiceView, CustomerToolsView, ImageStudioView, SettingsView } from "./shown-views";
import { loadAll, loadDemo, selectionAfterPoll, type LoadedSnapshots, type LoadOutcome } from "./start-sequence";
import { useShellFeedback } from "./use-shell-feedback";
import { useShellLayout } from "./use-shell-layout";
import "./app-shell.css";

export function AppShell() {
  // Fixed once: nothing switches the mode later.
  const [desktop] = useState(isDesktopMode);
  const [view, setView] = useState<ViewId>(kInitialView);
  const [loadError, setLoadError] = useState("");
  const [customerModelStatus, setCustomerModelStatus] = useState<CustomerAiModelStatus | null>(null);
  const [runtime, setRuntime] = useState<RuntimeSupervisorStatus | null>(null);
  // An account whose login window the customer-service view opens by itself
  // once (set after a store was added).
  const [autoOpenAccountId, setAutoOpenAccountId] = useState<string | null>(null);
  const layout = useShellLayout();
  const feedback = useShellFeedback();
  const { showToast } = feedback;
  const asking = useConfirmDialog();

  // The sensitive-word alert compares each snapshot with the one before, and
  // sees the buyers' messages the poll named beside it. When the first
  // load's answer is already in the page as the shell is made, the first
  // screen shows it at once rather than the loading page.
  const state = useMemo(() => {
    const alert = createPageSensitiveWordAlert(showToast);
    const made = new ShellState((snapshot, arrived) => void alert.observe(snapshot, arrived));
    const first = settledFirstLoad();
    if (first?.ok) showLoaded(made, first);
    return made;
  }, [showToast]);
  const { snapshot, operations, selectedId, messageRemovals } = useSyncExternalStore(state.subscribe, state.get, state.get);
  const setSelectedId = useCallback((id: string | null) => state.setSelectedId(id), [state]);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const schedulerRef = useRef<PollScheduler<AppSnapshot, OperationsSnapshot> | null>(null);

  const applyFullLoad = useCallback(
    async (loading: Promise<LoadOutcome>) => {
      const outcome = await loading;
      if (!outcome.ok) {
        setLoadError(outcome.error);
        return;
      }
      // Shown already: the first screen was drawn with it.
      if (state.get().snapshot === outcome.snapshot) return;
      showLoaded(state, outcome);
    },
    [state],
  );
  const runFullLoad = useCallback(async () => {
    setLoadError("");
    const selected = state.get().selectedId;
    await applyFullLoad(
      desktop ? loadAll(callOperationsCommand, selected) : loadDemo(callCommand, callOperationsCommand, selected),
    );
  }, [desktop, state, applyFullLoad]);

  const shell = useMemo(
    () =>
      createShellCommands({
        desktop,
        callCommand,
        callOperationsCommand,
        runBusy: feedback.runBusy,
        showToast,
        confirm: asking.confirm,
        state,
      }),
    [desktop, feedback.runBusy, showToast, asking.confirm, state],
  );
  const customerServiceDeps = useMemo(
    () => ({
      ...shell,
      getSnapshot: () => state.get().snapshot,
      setSnapshot: (next: AppSnapshot) => state.setSnapshot(next),
      setOperations: (next: OperationsSnapshot) => state.setOperations(next),
      setSelectedId,
      setView,
      setAutoOpenAccountId,
      fullLoad: runFullLoad,
    }),
    [shell, state, setSelectedId, runFullLoad],
  );
  const customerService = useCustomerServiceActions(customerServiceDeps);
  const approvals = useApprovalActions(shell);
  const knowledge = useProductKnowledge(shell);
  const models = useModelCenter(shell);
  const settings = useSettingsActions(shell);
  const update = useSoftwareUpdate(shell);
  const clearAutoOpen = useCallback(() => setAutoOpenAccountId(null), []);
  const { check: checkUpdate } = update;

  // Start: the full load, then the fixed refreshes and the platform poll.
  useEffect(() => {
    // The first load begun as the page's script ran, else one of its own.
    const first = desktop ? takeFirstLoad() : undefined;
    void (first ? applyFullLoad(first) : runFullLoad());
    if (!desktop) return;
    const scheduler = new PollScheduler<AppSnapshot, OperationsSnapshot>({
      onPlatformSessions: (result, arrived, removedMessages, updatedMessages) => {
        state.setSnapshot(
          result.app,
          arrived as AppSnapshot["messages"],
          removedMessages,
          updatedMessages as AppSnapshot["messages"],
        );
        state.setOperations(result.operations);
      },
      onPlatformTickDone: (result) => state.setSelectedId((current) => selectionAfterPoll(current, result.app)),
      onRuntime: (status) => setRuntime(status as RuntimeSupervisorStatus | null),
      onCustomerModelStatus: setCustomerModelStatus,
      checkUpdateQuietly: () => void checkUpdate(true),
    });
    schedulerRef.current = scheduler;
    scheduler.start();
    return () => {
      scheduler.stop();
      schedulerRef.current = null;
    };
  }, [desktop, runFullLoad, applyFullLoad, state, checkUpdate]);

  // The customer model status follows the text-model settings of the latest snapshot.
  const modelKey = textModelSettingsKey(snapshot?.settings);
  useEffect(() => {
    schedulerRef.current?.setCustomerModelSettings(modelKey);
  }, [modelKey]);

  // View change: back to the top at once, and the refreshes that belong to the view.
  const { refreshProductKnowledge } = knowledge.actions;
  const { show: showModelCenter } = models;
  useEffect(() => {
    window.scrollTo(0, 0);
    if (contentRef.current) contentRef.current.scrollTop = 0;
    schedulerRef.current?.setInboxShown(view === "inbox");
    if (view === "customer_tools" || view === "settings") void refreshProductKnowledge();
    if (view === "ai_service") showModelCenter();
  }, [view, refreshProductKnowledge, showModelCenter]);

  const { setSidebarOpen } = layout;
  const chooseView = (next: ViewId) => {
    setView(next);
    setSidebarOpen(false);
  };

  const shellChrome = (
    <>
      {desktop ? null : <DemoBanner />}
      <BusyIndicator busy={feedback.busy} />
      <ToastStack toasts={feedback.toasts} onDismiss={feedback.dismissToast} />
      {asking.dialog}
    </>
  );

  useFirstDataMark(!loadError && !!snapshot && !!operations);

  if (loadError || !snapshot || !operations) {
    return (
      <div className={`app-shell app-shell--page${desktop ? "" : " app-shell--demo"}`}>
        {loadError ? <ErrorPage error={loadError} onRetry={() => void runFullLoad()} /> : <LoadingPage />}
        {shellChrome}
      </div>
    );
  }

  const textAiReady = isTextAiReady(customerModelStatus);
  const fault = receptionFault(runtime);
  const status = describeServiceStatus(snapshot.stores, textAiReady, fault);
  const { compact, narrow, sidebarOpen } = layout;

  return (
    <div className={`app-shell${compact && !narrow ? " app-shell--compact" : ""}${narrow ? " app-shell--narrow" : ""}${desktop ? "" : " app-shell--demo"}`}>
      <AmbientDecoration />
      <Sidebar
        view={view}
        compact={compact}
        desktop={desktop}
        narrow={narrow}
        open={sidebarOpen}
        badge={(entry) => navBadge(entry, snapshot, operations)}
        onChoose={chooseView}
        onClose={() => setSidebarOpen(false)}
        onToggleCompact={layout.toggleCompact}
      />
      {narrow && sidebarOpen ? (
        <button type="button" className="shell-backdrop" aria-label="关闭菜单" onClick={() => setSidebarOpen(false)} />
      ) : null}
      <div className="shell-main">
        <TopBar
          view={view}
          desktop={desktop}
          statusLabel={status.topbarLabel}
          aiActive={status.aiActive}
          stores={snapshot.stores}
          accounts={operations.accounts}
          fault={fault}
          updateVersion={installableVersion(update.status)}
          updateBusy={update.busy}
          onInstallUpdate={() => void update.install()}
          onOpenMenu={() => setSidebarOpen(true)}
          onOpenSettings={() => setView("settings")}
        />
        <div ref={contentRef} className={`page-content page-content--${view}`}>
          {/* A view loaded for the first time shows once its script is there. */}
          <Suspense fallback={null}>
            {view === "overview" ? (
              <OverviewView
                snapshot={snapshot}
                operations={operations}
                textAiReady={textAiReady}
                onNavigate={chooseView}
                onToggleStore={customerService.onToggleStore}
                fault={fault}
              />
            ) : view === "inbox" ? (
              <CustomerServiceView
                {...customerService}
                snapshot={snapshot}
                operations={operations}
                messageRemovals={messageRemovals}
                textAiReady={textAiReady}
                selectedId={selectedId}
                onSelect={setSelectedId}
                desktop={desktop}
                autoOpenAccountId={autoOpenAccountId}
                onAutoOpenHandled={clearAutoOpen}
                onOpenAiService={() => chooseView("ai_service")}
                onOpenProductSettings={() => chooseView("customer_tools")}
              />
            ) : view === "approvals" ? (
              <ApprovalsView
                {...approvals}
                data={operations}
                addStoreDialog={(close) => (
                  <AddStoreDialog onClose={close} onSubmit={(input) => customerService.onAddStore(input).then(close)} />
                )}
                onOpenLink={(address) => void approvals.onOpenLink(address)}
              />
            ) : view === "ai_service" ? (
              <AiServiceView {...models.actions} snapshot={snapshot} answeringModel={customerModelStatus} storesServing={fault ? 0 : runningStoreCount(snapshot.stores)} modelCenter={models.modelCenter} />
            ) : view === "customer_tools" ? (
              <CustomerToolsView {...knowledge.actions} snapshot={snapshot} productKnowledge={knowledge.productKnowledge} />
            ) : view === "audit" ? (
              <BusinessRecordsView snapshot={snapshot} />
            ) : view === "settings" ? (
              <SettingsView
                {...settings}
                snapshot={snapshot}
                runtime={runtime}
                desktop={desktop}
                productKnowledge={knowledge.productKnowledge}
                softwareUpdate={update.status}
                updateBusy={update.busy}
                call={callCommand}
                onCheckUpdate={() => update.check(false)}
                onInstallUpdate={update.install}
                onOpenKnowledge={() => chooseView("customer_tools")}
              />
            ) : view === "listing_studio" ? (
              <ImageStudioView
                hasMediaApiKey={Boolean(snapshot.settings.has_media_api_key)}
                desktop={desktop}
                showToast={(text) => showToast(text)}
                listingDrafts={operations.listing_drafts}
              />
            ) : null}
          </Suspense>
        </div>
      </div>
      {shellChrome}
    </div>
  );
}

function showLoaded(state: ShellState, loaded: LoadedSnapshots): void {
  state.setSnapshot(loaded.snapshot);
  state.setOperations(loaded.operations);
  state.setSelectedId(loaded.selectedId);
}
