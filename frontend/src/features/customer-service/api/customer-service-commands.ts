// The customer-service view's and the overview's actions: stores, replies,
// conversation marks, test messages and the platform accounts. Each sends
// one command (or a short sequence) through the shell's runner, applies its
// result to the right snapshot and tells the seller the outcome. Runs on the
// page's single script thread.
import { errorText } from "../../../lib/ipc";
import { oneAtATime } from "../../../lib/one-at-a-time";
import type { AppSnapshot, ConversationSummary, OperationsSnapshot } from "../../../lib/snapshot/app-snapshot";
import {
  desktopGuardText,
  requireDesktop,
  type OlderMessagesPage,
  type PlatformSurfaceResult,
  type ShellActions,
  type ShellCommands,
} from "../../../lib/shell-actions";
import type { ViewId } from "../../../lib/view-id";
import { addStore } from "./add-store";

/** What these actions need from the shell beyond its command runner. */
export interface CustomerServiceDeps extends ShellCommands {
  /** The latest application snapshot. */
  getSnapshot(): AppSnapshot | null;
  setOperations(operations: OperationsSnapshot): void;
  setSnapshot(snapshot: AppSnapshot): void;
  setSelectedId(id: string | null): void;
  setView(view: ViewId): void;
  /** The account whose login window the customer-service view opens by itself once. */
  setAutoOpenAccountId(accountId: string | null): void;
  /** The shell's full load of both snapshots. */
  fullLoad(): Promise<void>;
}

export type CustomerServiceActions = Pick<
  ShellActions,
  | "onToggleStore"
  | "onAddStore"
  | "onSend"
  | "onSetStoreReplyMode"
  | "onMarkConversationReviewed"
  | "onMarkConversationRead"
  | "onLoadOlderMessages"
  | "onSimulate"
  | "onTrain"
  | "onAutoReconnectAccount"
  | "onRemoveAccount"
  | "onOpenAccountLogin"
  | "onHideAccountLogin"
  | "onOpenAccountCustomerService"
>;

/** The conversation with the latest activity (the first of equals), or null. */
export function latestConversationId(conversations: readonly Pick<ConversationSummary, "id" | "updated_at">[] | undefined): string | null {
  let latest: { id: string; at: number; text: string } | null = null;
  for (const conversation of conversations ?? []) {
    const at = Date.parse(conversation.updated_at);
    const text = conversation.updated_at ?? "";
    const later =
      latest === null ||
      (Number.isFinite(at) && Number.isFinite(latest.at) ? at > latest.at : text > latest.text);
    if (later) latest = { id: conversation.id, at, text };
  }
  return latest ? latest.id : null;
}

/** A test message that made no conversation: its store is not running. */
export const kSimulationNotProcessedText =
  "测试消息没有被处理：这家店铺还没有登录接通，自动接待尚未开启。请先在店铺卡片上完成登录；想先看看 AI 怎么回答，可以到「系统设置 → 高级诊断 → 真实客服验收」用商品资料试一试，不需要登录平台。";

/** A test message in a conversation the dialog carries on, refused because its store has stopped meanwhile. */
export const kSimulationStoreStoppedText = "店铺未运行，消息未处理：请先在店铺卡片上启动这家店铺，再继续测试。";

export function createCustomerServiceActions(deps: CustomerServiceDeps): CustomerServiceActions {
  const { showToast } = deps;
  const app = deps.applyAppCommand;
  const ops = deps.applyOperationsCommand;
  // A toggle flips the store: one clicked again before the first answered
  // would stop the store it has just started (or start it again). A
  // conversation is marked handled once: a second mark would be refused
  // ("该会话不存在，或待人工提醒已处理") beside the first's success.
  const toggles = oneAtATime();
  const reviewedMarks = oneAtATime();

  return {
    onToggleStore(storeId) {
      if (!requireDesktop(deps, "启动或停止真实平台")) return;
      // The runtime state of the next snapshots tells the outcome; a failure has been toasted.
      toggles(storeId, () => app("toggle_store", { storeId }, "店铺运行请求已处理；请以当前运行状态为准")).catch(
        () => undefined,
      );
    },

    onAddStore: (input) => addStore(deps, input),

    async onSend(conversationId, text) {
      // A refusal fails, so that the composer keeps what the seller typed.
      if (!requireDesktop(deps, "向真实客户发送消息")) throw new Error(desktopGuardText("向真实客户发送消息"));
      await app("send_manual_reply", { conversationId, text }, "回复处理完成；真实平台会话只有取得页面回执才显示已发送");
    },

    onSetStoreReplyMode: (storeId, mode) => app("set_store_reply_mode", { storeId, mode }, "客服回复方式已更新"),
    onMarkConversationReviewed: (conversationId) =>
      reviewedMarks(conversationId, () => app("mark_conversation_reviewed", { conversationId }, "已标记为人工已处理")),

    async onMarkConversationRead(conversationId) {
      const snapshot = (await deps.callCommand("mark_conversation_read", { conversationId })) as AppSnapshot;
      deps.setSnapshot(snapshot);
      return snapshot;
    },

    async onLoadOlderMessages(conversationId, beforeMessageId, throughCreatedAt) {
      const args = throughCreatedAt === undefined ? { conversationId, beforeMessageId } : { conversationId, beforeMessageId, throughCreatedAt };
      const page = (await deps.callCommand("load_older_messages", args)) as Partial<OlderMessagesPage> | null;
      return { messages: Array.isArray(page?.messages) ? page.messages : [], has_more: page?.has_more === true };
    },

    async onSimulate(input) {
      // A new test is taken up only by the conversation this message made: a
      // stopped store makes none, and the dialog must not carry on in a
      // conversation that was there before (a real buyer's).
      const before = deps.getSnapshot();
      const known = new Set((before?.conversations ?? []).map((conversation) => conversation.id));
      const knownMessages = new Set((before?.messages ?? []).map((message) => message.id));
      const snapshot = await app("simulate_incoming", { input });
      if (input.conversation_id) {
        // A stopped store is answered with the snapshot as it was: the
        // conversation got no message, so nothing was processed.
        const conversationId = String(input.conversation_id);
        const received = (snapshot?.messages ?? []).some(
          (message) => message.conversation_id === conversationId && !knownMessages.has(message.id),
        );
        if (!received) {
          showToast(kSimulationStoreStoppedText, "error");
          throw new Error(kSimulationStoreStoppedText);
        }
      }
      const selected = input.conversation_id
        ? String(input.conversation_id)
        : latestConversationId(
            snapshot?.conversations?.filter((conversation) => conversation.store_id === input.store_id && !known.has(conversation.id)),
          );
      if (!selected) {
        showToast(kSimulationNotProcessedText, "error");
        throw new Error(kSimulationNotProcessedText);
      }
      showToast("AI 客服测试消息已处理", "success");
      deps.setSelectedId(selected);
      deps.setView("inbox");
      return selected;
    },

    onTrain: (input) => app("upsert_knowledge", { input }, "培训内容已保存，已立即用于该店铺后续回复"),

    onAutoReconnectAccount: (accountId, enabled) =>
      ops("account_set_auto_reconnect", { accountId, enabled }, "自动重连策略已更新"),

    async onRemoveAccount(accountId) {
      await ops("remove_platform_account", { accountId }, "店铺、登录账号及其本地业务数据已删除");
      await deps.fullLoad();
    },

    async onOpenAccountLogin(accountId) {
      const text = deps.desktop ? "已打开独立 Chromium 官方登录窗口，等待本机核对" : "浏览器演示模式不会打开真实平台窗口";
      try {
        await ops("open_platform_login", { accountId }, text);
        return true;
      } catch {
        return false;
      }
    },

    onHideAccountLogin: (accountId) =>
      ops(
        "hide_platform_login",
        { accountId },
        deps.desktop ? "登录窗口已转入离屏后台，平台轮询保持运行" : "演示登录标记已关闭",
      ),

    async onOpenAccountCustomerService(accountId, surface) {
      try {
        const result = (await deps.runBusy("open_platform_customer_service", () =>
          deps.callOperationsCommand("open_platform_customer_service", { accountId, surface }),
        )) as PlatformSurfaceResult;
        showToast(String(result?.message ?? ""), "info");
        return result;
      } catch (error) {
        showToast(errorText(error), "error");
        throw error;
      }
    },
  };
}
