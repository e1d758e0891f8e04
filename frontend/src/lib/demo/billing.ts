// The AI billing record of the browser demo, built from the stored state
// without any command: the demo never asks a provider for its balance.
import { loadAppState } from "./app-state";
import { nowIso } from "./storage";

export function demoAiBilling(): Record<string, unknown> {
  const state = loadAppState();
  const settings = state.settings;
  const usage = state.token_usage;
  return {
    provider: settings.ai_provider,
    supported: false,
    configured: settings.ai_provider === "rules" || settings.has_api_key === true,
    balance: null,
    currency: "CNY",
    todaySpend: usage.todayEstimatedCostCny,
    totalSpend: usage.totalEstimatedCostCny,
    usage,
    refreshedAt: nowIso(),
    message: "当前为浏览器演示模式，不查询官方余额；请使用 Linux 桌面版查看真实 DeepSeek 余额",
  };
}
