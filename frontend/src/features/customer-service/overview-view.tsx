// The start view: today's figures as cards that lead to the view behind them,
// a banner while stores need the seller, and one status row per store with
// its start/stop button. It reads the snapshots it is given and changes
// nothing itself; starting or stopping goes through `onToggleStore`.
import { ArrowRight, Play, Square, Store } from "lucide-react";
import { EmptyState } from "../../components/empty-state";
import { IconButton } from "../../components/icon-button";
import { PageHeader } from "../../components/page-header";
import { PlatformMark, platformDisplayName } from "../../components/platform-mark";
import { StatusBadge } from "../../components/status-badge";
import type { ReceptionFault } from "../../lib/reception-fault";
import type { ViewId } from "../../lib/view-id";
import { storeLimitText } from "./service-view/add-store-dialog";
import { needsTextModel } from "./service-view/store-bar-state";
import { isQianniuPlatform, isStoreSwitchedOn, kOpenQianniuLabel, readsSwitchedOff, storeConnectionStatus, type StoreConnectionStatus } from "./store-status";
import type { AppSnapshot, DashboardStats, OperationsSnapshot, StoreSummary } from "../../lib/snapshot/app-snapshot";
import "./overview-view.css";

export interface OverviewViewProps {
  snapshot: AppSnapshot;
  operations: OperationsSnapshot;
  /** Accepted like every customer-service view's; the overview shows nothing of it. */
  textAiReady: boolean;
  onNavigate: (view: ViewId) => void;
  onToggleStore: (storeId: string) => void;
  /** Why the messages read cannot be stored (the database's text), or none. */
  fault?: ReceptionFault | null;
}

export type FigureTone = "teal" | "blue" | "green" | "amber" | "red";

export interface FigureCard {
  label: string;
  value: number;
  tone: FigureTone;
  opens: ViewId;
}

/**
 * Hours saved by automatic replies at 1.5 minutes each, to one decimal with
 * halves going up. Worked in whole tenths (replies / 4) so that no binary
 * fraction turns 0.25 into 0.2.
 */
export function savedHours(autoReplies: number): number {
  return Math.round(autoReplies / 4) / 10;
}

/** The five figure cards, in display order. */
export function overviewFigures(stats: DashboardStats): FigureCard[] {
  const needsAttention = stats.manual_required_customers + stats.adapter_alerts;
  return [
    { label: "今日客户咨询", value: stats.total_consulting_customers, tone: "teal", opens: "inbox" },
    { label: "自动回复", value: stats.today_auto_replies, tone: "blue", opens: "inbox" },
    { label: "预计节省人工（小时）", value: savedHours(stats.today_auto_replies), tone: "green", opens: "audit" },
    { label: "转人工处理", value: stats.manual_required_customers, tone: "amber", opens: "inbox" },
    { label: "需要处理", value: needsAttention, tone: needsAttention !== 0 ? "red" : "green", opens: "inbox" },
  ];
}

/** What a store stopped for want of a text model needs: a login would not start it. */
const kTextModelHealthText = "文字模型未接入，请到「AI 服务」接入并通过连接测试";

/**
 * The line under a store's status, chosen by the status label. A store that is not connected on a
 * platform this computer cannot serve says why instead of promising work after a login, and so
 * does a store the background cycle stopped because no text model serves customers.
 */
export function storeHealthText(
  status: StoreConnectionStatus,
  platform: string,
  store: Pick<StoreSummary, "health_message">,
): string {
  const limit = storeLimitText(status.label, platform);
  if (limit) return limit;
  switch (status.label) {
    case "异常":
      return needsTextModel(store) ? kTextModelHealthText : "请重新登录或检查店铺连接";
    case "需要登录":
      return "登录后即可开始工作";
    case kOpenQianniuLabel:
      // A login changes nothing here: the store waits for the 千牛 workbench.
      return "没有找到千牛桌面工作台，这家店还不能接待";
    case "已停止":
      return "店铺已登录，开启接待后即可开始工作";
    case "消息未接通":
      // Other platforms reach this label when their connection only reads messages.
      return isQianniuPlatform(platform) ? "千牛已打开，消息暂未接通" : "店铺已登录，消息暂未接通";
    case "正在连接":
      return "正在核对店铺连接";
    case "平台回执未确认":
      // The back end's own words say how many replies and what to do.
      return store.health_message;
    default:
      return "AI 员工可正常接待";
  }
}

/** The start/stop button's label, which is also its tooltip. */
export function toggleLabel(
  store: Pick<StoreSummary, "runtime_state" | "can_start" | "start_block_reason"> & Partial<Pick<StoreSummary, "status">>,
): string {
  if (isStoreSwitchedOn(store)) return "停止本地运行";
  if (store.can_start) return "检查条件并请求启动";
  return `无法启动：${store.start_block_reason || "启动条件未满足"}`;
}

interface StoreRowProps {
  store: StoreSummary;
  operations: OperationsSnapshot;
  onToggleStore: (storeId: string) => void;
  fault: ReceptionFault | null;
}

function StoreRow({ store, operations, onToggleStore, fault }: StoreRowProps) {
  const connection = storeConnectionStatus(store, operations.accounts);
  // A store that would read as serving does not while nothing it reads can
  // be stored: it says so, with the database's words.
  const held = fault !== null && connection.label === "正常运行";
  const status: StoreConnectionStatus = held ? { ...connection, label: fault.label, tone: "red" } : connection;
  const running = isStoreSwitchedOn(store);
  return (
    <li className="overview-store">
      <PlatformMark platform={store.platform} />
      <div className="overview-store__identity">
        <span className="overview-store__name" title={store.name}>{store.name}</span>
        <span className="overview-store__meta">{`${platformDisplayName(store.platform)} · ${store.account_label}`}</span>
      </div>
      <div className="overview-store__status">
        <StatusBadge tone={status.tone}>{status.label}</StatusBadge>
        <span className="overview-store__health">{held ? fault.text : storeHealthText(status, store.platform, store)}</span>
      </div>
      <IconButton
        label={toggleLabel(store)}
        icon={running ? <Square size={16} /> : <Play size={16} />}
        tone={running ? "default" : "primary"}
        disabled={!running && !store.can_start}
        onClick={() => onToggleStore(store.id)}
      />
    </li>
  );
}

export function OverviewView(props: OverviewViewProps) {
  const { snapshot, operations, onNavigate, onToggleStore } = props;
  const alerts = snapshot.stats.adapter_alerts;
  // When every store that needs the seller was stopped for want of a text model, the banner
  // sends them where the model is set up rather than to logins that would change nothing.
  const textModelStops = snapshot.stores.filter((store) => !isStoreSwitchedOn(store) && needsTextModel(store)).length;
  const forTextModel = alerts > 0 && textModelStops === alerts;
  // A store the seller switched off counts among them too; when those are all there is, the
  // banner asks for the start, not for logins the seller already made.
  const switchedOff = snapshot.stores.filter((store) => readsSwitchedOff(store, operations.accounts)).length;
  const forSwitchedOff = alerts > 0 && switchedOff === alerts;
  const alertAdvice = forTextModel
    ? " 请先在「AI 服务」接入文字模型并通过连接测试。"
    : forSwitchedOff
      ? " 店铺已登录但未开启接待，可在下方开启。"
      : " 请重新登录或检查店铺连接。";
  return (
    <section className="overview-view">
      <PageHeader title="经营总览" description="今天的客户咨询、自动回复和需要你处理的店铺问题，都在这一屏。" />

      <section className="overview-figures" aria-label="今日工作数据">
        {overviewFigures(snapshot.stats).map((card) => (
          // A native button already opens on click, Enter and Space.
          <button
            key={card.label}
            type="button"
            className={`overview-figure overview-figure--${card.tone}`}
            onClick={() => onNavigate(card.opens)}
          >
            <span className="overview-figure__label">{card.label}</span>
            <span className="overview-figure__value">{card.value}</span>
          </button>
        ))}
      </section>

      {alerts > 0 ? (
        <button type="button" className="overview-alert" onClick={() => onNavigate(forTextModel ? "ai_service" : "inbox")}>
          <strong>{`${alerts} 个店铺需要处理`}</strong>
          {alertAdvice}
        </button>
      ) : null}

      <section className="overview-panel">
        <div className="overview-panel__head">
          <div>
            <h2 className="overview-panel__title">店铺状态</h2>
            <p className="overview-panel__description">
              这里只显示商家需要处理的结果；点一家店可以改回复方式、重新登录或做页面适配。
            </p>
          </div>
          <button type="button" className="overview-panel__link" onClick={() => onNavigate("inbox")}>
            {"去 AI 客服处理 "}
            <ArrowRight size={14} aria-hidden="true" />
          </button>
        </div>
        {snapshot.stores.length === 0 ? (
          <EmptyState
            icon={<Store size={24} strokeWidth={1.75} />}
            title="尚未添加店铺"
            text="到 AI 客服页的店铺条点「添加店铺并登录」创建第一家店。"
          />
        ) : (
          <ul className="overview-stores">
            {snapshot.stores.map((store) => (
              <StoreRow key={store.id} store={store} operations={operations} onToggleStore={onToggleStore} fault={props.fault ?? null} />
            ))}
          </ul>
        )}
      </section>
    </section>
  );
}
