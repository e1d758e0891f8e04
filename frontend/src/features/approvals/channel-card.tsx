// One approval channel (an account's prescription approval window): its
// state, the figures of the items that belong to it, and the switches that
// start monitoring and automatic approval. The switches show the snapshot's
// values; a change only asks the shell, and the next snapshot shows it.
import { EyeOff, MonitorUp } from "lucide-react";
import { IconButton } from "../../components/icon-button";
import { PlatformMark } from "../../components/platform-mark";
import { StatusBadge } from "../../components/status-badge";
import { ToggleSwitch } from "../../components/toggle-switch";
import { formatRelativeTime } from "../../lib/format-time";
import type { ApprovalChannel, ApprovalItem } from "../../lib/snapshot/approvals";
import {
  autoApproveConfirmText,
  autoApproveFact,
  autoApproveSwitchFlags,
  channelFigures,
  channelStateBadge,
  monitorSwitchFlags,
  type ChannelFlags,
} from "./approval-rules";
import { LinkedText } from "../../lib/linked-text";

export interface ApprovalChannelCardProps {
  channel: ApprovalChannel;
  approvals: readonly ApprovalItem[];
  now: Date;
  confirm: (text: string) => boolean | Promise<boolean>;
  onConfigure: (accountId: string, monitorEnabled: boolean, autoApproveEnabled: boolean) => Promise<unknown>;
  onOpen: (accountId: string) => Promise<unknown>;
  onHide: (accountId: string) => Promise<unknown>;
  onOpenLink: (address: string) => void;
}

export function ApprovalChannelCard(props: ApprovalChannelCardProps) {
  const { channel, approvals, now, confirm, onConfigure, onOpen, onHide, onOpenLink } = props;
  const state = channelStateBadge(channel.connection_state);
  const figures = channelFigures(approvals, channel, now);
  const blocking = state.tone === "red" || state.tone === "amber";
  // A failure has been toasted by the shell; the switch keeps the snapshot's value.
  const send = (flags: ChannelFlags) =>
    void onConfigure(channel.account_id, flags.monitorEnabled, flags.autoApproveEnabled).catch(() => undefined);

  const switchAutoApprove = async (on: boolean) => {
    if (on && !(await confirm(autoApproveConfirmText(channel)))) return;
    send(autoApproveSwitchFlags(channel, on));
  };

  return (
    <article className="ap-channel" aria-label={`${channel.store_label} ${channel.display_name}`}>
      <header className="ap-channel__head">
        <PlatformMark platform={channel.platform} />
        <div className="ap-channel__identity">
          <small className="ap-channel__store" title={channel.store_label}>{channel.store_label}</small>
          <strong className="ap-channel__name">{channel.display_name}</strong>
        </div>
        <StatusBadge tone={state.tone}>{state.label}</StatusBadge>
      </header>
      <dl className="ap-channel__figures">
        <div><dt>待审批</dt><dd>{figures.pending}</dd></div>
        <div><dt>高风险待审</dt><dd>{figures.highRiskPending}</dd></div>
        <div><dt>今日已批准</dt><dd>{figures.approvedToday}</dd></div>
        <div><dt>待平台回执</dt><dd>{figures.awaitingReceipt}</dd></div>
      </dl>
      <ul className="ap-channel__facts">
        {/* The platform's count is known only while its list is being read. */}
        <li>{`平台当前待审核 ${channel.connection_state === "MONITORING" ? channel.pending_count : "未知"}`}</li>
        <li>{`最后检查 ${channel.last_checked_at ? formatRelativeTime(channel.last_checked_at, now) : "尚未"}`}</li>
        <li>{`自动审核 ${autoApproveFact(channel)}`}</li>
      </ul>
      <p className={`ap-channel__status${blocking ? " ap-channel__status--blocking" : ""}`}>
        <LinkedText text={channel.status_message ?? ""} onOpenLink={onOpenLink} />
        {channel.last_error ? (
          <>
            {"："}
            <LinkedText text={channel.last_error} onOpenLink={onOpenLink} />
          </>
        ) : null}
      </p>
      <div className="ap-channel__switches">
        <ToggleSwitch
          label="获取待审核"
          checked={channel.monitor_enabled}
          onChange={(on) => send(monitorSwitchFlags(channel, on))}
        />
        <ToggleSwitch
          label="自动审核通过"
          checked={channel.auto_approve_enabled}
          disabled={!channel.monitor_enabled}
          onChange={switchAutoApprove}
        />
      </div>
      <div className="ap-channel__actions">
        <button type="button" className="ap-button" onClick={() => void onOpen(channel.account_id).catch(() => undefined)}>
          <MonitorUp size={15} aria-hidden="true" /> 显示审批后台
        </button>
        <IconButton
          label="隐藏审批后台，监控继续运行"
          icon={<EyeOff size={16} />}
          onClick={() => void onHide(channel.account_id).catch(() => undefined)}
        />
      </div>
    </article>
  );
}
