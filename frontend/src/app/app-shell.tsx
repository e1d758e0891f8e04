// The root component of the front end: it loads both snapshots, keeps the
// current view, draws the sidebar, top bar, busy indicator and toasts, runs
// the periodic refreshes, and holds the command wrappers through which the
// views change data. Everything runs on the page's single script thread.
// The mode is fixed at start: with the program's bridge the page talks to the
// back end; without it the shell shows its error page.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { OverviewView } from "../features/customer-service/overview-view";
import type { AppSnapshot, OperationsSnapshot } from "../features/customer-service/types";
import { callCommand, callOperationsCommand, errorText, isDesktopMode, noBridgeText } from "../lib/ipc";
import { PollScheduler, textModelSettingsKey, type CustomerAiModelStatus } from "../lib/poll-scheduler";
import { BusyTracker, type BusyRecord } from "../lib/run-busy";
import { ToastQueue, type Toast, type ToastTone } from "../lib/toasts";
import { kInitialView, navBadge, type ViewId } from "./navigation";
import { describeServiceStatus, isTextAiReady, runningStoreCount } from "./service-status";
import { AmbientDecoration, BusyIndicator, ErrorPage, LoadingPage, Sidebar, ToastStack, TopBar } from "./shell-chrome";
import { createCommandAppliers, loadAll, selectionAfterPoll } from "./start-sequence";
import { ViewPlaceholder } from "./view-placeholder";
import "./app-shell.css";

const kNarrowQuery = "(max-width: 980px)";

interface SoftwareUpdateStatus {
  state?: string;
  latest_version?: string | null;
  latestVersion?: string | null;
}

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
  const [loadError, setLoadError] = useState(() => (desktop ? "" : noBridgeText("poll_platform_sessions")));
  const [toasts, setToasts] = useState<readonly Toast[]>([]);
  const [customerModelStatus, setCustomerModelStatus] = useState<CustomerAiModelStatus | null>(null);
  const [softwareUpdate, setSoftwareUpdate] = useState<SoftwareUpdateStatus | null>(null);
  const [, setRuntime] = useState<unknown>(null);
  const [, setCloudStatus] = useState<unknown>(null);
  const [, setCustomerEngine] = useState<unknown>(null);
  const [, setModelCenter] = useState<unknown>(null);
  const [, setProductKnowledge] = useState<unknown[]>([]);

  const toastQueue = useMemo(() => new ToastQueue((list) => setToasts(list)), []);
  const busyTracker = useMemo(() => new BusyTracker((record) => setBusy(record)), []);
  const schedulerRef = useRef<PollScheduler<AppSnapshot, OperationsSnapshot> | null>(null);
  const mountedRef = useRef(false);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selectedId;
  const contentRef = useRef<HTMLDivElement | null>(null);

  const showToast = useCallback((text: string, tone: ToastTone = "success") => void toastQueue.showToast(text, tone), [toastQueue]);

  // Handed to the views once they are in place; each shows its own failure as a toast.
  const appliers = useMemo(
    () =>
      createCommandAppliers({
        callCommand,
        callOperationsCommand,
        runBusy: (command, operation) => busyTracker.runBusy(command, operation),
        showToast,
        setSnapshot: (next) => mountedRef.current && setSnapshot(next),
        setOperations: (next) => mountedRef.current && setOperations(next),
      }),
    [busyTracker, showToast],
  );

  // The result arrives as a new snapshot and the runtime state tells the
  // outcome, so nothing waits for it; a failure is toasted by the applier.
  const toggleStore = useCallback(
    (storeId: string) => {
      if (!desktop) {
        showToast("浏览器演示页不能启动或停止真实平台。请打开 Windows 桌面程序“Lumora”操作真实店铺。", "error");
        return;
      }
      appliers
        .applyAppCommand("toggle_store", { storeId }, "店铺运行请求已处理；请以当前运行状态为准")
        .catch(() => undefined);
    },
    [appliers, desktop, showToast],
  );

  const runFullLoad = useCallback(async () => {
    setLoadError("");
    if (!desktop) {
      setLoadError(noBridgeText("poll_platform_sessions"));
      return;
    }
    const outcome = await loadAll(callOperationsCommand, selectedRef.current);
    if (!mountedRef.current) return;
    if (!outcome.ok) {
      setLoadError(outcome.error);
      return;
    }
    setSnapshot(outcome.snapshot);
    setOperations(outcome.operations);
    setSelectedId(outcome.selectedId);
  }, [desktop]);

  // Start: the full load, then the fixed refreshes and the platform poll.
  useEffect(() => {
    mountedRef.current = true;
    void runFullLoad();
    if (!desktop) {
      return () => {
        mountedRef.current = false;
        toastQueue.dispose();
      };
    }
    const scheduler = new PollScheduler<AppSnapshot, OperationsSnapshot>({
      onPlatformSessions: (result) => {
        setSnapshot(result.app);
        setOperations(result.operations);
      },
      onPlatformTickDone: (result) => setSelectedId((current) => selectionAfterPoll(current, result.app)),
      onRuntime: setRuntime,
      onCloudStatus: setCloudStatus,
      onCustomerModelStatus: setCustomerModelStatus,
      onCustomerEngine: setCustomerEngine,
      checkUpdateQuietly: () => {
        callCommand<SoftwareUpdateStatus>("check_for_update").then(
          (status) => mountedRef.current && setSoftwareUpdate(status),
          () => undefined,
        );
      },
    });
    schedulerRef.current = scheduler;
    scheduler.start();
    return () => {
      mountedRef.current = false;
      scheduler.stop();
      schedulerRef.current = null;
      toastQueue.dispose();
    };
  }, [desktop, runFullLoad, toastQueue]);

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
    if (!desktop) return;
    if (view === "customer_tools" || view === "settings") {
      callCommand<unknown[]>("get_product_knowledge").then(
        (list) => mountedRef.current && setProductKnowledge(Array.isArray(list) ? list : []),
        () => undefined,
      );
    }
    if (view === "ai_service") {
      callCommand("get_ai_model_center").then(
        (center) => mountedRef.current && setModelCenter(center),
        (error: unknown) => showToast(`AI 模型中心读取失败：${errorText(error)}`, "error"),
      );
    }
  }, [view, desktop, showToast]);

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
      <BusyIndicator busy={busy} />
      <ToastStack toasts={toasts} onDismiss={(id) => toastQueue.dismiss(id)} />
    </>
  );

  if (loadError) {
    return (
      <div className="app-shell app-shell--page">
        <ErrorPage error={loadError} onRetry={() => void runFullLoad()} />
        {shellChrome}
      </div>
    );
  }
  if (!snapshot || !operations) {
    return (
      <div className="app-shell app-shell--page">
        <LoadingPage />
        {shellChrome}
      </div>
    );
  }

  const textAiReady = isTextAiReady(customerModelStatus);
  const status = describeServiceStatus(snapshot.stores, textAiReady);
  const updateVersion =
    softwareUpdate?.state === "UPDATE_AVAILABLE" ? softwareUpdate.latest_version ?? softwareUpdate.latestVersion ?? null : null;

  return (
    <div className={`app-shell${compact && !narrow ? " app-shell--compact" : ""}${narrow ? " app-shell--narrow" : ""}`}>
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
          updateVersion={updateVersion}
          updateBusy={false}
          onInstallUpdate={() => showToast("软件更新将在后续版本提供", "info")}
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
              onToggleStore={toggleStore}
            />
          ) : (
            <ViewPlaceholder view={view} />
          )}
        </div>
      </div>
      {shellChrome}
    </div>
  );
}
