// The AI service page's actions on the model centre: providers (relays),
// model profiles, their keys and connection tests, and the one-key set-up.
// Each change ends with the model centre read again or answered by the
// command itself, which replaces the page's record. Runs on the page's single
// script thread.
import { errorText } from "../../../lib/ipc";
import type { ShellActions, ShellCommands } from "../../../lib/shell-actions";
import { newProviderProfileId, type AiConnectionTestResult, type AiModelCenterView } from "../../../lib/snapshot/ai-service";

export type ModelCenterActions = Pick<
  ShellActions,
  | "onModelCenterRefresh"
  | "onSaveModelProvider"
  | "onSaveModelProfile"
  | "onDeleteModel"
  | "onAutoConfigure"
  | "onDeleteProvider"
  | "onSaveModelKey"
  | "onSaveProviderKey"
  | "onTestModel"
  | "onTestProvider"
>;

export function createModelCenterActions(
  shell: ShellCommands,
  setModelCenter: (center: AiModelCenterView) => void,
): ModelCenterActions {
  const { showToast } = shell;

  async function refreshModelCenter(): Promise<void> {
    try {
      setModelCenter((await shell.callCommand("get_ai_model_center")) as AiModelCenterView);
    } catch (error) {
      showToast(`AI 模型中心读取失败：${errorText(error)}`, "error");
    }
  }

  /** A plain call whose result becomes the model-centre record. */
  async function replaceModelCenter(command: string, args: Record<string, unknown>, successText: string): Promise<AiModelCenterView> {
    const center = (await shell.callCommand(command, args)) as AiModelCenterView;
    setModelCenter(center);
    showToast(successText, "success");
    return center;
  }

  return {
    onModelCenterRefresh: refreshModelCenter,

    async onSaveModelProvider(input) {
      const { apiKey, ...fields } = input;
      const profile = { ...fields, id: typeof fields.id === "string" && fields.id ? fields.id : newProviderProfileId() };
      const center = await shell.callCommand("save_ai_provider_profile", { input: profile });
      const key = typeof apiKey === "string" ? apiKey.trim() : "";
      if (key) {
        try {
          await shell.callCommand("save_ai_provider_key", { input: { providerProfileId: profile.id, apiKey: key, clear: false } });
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

    onSaveModelProfile: (input) => replaceModelCenter("save_ai_model_profile", { input }, "模型档案已保存"),
    onDeleteModel: (modelProfileId) =>
      replaceModelCenter("delete_ai_model", { modelProfileId }, "模型已删除，历史调用记录已保留"),
    onAutoConfigure: (apiKey) => replaceModelCenter("auto_configure_ai_key", { apiKey }, "已根据你的 Key 自动配好文字与图片模型"),
    onDeleteProvider: (providerProfileId) =>
      replaceModelCenter("delete_ai_provider", { providerProfileId }, "中转站已删除，名下模型与密钥已一并清理"),

    async onSaveModelKey(input) {
      await shell.callCommand("save_ai_model_key", { input });
      await refreshModelCenter();
      showToast(input.clear === true ? "模型 Key 已清除" : "模型 Key 已加密保存", "success");
    },

    async onSaveProviderKey(input) {
      await shell.callCommand("save_ai_provider_key", { input });
      await refreshModelCenter();
      showToast(input.clear === true ? "中转站 Key 已清除" : "中转站 Key 已加密保存", "success");
    },

    async onTestModel(modelProfileId) {
      const result = await shell.callCommand("test_ai_model_connection", { modelProfileId });
      await refreshModelCenter();
      return result as AiConnectionTestResult;
    },

    async onTestProvider(providerProfileId, modelId) {
      const result = await shell.callCommand("test_ai_provider_connection", { providerProfileId, modelId });
      await refreshModelCenter();
      return result as AiConnectionTestResult;
    },
  };
}
