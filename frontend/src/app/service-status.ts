// The service status texts shown in the top bar and by the overview: how
// many stores reply on their own right now, and whether the text AI is ready.
import type { CustomerAiModelStatus } from "../lib/poll-scheduler";
import { cycleFault, storageFault, type ReceptionFault } from "../lib/reception-fault";
import type { RuntimeSupervisorStatus } from "../lib/snapshot/knowledge";

export type { ReceptionFault } from "../lib/reception-fault";

export interface ServiceStatus {
  topbarLabel: string;
  heroSummary: string;
  statusTitle: string;
  customerCapabilityTitle: string;
  aiActive: boolean;
}

/**
 * The stores as far as their runtime state (and the health message of a store the background
 * cycle stopped): what the counts, the status texts and the store badge read.
 */
export type StoreStates = readonly {
  id?: string;
  platform?: string;
  status?: string;
  runtime_state: string;
  health_message?: string;
  can_start?: boolean;
}[];

/** The number of stores that are sending replies. */
export function runningStoreCount(stores: StoreStates | undefined): number {
  return (stores ?? []).filter((store) => store.runtime_state === "RUNNING_SEND").length;
}

/** True when the customer model is enabled and its last call succeeded. */
export function isTextAiReady(status: Pick<CustomerAiModelStatus, "enabled" | "lastCallStatus"> | null | undefined): boolean {
  return !!status && status.enabled === true && status.lastCallStatus === "success";
}

/**
 * Why the running stores do not serve: the reception cannot store what it reads (a full disk, a
 * database held by another process, a damaged file), or the session cycle failed; else null.
 */
export function receptionFault(runtime: Pick<RuntimeSupervisorStatus, "services"> | null | undefined): ReceptionFault | null {
  const degraded = (name: string) => runtime?.services?.find((service) => service.name === name && service.status === "degraded");
  const reception = degraded("reception");
  if (reception) return storageFault(reception.last_error || "数据未能保存");
  const cycle = degraded("session-cycle");
  return cycle ? cycleFault(cycle.last_error) : null;
}

/** The cause a database text opens with, without what it tells the seller to do. */
export function faultCause(fault: string): string {
  return fault.split(/[，；]/)[0];
}

export function describeServiceStatus(
  stores: StoreStates | undefined,
  textAiReady: boolean,
  fault: ReceptionFault | null = null,
): ServiceStatus {
  const running = runningStoreCount(stores);
  // Stores that read their pages while nothing read can be stored do not
  // serve anyone: whatever the AI's state, the seller has to act first.
  if (running > 0 && fault) {
    return {
      topbarLabel: `${fault.topbar}：${faultCause(fault.text)}`,
      heroSummary: `${running} 个店铺已接通，但${fault.hero}：${fault.text}`,
      statusTitle: "接待受阻",
      customerCapabilityTitle: "接待受阻",
      aiActive: false,
    };
  }
  if (running > 0 && textAiReady) {
    return {
      topbarLabel: "AI 员工在线",
      heroSummary: `AI 客服正在接待 ${running} 个店铺，复杂问题会及时交给您确认。`,
      statusTitle: "正在工作",
      customerCapabilityTitle: "正在智能接待",
      aiActive: true,
    };
  }
  if (running > 0) {
    return {
      topbarLabel: "基础接待运行中",
      heroSummary: `${running} 个店铺已接通；当前使用已确认规则，复杂问题会安全转人工。`,
      statusTitle: "智能回复待开启",
      customerCapabilityTitle: "基础接待运行中",
      aiActive: false,
    };
  }
  if (textAiReady) {
    return {
      topbarLabel: "AI 服务已配置",
      heroSummary: "智能服务已准备好，登录并接通店铺后即可开始接待。",
      statusTitle: "等待接入店铺",
      customerCapabilityTitle: "等待店铺接入",
      aiActive: false,
    };
  }
  return {
    topbarLabel: "智能服务待开启",
    heroSummary: "完成店铺登录和智能服务配置后，AI 员工会自动接待客户并推进日常运营。",
    statusTitle: "等待接入店铺",
    customerCapabilityTitle: "等待店铺接入",
    aiActive: false,
  };
}
