// The parts of the shell around the content: sidebar, top bar, busy
// indicator, toast stack, and the loading and error pages. They hold no state
// of their own; the shell hands them what to show and what to call.
import { useEffect, useRef, useState, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import {
  Activity,
  ChevronLeft,
  ChevronRight,
  ClipboardCheck,
  Database,
  Download,
  Inbox,
  LayoutDashboard,
  ListChecks,
  Loader2,
  Menu,
  PackagePlus,
  RefreshCw,
  Settings,
  ShieldCheck,
  Sparkles,
  WifiOff,
  X,
} from "lucide-react";
import type { BusyRecord } from "../lib/run-busy";
import type { Toast } from "../lib/toasts";
import { breadcrumbLabel, kNavGroups, type NavIcon } from "./navigation";
import type { ViewId } from "../lib/view-id";
import { kBrandMark, kBrandMarkSide, markCopy } from "./brand-mark";
import { runningStoreCount, type ReceptionFault, type StoreStates } from "./service-status";
import { hasNativeFrame, runWindowOperation, startsWindowDrag } from "./window-controls";
import { kAppVersion } from "../features/settings/settings-rules";
import { needsTextModel } from "../features/customer-service/service-view/store-bar-state";
import { kOpenQianniuLabel, readsSwitchedOff, repliesUnconfirmed, rowStatusLabel, type StatusAccount } from "../features/customer-service/store-status";

/** The ambient clip, served by the program at this fixed address. */
const kAmbientClip = "/ai-robot-ambient.mp4";

/** The version shown in the sidebar and the top bar. */
export const kPackageVersion = kAppVersion;

const kNavIcons: Record<NavIcon, ReactNode> = {
  LayoutDashboard: <LayoutDashboard size={18} />,
  Inbox: <Inbox size={18} />,
  ListChecks: <ListChecks size={18} />,
  PackagePlus: <PackagePlus size={18} />,
  Sparkles: <Sparkles size={18} />,
  ClipboardCheck: <ClipboardCheck size={18} />,
  Settings: <Settings size={18} />,
};

/** The screen's device pixels per CSS pixel, followed as it changes (zoom, another screen). */
function useDevicePixelRatio(): number {
  const [ratio, setRatio] = useState(() => (typeof window === "undefined" ? 1 : window.devicePixelRatio || 1));
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(`(resolution: ${ratio}dppx)`);
    const follow = () => setRatio(window.devicePixelRatio || 1);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [ratio]);
  return ratio;
}

/**
 * The brand mark: the image of its file, showing a copy of it made at the
 * tile's size in device pixels (brand-mark.ts) so that the browser never
 * keeps the file's full decode. Until that copy is there the image stays
 * hidden (a hidden image is never decoded); where no copy can be made it
 * shows its file. A mark that cannot be loaded leaves the tile empty rather
 * than a broken image.
 */
function BrandMark() {
  const ratio = useDevicePixelRatio();
  const [copy, setCopy] = useState<{ url: string | null } | null>(null);
  const [broken, setBroken] = useState(false);
  const shown = useRef<string | null>(null);
  useEffect(() => {
    let current = true;
    void markCopy(Math.round(kBrandMarkSide * ratio)).then((blob) => {
      if (!current) return;
      const url = blob ? URL.createObjectURL(blob) : null;
      // A copy for the previous ratio stays until this one replaces it.
      if (shown.current) URL.revokeObjectURL(shown.current);
      shown.current = url;
      setCopy({ url });
    });
    return () => {
      current = false;
    };
  }, [ratio]);
  useEffect(
    () => () => {
      if (shown.current) URL.revokeObjectURL(shown.current);
      shown.current = null;
    },
    [],
  );
  let style: CSSProperties | undefined;
  if (broken || copy === null) style = { visibility: "hidden" };
  else if (copy.url) style = { content: `url("${copy.url}")` };
  return <img src={kBrandMark} alt="" draggable={false} style={style} onError={() => setBroken(true)} />;
}

export interface SidebarProps {
  view: ViewId;
  compact: boolean;
  desktop: boolean;
  narrow: boolean;
  open: boolean;
  badge(view: ViewId): number;
  onChoose(view: ViewId): void;
  onClose(): void;
  onToggleCompact(): void;
}

export function Sidebar({ view, compact, desktop, narrow, open, badge, onChoose, onClose, onToggleCompact }: SidebarProps) {
  // A closed drawer must be out of reach for the keyboard and screen readers.
  const hidden = narrow && !open;
  return (
    <aside
      className={`shell-sidebar${compact && !narrow ? " shell-sidebar--compact" : ""}${open ? " shell-sidebar--open" : ""}`}
      aria-hidden={hidden ? true : undefined}
      {...(hidden ? { inert: "" } : {})}
    >
      <div className="shell-brand">
        <span className="shell-brand__mark" aria-hidden="true">
          <BrandMark />
        </span>
        <span className="shell-brand__name">
          <strong>Lumora</strong>
          <small>LUMORA</small>
        </span>
        <button type="button" className="shell-brand__close" aria-label="关闭菜单" title="关闭菜单" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
      </div>
      <nav className="shell-nav" aria-label="主导航">
        {kNavGroups.map((group) => (
          <div className="shell-nav__group" key={group.label}>
            <span className="shell-nav__group-label">{group.label}</span>
            {group.items.map((item) => {
              const count = badge(item.view);
              return (
                <button
                  type="button"
                  key={item.view}
                  className={`shell-nav__item${item.view === view ? " shell-nav__item--active" : ""}`}
                  aria-current={item.view === view ? "page" : undefined}
                  title={compact ? item.label : undefined}
                  onClick={() => onChoose(item.view)}
                >
                  <span className="shell-nav__icon" aria-hidden="true">
                    {kNavIcons[item.icon]}
                  </span>
                  <span className="shell-nav__label">{item.label}</span>
                  {count > 0 ? <span className="shell-nav__badge">{count}</span> : null}
                </button>
              );
            })}
          </div>
        ))}
      </nav>
      <div className="shell-status-box">
        <span className="shell-status-box__head">
          <span className="shell-dot" aria-hidden="true" />
          {desktop ? "数据安全" : "演示模式"}
        </span>
        <strong>{desktop ? "本机安全运行" : "功能体验"}</strong>
        <span>{desktop ? "店铺资料仅保存在本机" : "不连接真实店铺"}</span>
        <span className="shell-status-box__version">当前版本 v{kPackageVersion}</span>
      </div>
      <button type="button" className="shell-collapse" onClick={onToggleCompact} aria-label={compact ? "展开侧栏" : "收起侧栏"} title={compact ? "展开侧栏" : "收起侧栏"}>
        {compact ? <ChevronRight size={16} aria-hidden="true" /> : <ChevronLeft size={16} aria-hidden="true" />}
        <span className="shell-collapse__text">{compact ? "展开侧栏" : "收起侧栏"}</span>
      </button>
    </aside>
  );
}

export interface TopBarProps {
  view: ViewId;
  desktop: boolean;
  statusLabel: string;
  aiActive: boolean;
  /** Every store of the snapshot, by its runtime state; without any there is nothing to log in to yet. */
  stores: StoreStates;
  /** The platform accounts of the operations snapshot: a store's switched-off reading needs its login. */
  accounts: readonly StatusAccount[];
  /** Why the running stores do not serve (receptionFault), or none. */
  fault?: ReceptionFault | null;
  updateVersion: string | null;
  updateBusy: boolean;
  onInstallUpdate(): void;
  onOpenMenu(): void;
  onOpenSettings(): void;
}

/**
 * The top bar's store badge: stores that answer, else the furthest any
 * logged-in store got (reading messages, or logged in with messages not yet
 * read, in the words of the store's own status), else stores being connected
 * (as after the program's start, before it read them), else stores to log in to,
 * or none added yet; when every store was stopped because no text model
 * serves customers, that, since a login would start none of them; when every
 * store reads switched off with its login holding (`accounts`, as on the
 * store's own row), that the stores wait for the start. While the
 * messages read cannot be stored (`fault`, the database's text), the stores
 * that answer are not said to run well.
 */
export function StoreBadge({
  stores,
  accounts = [],
  fault = null,
}: {
  stores: StoreStates;
  accounts?: readonly StatusAccount[];
  fault?: ReceptionFault | null;
}) {
  const count = (state: string) => stores.filter((store) => store.runtime_state === state).length;
  const running = runningStoreCount(stores);
  const reading = count("RUNNING_DRAFT");
  const loggedIn = count("RUNNING_READ_ONLY");
  const connecting = count("STARTING");
  if (running > 0 && fault) {
    return (
      <span className="status-badge status-badge--red" title={fault.text}>
        {running} 个店铺{fault.label}
      </span>
    );
  }
  // A sending store whose latest replies went out without a receipt does not run well.
  const unconfirmed = stores.filter((store) => store.runtime_state === "RUNNING_SEND" && repliesUnconfirmed(store));
  if (unconfirmed.length > 0) {
    return (
      <span className="status-badge status-badge--amber" title={unconfirmed[0].health_message}>
        {unconfirmed.length} 个店铺平台回执未确认
      </span>
    );
  }
  if (running > 0) return <span className="status-badge status-badge--green">{running} 个店铺正常运行</span>;
  if (stores.length === 0) return <span className="status-badge status-badge--neutral">尚未添加店铺</span>;
  if (reading > 0) return <span className="status-badge status-badge--amber">{reading} 个店铺发送待核验</span>;
  if (loggedIn > 0) return <span className="status-badge status-badge--amber">{loggedIn} 个店铺消息未接通</span>;
  // Stores whose connection is being checked (the program has just started) wait for no login.
  if (connecting > 0) return <span className="status-badge status-badge--blue">{connecting} 个店铺正在连接</span>;
  if (stores.every(needsTextModel)) {
    return <span className="status-badge status-badge--amber">文字模型未接入</span>;
  }
  // Stores the seller switched off with their logins holding need no login:
  // the same rule as the stores' own rows.
  if (stores.every((store) => readsSwitchedOff(store, accounts))) {
    return <span className="status-badge status-badge--amber">店铺未开启接待</span>;
  }
  // Stores waiting for the Qianniu workbench (not found on this computer, or
  // not opened) wait for no login either: the badge says what their rows say.
  if (stores.every((store) => rowStatusLabel(store, accounts) === kOpenQianniuLabel)) {
    return <span className="status-badge status-badge--amber">{kOpenQianniuLabel}</span>;
  }
  return <span className="status-badge status-badge--amber">店铺需要登录</span>;
}

export function TopBar(props: TopBarProps) {
  const { view, desktop, statusLabel, aiActive, updateVersion, updateBusy } = props;
  // Under the desktop's own frame the top bar is not the title bar: no drag
  // surface and no second set of window buttons.
  const titleBar = desktop && !hasNativeFrame();
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (titleBar && startsWindowDrag(event.button, event.target as Element)) runWindowOperation("start_dragging");
  };
  return (
    // Dragging the window is a pointer gesture of the title bar; the keyboard
    // has the window buttons.
    // eslint-disable-next-line jsx-a11y/no-static-element-interactions
    <header className="shell-topbar" onMouseDown={onMouseDown}>
      <button type="button" className="shell-topbar__menu" aria-label="打开菜单" title="打开菜单" onClick={props.onOpenMenu}>
        <Menu size={18} aria-hidden="true" />
      </button>
      <span className="shell-breadcrumb">
        <span>Lumora</span>
        <ChevronRight size={14} aria-hidden="true" />
        <strong>{breadcrumbLabel(view)}</strong>
      </span>
      {titleBar ? (
        <div
          className="shell-drag"
          aria-label="拖动窗口"
          data-lumora-drag-region=""
          onDoubleClick={() => runWindowOperation("toggle_maximize")}
        />
      ) : (
        <div className="shell-drag" aria-hidden="true" />
      )}
      <div className="shell-topbar__status">
        <span className={`shell-service${aiActive ? "" : " shell-service--attention"}`} title={props.fault?.text}>
          <span className="shell-dot" aria-hidden="true" />
          {statusLabel}
        </span>
        <span className="shell-version">v{kPackageVersion}</span>
        {updateVersion ? (
          <button type="button" className="shell-update" title="下载并安装已验证的更新" disabled={updateBusy} onClick={props.onInstallUpdate}>
            <Download size={14} aria-hidden="true" />
            更新 v{updateVersion}
          </button>
        ) : null}
        <StoreBadge stores={props.stores} accounts={props.accounts} fault={props.fault} />
        <button type="button" className="shell-topbar__button" aria-label="打开系统设置" title="打开系统设置" onClick={props.onOpenSettings}>
          <Settings size={17} aria-hidden="true" />
        </button>
        {titleBar ? (
          <div className="shell-window-controls" role="group" aria-label="窗口控制">
            <button type="button" aria-label="最小化窗口" title="最小化窗口" onClick={() => runWindowOperation("minimize")}>
              −
            </button>
            <button type="button" aria-label="最大化窗口" title="最大化窗口" onClick={() => runWindowOperation("toggle_maximize")}>
              □
            </button>
            <button type="button" className="shell-window-controls__close" aria-label="关闭窗口" title="关闭窗口" onClick={() => runWindowOperation("close")}>
              ×
            </button>
          </div>
        ) : null}
      </div>
    </header>
  );
}

export function BusyIndicator({ busy }: { busy: BusyRecord | null }) {
  if (!busy) return null;
  return (
    <div className="shell-busy" role="status">
      <Loader2 size={16} className="shell-spin" aria-hidden="true" />
      <span>{busy.label}</span>
    </div>
  );
}

const kToastIcons = {
  success: <ShieldCheck size={16} />,
  error: <Activity size={16} />,
  info: <Database size={16} />,
};

export function ToastStack({ toasts, onDismiss }: { toasts: readonly Toast[]; onDismiss(id: number): void }) {
  return (
    <div className="shell-toasts" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className={`shell-toast shell-toast--${toast.tone}`}>
          <span className="shell-toast__icon" aria-hidden="true">
            {kToastIcons[toast.tone]}
          </span>
          <span className="shell-toast__text">{toast.text}</span>
          <button type="button" className="shell-toast__close" aria-label="关闭提示" title="关闭提示" onClick={() => onDismiss(toast.id)}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
    </div>
  );
}

export function LoadingPage() {
  return (
    <main className="shell-page">
      <div className="shell-page__card">
        <span className="shell-page__tile" aria-hidden="true">
          <RefreshCw size={22} className="shell-spin" />
        </span>
        <strong>正在打开本地数据</strong>
        <span className="shell-page__muted">初始化本地数据库与回复决策引擎</span>
      </div>
    </main>
  );
}

/** The browser demo's warning across the top of the page. */
export function DemoBanner() {
  return (
    <div className="shell-demo-banner" role="alert">
      <Activity size={22} aria-hidden="true" />
      <span className="shell-demo-banner__text">
        <strong>这是浏览器演示页面，不能读取或回复真实店铺消息</strong>
        <span>请打开 Linux 桌面程序“Lumora”。本页的平台启动、登录和发送功能已禁用，避免误把演示状态当成真实运行。</span>
      </span>
    </div>
  );
}

export function ErrorPage({ error, onRetry }: { error: string; onRetry(): void }) {
  return (
    <main className="shell-page">
      <div className="shell-page__card">
        <span className="shell-page__tile shell-page__tile--error" aria-hidden="true">
          <WifiOff size={22} />
        </span>
        <h1>本地核心未就绪</h1>
        <p className="shell-page__error">{error}</p>
        <button type="button" className="shell-primary" onClick={onRetry}>
          <RefreshCw size={15} aria-hidden="true" />
          重新连接
        </button>
      </div>
    </main>
  );
}

/** True while the page can be seen (its window is neither minimised nor hidden). */
function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => typeof document === "undefined" || document.visibilityState !== "hidden");
  useEffect(() => {
    const follow = () => setVisible(document.visibilityState !== "hidden");
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => document.removeEventListener("visibilitychange", follow);
  }, []);
  return visible;
}

/**
 * The faint decoration behind the content: a muted looping clip. It takes no
 * focus or pointer and is hidden from assistive technology; when it cannot
 * play, nothing else changes. It plays only while the page can be seen: a
 * hidden window gives up the clip, its decoder and its frames, and loads it
 * again when shown.
 */
export function AmbientDecoration() {
  const visible = usePageVisible();
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    // Without its source the element keeps its player until it loads again.
    if (!visible) video.current?.load();
  }, [visible]);
  return (
    <div className="shell-ambient" aria-hidden="true">
      <video
        ref={video}
        src={visible ? kAmbientClip : undefined}
        autoPlay
        muted
        loop
        playsInline
        preload="auto"
        tabIndex={-1}
        disablePictureInPicture
      />
    </div>
  );
}
