// The settings page: reply settings kept as a local copy until "保存设置",
// start with the desktop session, the user manual, version and update, and
// the advanced diagnostics with the acceptance run and the runtime figures.
// The start-up, manual, model-status and acceptance calls go through the
// plain command call, without busy indicator or toast.
import { useEffect, useRef, useState } from "react";
import { BookOpen, RefreshCw } from "lucide-react";
import { InlineNotice } from "../../components/inline-notice";
import { PageHeader } from "../../components/page-header";
import { StatusBadge } from "../../components/status-badge";
import { ToggleSwitch } from "../../components/toggle-switch";
import type { SoftwareUpdateStatus } from "../../lib/shell-actions";
import { formatDateTime, formatRelativeTime } from "../../lib/format-time";
import { errorText } from "../../lib/ipc";
import { LinkedText } from "../../lib/linked-text";
import type { ProductKnowledgeRecord, RuntimeSupervisorStatus, StartupStatus, UpsertProductInput } from "../../lib/snapshot/knowledge";
import type { AppSnapshot, SnapshotSettings } from "../../lib/snapshot/app-snapshot";
import { CustomerAcceptancePanel } from "./acceptance-panel";
import { canInstall, delayText, kAppVersion, modelReadiness, settingsToSave, updateNotice, updateStateText } from "./settings-rules";
import "./settings.css";

/** The members of the customer model status this page reads. */
export interface CustomerModelStatusLike {
  provider?: string;
  model?: string;
  enabled: boolean;
  lastCallStatus: string | null;
  readinessReason: string;
}

export interface SettingsViewProps {
  snapshot: AppSnapshot;
  runtime: RuntimeSupervisorStatus | null;
  desktop: boolean;
  productKnowledge: readonly ProductKnowledgeRecord[];
  softwareUpdate: SoftwareUpdateStatus | null;
  updateBusy: boolean;
  /** The shell's plain command call. */
  call: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  onSave: (input: Record<string, unknown>) => Promise<unknown>;
  onCreateAcceptanceProduct: (input: UpsertProductInput) => Promise<AppSnapshot>;
  onCheckUpdate: () => Promise<void>;
  onInstallUpdate: () => Promise<void>;
  onOpenKnowledge: () => void;
}

// The runtime's stored states in words; an unknown state shows as it is.
const kRuntimeStates: Readonly<Record<string, string>> = {
  normal: "正常",
  ok: "正常",
  healthy: "正常",
  abnormal: "异常",
  needs_action: "需要处理",
  executing: "执行中",
  degraded: "部分异常",
  warning: "需要留意",
  error: "异常",
  failed: "失败",
  idle: "空闲",
  running: "运行中",
  busy: "执行中",
  ready: "就绪",
  pending: "等待中",
  starting: "启动中",
  stopped: "已停止",
  unknown: "未知",
};

function runtimeStateText(state: string | null | undefined): string {
  if (!state) return "-";
  return kRuntimeStates[state.trim().toLowerCase()] ?? state;
}

/**
 * The runtime figures of the advanced diagnostics. Until the supervisor has
 * answered once there is nothing to count: the page says it has not read them
 * rather than showing zeros and no warnings it never saw. The browser demo has
 * no supervisor at all, so it is not told to wait for one.
 */
export function RuntimeFigures({ runtime, desktop }: { runtime: RuntimeSupervisorStatus | null; desktop: boolean }) {
  if (!desktop) return <p className="st-panel__text">浏览器演示没有后台服务；发件箱、执行回执和后台任务的状态只在桌面版显示。</p>;
  if (!runtime) return <p className="st-panel__text">后台运行状态尚未读到，稍后会自动刷新。</p>;
  const r = runtime;
  const execution = r.execution ?? ({} as Partial<RuntimeSupervisorStatus["execution"]>);
  const outbox = r.outbox_counts ?? ({} as Partial<RuntimeSupervisorStatus["outbox_counts"]>);
  const receipts = r.receipt_counts ?? ({} as Partial<RuntimeSupervisorStatus["receipt_counts"]>);
  const tasks = r.task_counts ?? ({} as Partial<RuntimeSupervisorStatus["task_counts"]>);
  const n = (value: number | undefined) => value ?? 0;
  const cells: Array<[string, string, string]> = [
    ["Runtime", runtimeStateText(r.system_status), `心跳 ${r.last_heartbeat ? formatRelativeTime(r.last_heartbeat) : "-"}`],
    ["Worker", runtimeStateText(execution.worker_status), `执行器 ${runtimeStateText(execution.executor_status)}`],
    ["Outbox", `${n(outbox.pending)} 待执行`, `${n(outbox.executing)} 执行中 · ${n(outbox.failed)} 失败`],
    ["Execution Receipt", `${n(receipts.confirmed)} 已核验`, `${n(receipts.unknown)} 未确认 · ${n(receipts.failed)} 失败`],
    ["Execution Lock", String(n(execution.active_locks)), `${n(execution.execution_log_count)} 条执行日志`],
    ["Task", String(n(tasks.total)), `${n(tasks.running)} 运行中 · ${n(tasks.failed)} 失败`],
  ];
  const warnings = (r.warnings ?? []).slice(0, 8);
  return (
    <>
      <div className="st-cells st-cells--six">
        {cells.map(([caption, value, line]) => (
          <div key={caption} className="st-cell">
            <span>{caption}</span>
            <strong>{value}</strong>
            <small>{line}</small>
          </div>
        ))}
      </div>
      {warnings.length === 0 ? (
        <p className="st-panel__text">当前没有后台诊断告警。</p>
      ) : (
        <ul className="st-warnings">
          {warnings.map((warning, index) => (
            <li key={`${warning.task_id}-${index}`}>
              <LinkedText text={warning.message} />
              <small>{formatRelativeTime(warning.created_at)}</small>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

export function SettingsView(props: SettingsViewProps) {
  const { snapshot, desktop, call, softwareUpdate, updateBusy } = props;
  const settingsKey = JSON.stringify(snapshot.settings);
  const [copy, setCopy] = useState<SnapshotSettings>(snapshot.settings);
  const [startup, setStartup] = useState<StartupStatus | null>(null);
  const [startupBusy, setStartupBusy] = useState(false);
  const [startupError, setStartupError] = useState("");
  const [modelStatus, setModelStatus] = useState<CustomerModelStatusLike | null>(null);
  const [statusRound, setStatusRound] = useState(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A change of the snapshot's settings replaces the copy (unsaved edits go).
  useEffect(() => {
    setCopy(JSON.parse(settingsKey) as SnapshotSettings);
  }, [settingsKey]);

  const s = snapshot.settings;
  const modelKey = JSON.stringify([s.ai_provider, s.ai_model, s.gateway_enabled, s.has_api_key]);
  useEffect(() => {
    if (!desktop) {
      setModelStatus(null);
      return undefined;
    }
    let current = true;
    call("get_customer_ai_model_status")
      .then((status) => current && mounted.current && setModelStatus(status as CustomerModelStatusLike))
      .catch(() => current && mounted.current && setModelStatus(null));
    return () => {
      current = false;
    };
  }, [desktop, modelKey, statusRound, call]);

  useEffect(() => {
    if (!desktop) return;
    call("get_startup_status")
      .then((status) => mounted.current && setStartup(status as StartupStatus))
      .catch((error) => mounted.current && setStartupError(errorText(error)));
  }, [desktop, call]);

  const switchStartup = async (enabled: boolean) => {
    if (startupBusy) return;
    setStartupBusy(true);
    setStartupError("");
    try {
      const status = (await call("set_startup_enabled", { enabled })) as StartupStatus;
      if (mounted.current) setStartup(status);
    } catch (error) {
      if (mounted.current) setStartupError(errorText(error));
    } finally {
      if (mounted.current) setStartupBusy(false);
    }
  };

  const openManual = async () => {
    try {
      await call("open_user_manual");
    } catch (error) {
      if (mounted.current) setStartupError(errorText(error));
    }
  };

  const readiness = modelReadiness(modelStatus);
  const notice = updateNotice(softwareUpdate);
  const checkedAt = softwareUpdate?.checkedAt ? ` · 上次检查 ${formatDateTime(softwareUpdate.checkedAt)}` : "";

  return (
    <section className="st-view">
      <PageHeader
        title="系统设置"
        description="客服会先理解角色与连续对话，再使用已确认知识补充事实；本地规则仅作为安全兜底。"
        actions={
          <button type="button" className="st-button st-button--primary" onClick={() => void props.onSave(settingsToSave(copy)).catch(() => undefined)}>
            保存设置
          </button>
        }
      />
      <div className="st-banner">
        <div>
          <strong>{desktop ? "桌面本地模式" : "浏览器演示模式"}</strong>
          <p className="st-panel__text">
            {desktop ? "客服数据与审计记录保存在本机应用目录。" : "当前使用浏览器本地演示数据；桌面版会改用本机数据库。"}
          </p>
        </div>
        <StatusBadge tone={desktop ? "green" : "amber"}>{desktop ? `当前版本 v${kAppVersion}` : `演示版 v${kAppVersion}`}</StatusBadge>
      </div>

      <section className="st-panel" aria-label="AI 自动接待">
        <h2 className="st-panel__title">AI 自动接待</h2>
        <p className="st-panel__text">会话工作台的平台开关就是唯一启停入口。</p>
        <InlineNotice
          tone="success"
          text="开启某个平台后，系统只自动发送通过置信度、来源和平台能力检查的答案；命中人工、退款、投诉等风险内容或证据不足时会转人工。"
        />
        <label className="st-range">
          <span className="st-field__label">发送前固定等待</span>
          <input
            type="range"
            min={0}
            max={5000}
            step={100}
            value={copy.reply_delay_ms}
            onChange={(event) => setCopy((current) => ({ ...current, reply_delay_ms: Number(event.target.value) }))}
          />
          <output>{delayText(copy.reply_delay_ms)}</output>
        </label>
        <ToggleSwitch
          label="日志默认脱敏"
          checked={copy.redact_logs}
          onChange={(next) => setCopy((current) => ({ ...current, redact_logs: next }))}
        />
      </section>

      <section className="st-panel" aria-label="开机启动与后台运行">
        <h2 className="st-panel__title">开机启动与后台运行</h2>
        <p className="st-panel__text">开机后自动恢复店铺监控；再次打开程序只唤醒现有窗口，避免重复轮询和重复回复。</p>
        {desktop ? (
          <>
            <div className="st-row st-row--spread">
              <div>
                <strong>开机自动启动</strong>
                <p className="st-panel__text">{startup ? startup.message : "正在读取登录自启动项（~/.config/autostart）状态"}</p>
              </div>
              <ToggleSwitch
                label={startup?.enabled ? "已开启" : "已关闭"}
                checked={startup?.enabled === true}
                disabled={startupBusy || startup?.supported !== true}
                onChange={(next) => void switchStartup(next)}
              />
            </div>
            {startup?.enabled ? (
              <InlineNotice tone="success" text="已核验当前用户的登录自启动项（~/.config/autostart）。开机时后台运行，不会抢占屏幕焦点。" />
            ) : (
              <InlineNotice tone="info" text="关闭后软件不会在登录桌面时自动运行，需要手动打开。" />
            )}
            {startupError ? <InlineNotice tone="warning" text={startupError} /> : null}
            <div className="st-row">
              <button type="button" className="st-button" onClick={() => void openManual()}>
                <BookOpen size={14} aria-hidden="true" /> 打开图文使用说明书
              </button>
              <span className="st-panel__text">说明书随安装包离线提供</span>
            </div>
          </>
        ) : (
          <p className="st-panel__text">浏览器演示模式不修改开机自启动项。</p>
        )}
      </section>

      <section className="st-panel" aria-label="版本与更新">
        <h2 className="st-panel__title">版本与更新</h2>
        <p className="st-panel__text">客户端定期检查商业服务器的签名版本清单；只有用户点击确认且校验通过后才会启动安装。</p>
        <div className="st-row st-row--spread">
          <div>
            <strong>{`Lumora v${kAppVersion}`}</strong>
            <p className="st-panel__text">{`${updateStateText(softwareUpdate)}${checkedAt}`}</p>
          </div>
          <div className="st-row">
            {/* Without an update service a check has nothing to ask: the notice below says so. */}
            <button
              type="button"
              className="st-button"
              disabled={!desktop || updateBusy || softwareUpdate?.state === "UNCONFIGURED"}
              onClick={() => void props.onCheckUpdate()}
            >
              <RefreshCw size={14} className={updateBusy ? "st-spin" : undefined} aria-hidden="true" /> 立即检查
            </button>
            {canInstall(softwareUpdate) ? (
              <button type="button" className="st-button st-button--primary" disabled={updateBusy} onClick={() => void props.onInstallUpdate()}>
                {updateBusy ? "准备安装" : `更新到 v${softwareUpdate?.latestVersion ?? ""}`}
              </button>
            ) : null}
          </div>
        </div>
        {notice ? (
          <div className={`st-notice st-notice--${notice.tone}`} role={notice.tone === "warning" ? "alert" : "status"}>
            <LinkedText text={notice.text} />
          </div>
        ) : null}
      </section>

      <details className="st-panel st-advanced">
        <summary>
          <span className="st-panel__title">高级诊断</span>
          <span className="st-panel__text">仅供管理员或技术支持排查问题</span>
        </summary>
        <InlineNotice tone="warning" text="以下是后台工程状态，不代表真实业务已经发送、审批或完成。模拟执行记录必须以平台回执为准。" />
        <CustomerAcceptancePanel
          snapshot={snapshot}
          productKnowledge={props.productKnowledge}
          desktop={desktop}
          readiness={readiness}
          modelStatus={modelStatus}
          call={call}
          onCreateAcceptanceProduct={props.onCreateAcceptanceProduct}
          onOpenKnowledge={props.onOpenKnowledge}
          onRunFinished={() => setStatusRound((round) => round + 1)}
        />
        <RuntimeFigures runtime={props.runtime} desktop={desktop} />
      </details>
    </section>
  );
}
