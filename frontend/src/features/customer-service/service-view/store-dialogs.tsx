// The store bar's own dialogs: the login check shown after a login window was
// opened, the more-actions dialog with the rarely needed account entries, and
// the confirmation before a store and its account are deleted. Each shows
// what its owner hands it; the owner runs the actions and closes them.
import type { ReactNode } from "react";
import { EyeOff, ExternalLink, Trash2 } from "lucide-react";
import { InlineNotice } from "../../../components/inline-notice";
import { ModalDialog } from "../../../components/modal-dialog";
import { ToggleSwitch } from "../../../components/toggle-switch";
import type { PlatformAccountView, StoreSummary } from "../../../lib/snapshot/app-snapshot";
import { platformSurfaces, type PlatformSurfaceEntry } from "./store-bar-state";
import "./controls.css";
import "./store-bar.css";

export interface LoginCheckDialogProps {
  /** The account as it was when the dialog opened; later polls do not change it. */
  account: Pick<PlatformAccountView, "display_name" | "verification_state">;
  /**
   * What the latest snapshot knows is wrong with the login page (its
   * health message), when the card behind the dialog shows one.
   */
  knownProblem?: string | null;
  onClose: () => void;
}

/**
 * The account's health message when it says the login page could not be
 * reached: the dialog then says that rather than "等待登录核对".
 */
export function loginPageProblem(account: Pick<PlatformAccountView, "health_message" | "verification_state"> | undefined): string | null {
  if (!account || account.verification_state === "VERIFIED") return null;
  const message = account.health_message ?? "";
  return message.startsWith("平台登录页") ? message : null;
}

const kLoginSteps = [
  "在弹出的官方窗口里完成登录、扫码或验证码。",
  "登录后不要关闭窗口；后台探针会核验客户消息与回复能力。",
  "只有取得平台回执，这家店才会显示「登录已核验」。",
];

/** The login check's state line for an account that is not verified yet. */
export function loginCheckStateText(verificationState: string): string {
  return `当前状态：${verificationState === "VERIFYING" ? "正在核验" : "等待登录核对"}。`;
}

export function LoginCheckDialog({ account, knownProblem, onClose }: LoginCheckDialogProps) {
  return (
    <ModalDialog
      title={`${account.display_name} · 登录核对`}
      subtitle="在打开的官方页面完成登录或扫码；软件只在真实读到数据后才把这家店显示为已接通。"
      onClose={onClose}
      width="small"
      footer={
        <button type="button" className="sv-button sv-button--primary" onClick={onClose}>
          知道了
        </button>
      }
    >
      <ol className="sv-steps">
        {kLoginSteps.map((step, index) => (
          <li key={step} className="sv-steps__item">
            <span className="sv-steps__number" aria-hidden="true">
              {index + 1}
            </span>
            <span>{step}</span>
          </li>
        ))}
      </ol>
      {account.verification_state === "VERIFIED" ? (
        <InlineNotice tone="success" text="这家店的登录已经核验通过。" />
      ) : knownProblem ? (
        <InlineNotice tone="warning" text={`当前状态：${knownProblem}`} />
      ) : (
        <InlineNotice tone="info" text={loginCheckStateText(account.verification_state)} />
      )}
    </ModalDialog>
  );
}

export interface MoreActionsDialogProps {
  store: Pick<StoreSummary, "name">;
  /** The store's account as the latest snapshot shows it. */
  account: Pick<PlatformAccountView, "id" | "verification_state" | "auto_reconnect"> | undefined;
  desktop: boolean;
  removing: boolean;
  /** The store bar's notices, repeated here because the dialog covers the bar. */
  warning: string;
  info: string;
  onHide: () => void;
  onAutoReconnect: (enabled: boolean) => void;
  onOpenSurface: (entry: PlatformSurfaceEntry) => void;
  onDelete: () => void;
  onClose: () => void;
}

interface ActionRowProps {
  label: string;
  note: string;
  icon: ReactNode;
  disabled: boolean;
  danger?: boolean;
  onClick: () => void;
}

function ActionRow({ label, note, icon, disabled, danger = false, onClick }: ActionRowProps) {
  return (
    <li>
      <button
        type="button"
        className={`sv-action${danger ? " sv-action--danger" : ""}`}
        disabled={disabled}
        onClick={onClick}
      >
        <span className="sv-action__icon" aria-hidden="true">
          {icon}
        </span>
        <span className="sv-action__text">
          <span className="sv-action__label">{label}</span>
          <span className="sv-action__note">{note}</span>
        </span>
      </button>
    </li>
  );
}

export function MoreActionsDialog(props: MoreActionsDialogProps) {
  const { store, account, desktop, removing, warning, info } = props;
  const surfacesOpen = desktop && account?.verification_state === "VERIFIED";
  return (
    <ModalDialog
      title={`${store.name} · 更多操作`}
      subtitle="后台窗口、登录核对与平台入口都在这里；日常只需要「登录店铺」和「AI 怎么回客户」。"
      onClose={props.onClose}
      footer={
        <button type="button" className="sv-button" onClick={props.onClose}>
          关闭
        </button>
      }
    >
      <ul className="sv-actions">
        <ActionRow
          label="隐藏官方后台"
          note="后台继续运行，不影响自动接待"
          icon={<EyeOff size={16} />}
          disabled={!desktop || !account}
          onClick={props.onHide}
        />
        <li className="sv-action sv-action--switch">
          <span className="sv-action__text">
            <span className="sv-action__label">后台自动核对登录</span>
            <span className="sv-action__note">关掉后不会自动重连，需要你手动登录</span>
          </span>
          <ToggleSwitch
            label="后台自动核对"
            checked={account?.auto_reconnect === true}
            onChange={(next) => props.onAutoReconnect(next)}
          />
        </li>
        {platformSurfaces.map((entry) => (
          <ActionRow
            key={entry.surface}
            label={entry.label}
            note="登录已核验后可用"
            icon={<ExternalLink size={16} />}
            disabled={!surfacesOpen}
            onClick={() => props.onOpenSurface(entry)}
          />
        ))}
        <ActionRow
          label="删除这家店和它的登录账号"
          note="会清理本地登录档案，不碰其它店铺"
          icon={<Trash2 size={16} />}
          disabled={!account || removing}
          danger
          onClick={props.onDelete}
        />
      </ul>
      {warning ? <InlineNotice tone="warning" text={warning} className="sv-notice" /> : null}
      {info ? <InlineNotice tone="info" text={info} className="sv-notice" /> : null}
    </ModalDialog>
  );
}

export interface DeleteStoreDialogProps {
  account: Pick<PlatformAccountView, "display_name">;
  removing: boolean;
  error: string;
  onConfirm: () => void;
  onClose: () => void;
}

export function DeleteStoreDialog({ account, removing, error, onConfirm, onClose }: DeleteStoreDialogProps) {
  // While the removal runs the outcome must stay in view, so the dialog does
  // not close on Escape or the backdrop either.
  const close = () => {
    if (!removing) onClose();
  };
  return (
    <ModalDialog
      title="确认删除店铺与账号"
      subtitle="删除会移除这家店的本地登录档案、消息水位和审批窗口，不碰其他店铺。"
      onClose={close}
      width="small"
      footer={
        <>
          <button type="button" className="sv-button" disabled={removing} onClick={close}>
            取消
          </button>
          <button type="button" className="sv-button sv-button--danger" disabled={removing} onClick={onConfirm}>
            确定删除
          </button>
        </>
      }
    >
      <p className="sv-paragraph">{`${account.display_name} 的本地档案会被清理；如果只是暂时不用，可以直接关掉它的自动接待。`}</p>
      {error ? <InlineNotice tone="warning" text={error} /> : null}
    </ModalDialog>
  );
}
