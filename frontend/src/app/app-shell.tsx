// The root component of the front end: it loads both snapshots, keeps the
// current view, draws the sidebar, top bar, busy indicator and toasts, runs
// the periodic refreshes, and holds the command wrappers through which the
// views change data. Everything runs on the page's single script thread.
// The mode is fixed at start: with the program's bridge the page talks to the
// back end; without it the page is the browser demo, whose emulators answer
// the commands from local storage and which starts no poll.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ApprovalsView } from "../features/approvals/approvals-view";
import { AiServiceView } from "../features/ai-service/ai-service-view";
import { OverviewView } from "../features/customer-service/overview-view";
import { AddStoreDialog } from "../features/customer-service/service-view/add-store-dialog";
import { CustomerServiceView } from "../features/customer-service/service-view/customer-service-view";
import type { AppSnapshot, OperationsSnapshot } from "../lib/snapshot/app-snapshot";
import { callCommand, callOperationsCommand, isDesktopMode } from "../lib/ipc";
import type { AiModelCenterView } from "../lib/snapshot/ai-service";
import { PollScheduler, textModelSettingsKey, type CustomerAiModelStatus } from "../lib/poll-scheduler";
import { BusyTracker, type BusyRecord } from "../lib/run-busy";
import { ToastQueue, type Toast, type ToastTone } from "../lib/toasts";
import { kInitialView, navBadge } from "./navigation";
import type { ViewId } from "../lib/view-id";
import { describeServiceStatus, isTextAiReady, runningStoreCount } from "./service-status";
import { AmbientDecoration, BusyIndicator, DemoBanner, ErrorPage, LoadingPage, Sidebar, ToastStack, TopBar } from "./shell-chrome";
import { browserDemoUpdateStatus, createPageSensitiveWordAlert, createShellActions, installableVersion } from "./shell-actions";
import type { SoftwareUpdateStatus } from "../lib/shell-actions";
import { loadAll, loadDemo, selectionAfterPoll } from "./start-sequence";
import { CustomerToolsView } from "../features/knowledge/customer-tools-view";
import { ImageStudioView } from "../features/image-studio/components/image-studio-view";
import { BusinessRecordsView } from "../features/records/business-records-view";
import { SettingsView } from "../features/settings/settings-view";
import type { ProductKnowledgeRecord, RuntimeSupervisorStatus } from "../lib/snapshot/knowledge";
import "./app-shell.css";

const kNarrowQuery = "(max-width: 980px)";

function matchesNarrow(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(kNarrowQuery).matches;
}

export function AppShell() {
  // Fixed once: nothing switches the mode later.
  const [desktop] = useState(isDesktopMode);
  const [snapshot, setSnapshot] = useState<AppSnapshot | null>(null);
  const [operations, setOperations] = useState<OperationsSnapshot | null>(null);
  const [view, setView] = useState<ViewId>(kInitialView);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [compact, setCompact] = useState(false);
  const [sidebarOpen, setSidebarOpen] = useState(false);
  const [narrow, setNarrow] = useState(matchesNarrow);
  const [busy, setBusy] = useState<BusyRecord | null>(null);
  const [loadError, setLoadError] = useState("");
  const [toasts, setToasts] = useState<readonly Toast[]>([]);
  const [customerModelStatus, setCustomerModelStatus] = useState<CustomerAiModelStatus | null>(null);
  const [softwareUpdate, setSoftwareUpdateState] = useState<SoftwareUpdateStatus | null>(null);
  const [updateBusy, setUpdateBusy] = useState(false);
  const [runtime, setRuntime] = useState<unknown>(null);
  const [, setCloudStatus] = useState<unknown>(null);
  const [, setCustomerEngine] = useState<unknown>(null);
  const [modelCenter, setModelCenter] = useState<unknown>(null);
  const [productKnowledge, setProductKnowledge] = useState<unknown[]>([]);
  // An account whose login window the customer-service view opens by itself
  // once (set after a store was added).
  const [autoOpenAccountId, setAutoOpenAccountId] = useState<string | null>(null);

  const toastQueue = useMemo(() => new ToastQueue((list) => setToasts(list)), []);
  const busyTracker = useMemo(() => new BusyTracker((record) => setBusy(record)), []);
  const schedulerRef = useRef<PollScheduler<AppSnapshot, OperationsSnapshot> | null>(null);
  const mountedRef = useRef(false);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selectedId;
  // The actions read the latest state through these, never a stale closure.
  const snapshotRef = useRef<AppSnapshot | null>(null);
  snapshotRef.current = snapshot;
  const operationsRef = useRef<OperationsSnapshot | null>(null);
  operationsRef.current = operations;
  const modelCenterRef = useRef<unknown>(null);
  modelCenterRef.current = modelCenter;
  const softwareUpdateRef = useRef<SoftwareUpdateStatus | null>(null);
  const setSoftwareUpdate = useCallback((status: SoftwareUpdateStatus) => {
    softwareUpdateRef.current = status;
    setSoftwareUpdateState(status);
  }, []);
  const contentRef = useRef<HTMLDivElement | null>(null);

  const showToast = useCallback((text: string, tone: ToastTone = "success") => void toastQueue.showToast(text, tone), [toastQueue]);

  const runFullLoad = useCallback(async () => {
    setLoadError("");
    const outcome = desktop
      ? await loadAll(callOperationsCommand, selectedRef.current)
      : await loadDemo(callCommand, callOperationsCommand, selectedRef.current);
    if (!mountedRef.current) return;
    if (!outcome.ok) {
      setLoadError(outcome.error);
      return;
    }
    setSnapshot(outcome.snapshot);
    setOperations(outcome.operations);
    setSelectedId(outcome.selectedId);
  }, [desktop]);

  const actions = useMemo(
    () =>
      createShellActions({
        desktop,
        callCommand,
        callOperationsCommand,
        runBusy: (command, operation) => busyTracker.runBusy(command, operation),
        showToast,
        fullLoad: runFullLoad,
        confirm: (text) => window.confirm(text),
        getSnapshot: () => snapshotRef.current,
        getOperations: () => operationsRef.current,
        getSoftwareUpdate: () => softwareUpdateRef.current,
        getModelCenter: () => modelCenterRef.current,
        setSnapshot: (next) => mountedRef.current && setSnapshot(next),
        setOperations: (next) => mountedRef.current && setOperations(next),
        setSelectedId,
        setView,
        setAutoOpenAccountId,
        setModelCenter: (center) => mountedRef.current && setModelCenter(center),
        setProductKnowledge: (list) => mountedRef.current && setProductKnowledge(list),
        setSoftwareUpdate: (status) => mountedRef.current && setSoftwareUpdate(status),
        setUpdateBusy: (busyNow) => mountedRef.current && setUpdateBusy(busyNow),
      }),
    [desktop, busyTracker, showToast, runFullLoad, setSoftwareUpdate],
  );
  const clearAutoOpen = useCallback(() => setAutoOpenAccountId(null), []);

  // The sensitive-word alert compares each snapshot with the one before, and
  // sees the buyers' messages the poll named beside it.
  const sensitiveAlert = useMemo(() => createPageSensitiveWordAlert(showToast), [showToast]);
  const arrivedRef = useRef<AppSnapshot["messages"]>([]);
  useEffect(() => {
    if (!snapshot) return;
    sensitiveAlert.observe(snapshot, arrivedRef.current);
    arrivedRef.current = [];
  }, [snapshot, sensitiveAlert]);

  // Start: the full load, then the fixed refreshes and the platform poll.
  useEffect(() => {
    mountedRef.current = true;
    void runFullLoad();
    if (!desktop) {
      setSoftwareUpdate(browserDemoUpdateStatus());
      return () => {
        mountedRef.current = false;
        toastQueue.dispose();
      };
    }
    const scheduler = new PollScheduler<AppSnapshot, OperationsSnapshot>({
      onPlatformSessions: (result, arrived) => {
        arrivedRef.current = [...arrivedRef.current, ...(arrived as AppSnapshot["messages"])];
        setSnapshot(result.app);
        setOperations(result.operations);
      },
      onPlatformTickDone: (result) => setSelectedId((current) => selectionAfterPoll(current, result.app)),
      onRuntime: setRuntime,
      onCloudStatus: setCloudStatus,
      onCustomerModelStatus: setCustomerModelStatus,
      onCustomerEngine: setCustomerEngine,
      checkUpdateQuietly: () => void actions.checkUpdate(true),
    });
    schedulerRef.current = scheduler;
    scheduler.start();
    return () => {
      mountedRef.current = false;
      scheduler.stop();
      schedulerRef.current = null;
      toastQueue.dispose();
    };
  }, [desktop, runFullLoad, toastQueue, actions, setSoftwareUpdate]);

  // The customer model status follows the text-model settings of the latest snapshot.
  const modelKey = textModelSettingsKey(snapshot?.settings);
  useEffect(() => {
    schedulerRef.current?.setCustomerModelSettings(modelKey);
  }, [modelKey]);

  // View change: back to the top at once, and the refreshes that belong to the view.
  useEffect(() => {
    window.scrollTo(0, 0);
    if (contentRef.current) contentRef.current.scrollTop = 0;
    schedulerRef.current?.setInboxShown(view === "inbox");
    if (view === "customer_tools" || view === "settings") void actions.refreshProductKnowledge();
    if (!desktop) {
      // The demo has no model centre to read: an empty one stands in.
      if (view === "ai_service") setModelCenter({ providers: [], models: [], recentCalls: [] });
      return;
    }
    if (view === "ai_service") void actions.onModelCenterRefresh();
  }, [view, desktop, actions]);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(kNarrowQuery);
    const follow = () => setNarrow(query.matches);
    follow();
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);

  const chooseView = (next: ViewId) => {
    setView(next);
    setSidebarOpen(false);
  };

  const shellChrome = (
    <>
      {desktop ? null : <DemoBanner />}
      <BusyIndicator busy={busy} />
      <ToastStack toasts={toasts} onDismiss={(id) => toastQueue.dismiss(id)} />
    </>
  );

  if (loadError) {
    return (
      <div className={`app-shell app-shell--page${desktop ? "" : " app-shell--demo"}`}>
        <ErrorPage error={loadError} onRetry={() => void runFullLoad()} />
        {shellChrome}
      </div>
    );
  }
  if (!snapshot || !operations) {
    return (
      <div className={`app-shell app-shell--page${desktop ? "" : " app-shell--demo"}`}>
        <LoadingPage />
        {shellChrome}
      </div>
    );
  }

  const textAiReady = isTextAiReady(customerModelStatus);
  const status = describeServiceStatus(snapshot.stores, textAiReady);
  const updateVersion = installableVersion(softwareUpdate);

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
        onToggleCompact={() => setCompact((value) => !value)}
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
          runningStores={runningStoreCount(snapshot.stores)}
          storeCount={snapshot.stores.length}
          updateVersion={updateVersion}
          updateBusy={updateBusy}
          onInstallUpdate={() => void actions.onInstallUpdate()}
          onOpenMenu={() => setSidebarOpen(true)}
          onOpenSettings={() => setView("settings")}
        />
        <div ref={contentRef} className={`page-content page-content--${view}`}>
          {view === "overview" ? (
            <OverviewView
              snapshot={snapshot}
              operations={operations}
              textAiReady={textAiReady}
              onNavigate={chooseView}
              onToggleStore={actions.onToggleStore}
            />
          ) : view === "inbox" ? (
            <CustomerServiceView
              snapshot={snapshot}
              operations={operations}
              textAiReady={textAiReady}
              selectedId={selectedId}
              onSelect={setSelectedId}
              desktop={desktop}
              autoOpenAccountId={autoOpenAccountId}
              onAutoOpenHandled={clearAutoOpen}
              onOpenAiService={() => chooseView("ai_service")}
              onOpenProductSettings={() => chooseView("customer_tools")}
              onSend={actions.onSend}
              onSimulate={actions.onSimulate}
              onTrain={actions.onTrain}
              onToggleStore={actions.onToggleStore}
              onSetStoreReplyMode={actions.onSetStoreReplyMode}
              onMarkConversationRead={actions.onMarkConversationRead}
              onLoadOlderMessages={actions.onLoadOlderMessages}
              onMarkConversationReviewed={actions.onMarkConversationReviewed}
              onAddStore={actions.onAddStore}
              onOpenAccountLogin={actions.onOpenAccountLogin}
              onHideAccountLogin={actions.onHideAccountLogin}
              onAutoReconnectAccount={actions.onAutoReconnectAccount}
              onOpenAccountCustomerService={actions.onOpenAccountCustomerService}
              onRemoveAccount={actions.onRemoveAccount}
            />
          ) : view === "approvals" ? (
            <ApprovalsView
              data={operations}
              onReview={actions.onReview}
              onUpsertPolicy={actions.onUpsertPolicy}
              onDeletePolicy={actions.onDeletePolicy}
              onOpenChannel={actions.onOpenChannel}
              onConfigureChannel={actions.onConfigureChannel}
              onHideChannel={actions.onHideChannel}
              addStoreDialog={(close) => (
                <AddStoreDialog onClose={close} onSubmit={(input) => actions.onAddStore(input).then(close)} />
              )}
              onOpenLink={(address) => void actions.onOpenLink(address)}
            />
          ) : view === "ai_service" ? (
            <AiServiceView
              snapshot={snapshot}
              answeringModel={customerModelStatus}
              modelCenter={modelCenter as AiModelCenterView | null}
              onModelCenterRefresh={actions.onModelCenterRefresh}
              onSaveModelProvider={actions.onSaveModelProvider}
              onSaveModelProfile={actions.onSaveModelProfile}
              onSaveModelKey={actions.onSaveModelKey}
              onSaveProviderKey={actions.onSaveProviderKey}
              onTestModel={actions.onTestModel}
              onTestProvider={actions.onTestProvider}
              onDeleteModel={actions.onDeleteModel}
              onDeleteProvider={actions.onDeleteProvider}
              onAutoConfigure={actions.onAutoConfigure}
            />
          ) : view === "customer_tools" ? (
            <CustomerToolsView
              snapshot={snapshot}
              productKnowledge={productKnowledge as ProductKnowledgeRecord[]}
              onCreateProduct={actions.onCreateProduct}
              onAnalyzeProductKnowledge={actions.onAnalyzeProductKnowledge}
              onSaveProductKnowledge={actions.onSaveProductKnowledge}
              onDeleteProductKnowledge={actions.onDeleteProductKnowledge}
              onUpsertKnowledge={actions.onUpsertKnowledge}
              onDeleteKnowledge={actions.onDeleteKnowledge}
            />
          ) : view === "audit" ? (
            <BusinessRecordsView snapshot={snapshot} />
          ) : view === "settings" ? (
            <SettingsView
              snapshot={snapshot}
              runtime={runtime as RuntimeSupervisorStatus | null}
              desktop={desktop}
              productKnowledge={productKnowledge as ProductKnowledgeRecord[]}
              softwareUpdate={softwareUpdate}
              updateBusy={updateBusy}
              call={callCommand}
              onSave={actions.onSave}
              onCreateAcceptanceProduct={actions.onCreateAcceptanceProduct}
              onCheckUpdate={actions.onCheckUpdate}
              onInstallUpdate={actions.onInstallUpdate}
              onOpenKnowledge={() => chooseView("customer_tools")}
            />
          ) : view === "listing_studio" ? (
            <ImageStudioView
              hasMediaApiKey={Boolean(snapshot.settings.has_media_api_key)}
              desktop={desktop}
              showToast={(text) => showToast(text)}
            />
          ) : null}
        </div>
      </div>
      {shellChrome}
    </div>
  );
}
