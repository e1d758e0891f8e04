// The handler table behind the views' action props. Three ways of running a
// command appear here: through an applier (busy indicator, the result
// replaces a snapshot, success and error toasts), plain (no busy indicator
// and no toast of the shell's own: the view shows a failure itself), and
// busy-only (the indicator and error toast, but no snapshot). Runs on the
// page's single script thread.
import { errorText } from "../../lib/ipc";
import type { AppSnapshot, ConversationSummary } from "../../lib/snapshot/app-snapshot";
import { newProviderProfileId, type AiConnectionTestResult, type AiModelCenterView } from "../../lib/snapshot/ai-service";
import type { ShellActionDeps, ShellActionSet } from "../shell-actions";
import type { OlderMessagesPage, PlatformSurfaceResult } from "../../lib/shell-actions";
import { createCommandAppliers } from "../start-sequence";
import { addStore } from "./add-store-flow";
import { createSoftwareUpdateActions } from "./software-update";
import { openWebAddress } from "../../lib/linked-text";

/** The refusal shown when a real-store action is tried outside the desktop program. */
export function desktopGuardText(action: string): string {
  return `浏览器演示页不能${action}。请打开桌面程序“Lumora”操作真实店铺。`;
}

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

/** The success text of switching an approval channel. */
export function channelConfigText(monitorEnabled: boolean, autoApproveEnabled: boolean): string {
  if (autoApproveEnabled) return "审批监控与自动审核已开启";
  if (monitorEnabled) return "审批监控已开启，自动审核保持关闭";
  return "审批监控已停止";
}

export function createShellActions(deps: ShellActionDeps): ShellActionSet {
  const { showToast } = deps;
  const appliers = createCommandAppliers(deps);
  const app = appliers.applyAppCommand;
  const ops = appliers.applyOperationsCommand;

  const requireDesktop = (action: string): boolean => {
    if (deps.desktop) return true;
    showToast(desktopGuardText(action), "error");
    return false;
  };

  async function refreshProductKnowledge(): Promise<void> {
    try {
      const list = await deps.callCommand("get_product_knowledge");
      deps.setProductKnowledge(Array.isArray(list) ? list : []);
    } catch {
      // The list keeps its last content; the next visit loads it again.
    }
  }

  async function refreshModelCenter(): Promise<void> {
    try {
      deps.setModelCenter(await deps.callCommand("get_ai_model_center"));
    } catch (error) {
      showToast(`AI 模型中心读取失败：${errorText(error)}`, "error");
    }
  }

  /** A plain call whose result becomes the model-centre record. */
  async function replaceModelCenter(command: string, args: Record<string, unknown>, successText: string): Promise<unknown> {
    const center = await deps.callCommand(command, args);
    deps.setModelCenter(center);
    showToast(successText, "success");
    return center;
  }

  const update = createSoftwareUpdateActions(deps);

  return {
    onToggleStore(storeId) {
      if (!requireDesktop("启动或停止真实平台")) return;
      // The runtime state of the next snapshots tells the outcome; a failure has been toasted.
      app("toggle_store", { storeId }, "店铺运行请求已处理；请以当前运行状态为准").catch(() => undefined);
    },

    onAddStore: (input) =>
      addStore({ ...deps, appliers, requireDesktop }, input),

    async onSend(conversationId, text) {
      // A refusal fails, so that the composer keeps what the seller typed.
      if (!requireDesktop("向真实客户发送消息")) throw new Error(desktopGuardText("向真实客户发送消息"));
      await app("send_manual_reply", { conversationId, text }, "回复处理完成；真实平台会话只有取得页面回执才显示已发送");
    },

    onSetStoreReplyMode: (storeId, mode) => app("set_store_reply_mode", { storeId, mode }, "客服回复方式已更新"),
    onMarkConversationReviewed: (conversationId) =>
      app("mark_conversation_reviewed", { conversationId }, "已标记为人工已处理"),

    async onMarkConversationRead(conversationId) {
      const snapshot = (await deps.callCommand("mark_conversation_read", { conversationId })) as AppSnapshot;
      deps.setSnapshot(snapshot);
      return snapshot;
    },

    async onLoadOlderMessages(conversationId, beforeMessageId) {
      const page = (await deps.callCommand("load_older_messages", { conversationId, beforeMessageId })) as Partial<OlderMessagesPage> | null;
      return { messages: Array.isArray(page?.messages) ? page.messages : [], has_more: page?.has_more === true };
    },

    async onSimulate(input) {
      // A new test is taken up only by the conversation this message made: a
      // stopped store makes none, and the dialog must not carry on in a
      // conversation that was there before (a real buyer's).
      const known = new Set((deps.getSnapshot()?.conversations ?? []).map((conversation) => conversation.id));
      const snapshot = await app("simulate_incoming", { input });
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

    onUpsertKnowledge: (input) => app("upsert_knowledge", { input }, "知识已保存"),
    onTrain: (input) => app("upsert_knowledge", { input }, "培训内容已保存，已立即用于该店铺后续回复"),

    async onAnalyzeProductKnowledge(input) {
      const result = await deps.callCommand("analyze_product_knowledge", { input });
      await refreshProductKnowledge();
      showToast("产品资料已自动整理，等待人工确认", "info");
      return result;
    },

    async onSaveProductKnowledge(input) {
      const result = await deps.callCommand("save_product_knowledge", { input });
      await refreshProductKnowledge();
      showToast("产品知识已确认并保存", "success");
      return result;
    },

    async onDeleteProductKnowledge(knowledgeId) {
      if (!deps.confirm("确定删除这份产品知识？已沉淀的旧客服知识不会被删除。")) return;
      await deps.callCommand("delete_product_knowledge", { knowledgeId });
      await refreshProductKnowledge();
      showToast("产品知识已删除", "info");
    },

    async onDeleteKnowledge(knowledgeId) {
      if (!deps.confirm("确定删除这条知识？")) return;
      await app("delete_knowledge", { knowledgeId }, "知识已删除");
    },

    onSave: (input) => app("save_settings", { input }, "设置已保存"),
    onCreateProduct: (input) => app("upsert_product", { input }, "商品已保存"),
    onCreateAcceptanceProduct: (input) => app("upsert_product", { input }, "验收商品已保存"),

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

    onReview: (input) =>
      ops(
        "review_automation",
        { input },
        input.decision === "approve" ? "审批已处理；平台项目需取得真实回执才显示完成" : "审批已在本地拒绝",
      ),
    onUpsertPolicy: (input) => ops("upsert_approval_policy", { input }, "审批自动化策略已保存"),
    onDeletePolicy: (policyId) => ops("delete_approval_policy", { policyId }, "审批策略已删除"),

    // The back end opens its own isolated approval window for every
    // platform, so the toast says that whatever the platform is.
    onOpenChannel: (accountId) => ops("open_platform_approval_channel", { accountId }, "已显示独立审批后台"),

    async onOpenLink(address) {
      // The browser demo has no desktop program: a new tab is the system browser.
      if (!deps.desktop) {
        openWebAddress(address);
        return;
      }
      try {
        showToast(String(await deps.callCommand("open_web_address", { address })), "info");
      } catch (error) {
        showToast(errorText(error), "error");
      }
    },

    onConfigureChannel: (accountId, monitorEnabled, autoApproveEnabled) =>
      ops(
        "configure_platform_approval_channel",
        { accountId, monitorEnabled, autoApproveEnabled },
        channelConfigText(monitorEnabled, autoApproveEnabled),
      ),
    onHideChannel: (accountId) =>
      ops("hide_platform_approval_channel", { accountId }, "审批后台已隐藏，已开启的监控仍继续运行"),

    onModelCenterRefresh: refreshModelCenter,

    async onSaveModelProvider(input) {
      const { apiKey, ...fields } = input;
      const profile = { ...fields, id: typeof fields.id === "string" && fields.id ? fields.id : newProviderProfileId() };
      const center = await deps.callCommand("save_ai_provider_profile", { input: profile });
      const key = typeof apiKey === "string" ? apiKey.trim() : "";
      if (key) {
        try {
          await deps.callCommand("save_ai_provider_key", { input: { providerProfileId: profile.id, apiKey: key, clear: false } });
        } catch (error) {
          // The profile is there: show it, and let the form try the key again under the same id.
          await refreshModelCenter();
          throw error;
        }
      }
      await refreshModelCenter();
      showToast(key ? "Provider 与 API Key 已安全保存" : "Provider 已保存", "success");
      return center;
    },

    onSaveModelProfile: (input) => replaceModelCenter("save_ai_model_profile", { input }, "模型档案已保存") as Promise<AiModelCenterView>,
    onDeleteModel: (modelProfileId) =>
      replaceModelCenter("delete_ai_model", { modelProfileId }, "模型已删除，历史调用记录已保留"),
    onAutoConfigure: (apiKey) =>
      replaceModelCenter("auto_configure_ai_key", { apiKey }, "已根据你的 Key 自动配好文字与图片模型") as Promise<AiModelCenterView>,
    onDeleteProvider: (providerProfileId) =>
      replaceModelCenter("delete_ai_provider", { providerProfileId }, "中转站已删除，名下模型与密钥已一并清理"),

    async onSaveModelKey(input) {
      await deps.callCommand("save_ai_model_key", { input });
      await refreshModelCenter();
      showToast(input.clear === true ? "模型 Key 已清除" : "模型 Key 已加密保存", "success");
    },

    async onSaveProviderKey(input) {
      await deps.callCommand("save_ai_provider_key", { input });
      await refreshModelCenter();
      showToast(input.clear === true ? "中转站 Key 已清除" : "中转站 Key 已加密保存", "success");
    },

    async onTestModel(modelProfileId) {
      const result = await deps.callCommand("test_ai_model_connection", { modelProfileId });
      await refreshModelCenter();
      return result as AiConnectionTestResult;
    },

    async onTestProvider(providerProfileId, modelId) {
      const result = await deps.callCommand("test_ai_provider_connection", { providerProfileId, modelId });
      await refreshModelCenter();
      return result as AiConnectionTestResult;
    },

    onCheckUpdate: () => update.checkUpdate(false),
    onInstallUpdate: () => update.installUpdate(),

    checkUpdate: update.checkUpdate,
    refreshProductKnowledge,
  };
}
