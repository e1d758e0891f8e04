import { describe, expect, it } from "vitest";
import { seededSettings } from "../../../tests/browser/fixtures";
import {
  canInstall,
  canRunAcceptance,
  delayText,
  modelReadiness,
  reportBadge,
  roundTexts,
  settingsToSave,
  updateNotice,
  updateStateText,
} from "./settings-rules";

describe("settings page rules", () => {
  it.each([
    [1500, "1.5 秒"],
    [5000, "5.0 秒"],
    [0, "0.0 秒"],
  ])("shows a delay of %s ms as %s", (ms, text) => expect(delayText(ms)).toBe(text));

  it("saves the copy in automatic mode with both clear flags off and no key", () => {
    const copy = { ...seededSettings(), default_mode: "draft", reply_delay_ms: 1200, api_key: "sk-should-not-leave" };
    const saved = settingsToSave(copy);
    expect(saved).toMatchObject({ default_mode: "auto", clear_api_key: false, clear_media_api_key: false, reply_delay_ms: 1200 });
    expect("api_key" in saved).toBe(false);
    expect("media_api_key" in saved).toBe(false);
  });

  it("is ready only with an enabled model whose last call succeeded", () => {
    expect(modelReadiness({ enabled: true, lastCallStatus: "success" })).toBe("ENABLED");
    expect(modelReadiness({ enabled: true, lastCallStatus: "failed" })).toBe("UNCONFIGURED");
    expect(modelReadiness({ enabled: false, lastCallStatus: "success" })).toBe("UNCONFIGURED");
    expect(modelReadiness(null)).toBe("UNCONFIGURED");
  });

  it("opens the acceptance run only when every condition holds", () => {
    const ready = { desktop: true, busy: false, readiness: "ENABLED" as const, productId: "p1", factCount: 1, confirmed: true };
    expect(canRunAcceptance(ready)).toBe(true);
    for (const change of [
      { desktop: false },
      { busy: true },
      { readiness: "UNCONFIGURED" as const },
      { productId: "" },
      { factCount: 0 },
      { confirmed: false },
    ]) {
      expect(canRunAcceptance({ ...ready, ...change })).toBe(false);
    }
  });
});

describe("update panel", () => {
  it.each([
    [{ state: "UPDATE_AVAILABLE", latestVersion: "0.4.0", signatureVerified: true, releaseNotes: "修复" }, "发现 v0.4.0", "发现新版本 v0.4.0：修复发布签名已验证，安装包下载后还会再次校验 SHA-256。", true],
    [{ state: "UPDATE_AVAILABLE", latestVersion: "0.4.0", signatureVerified: false, releaseNotes: "" }, "发现 v0.4.0", "发现新版本 v0.4.0发布签名未验证，暂不允许安装。", false],
    [{ state: "UP_TO_DATE", currentVersion: "0.3.242" }, "已是最新 v0.3.242", "当前已经是最新版本。服务器返回的清单已通过签名校验。", false],
    [{ state: "FAILED", error: "" }, "检查失败", "版本检查失败。可以稍后重试；客服与审批运行不受更新检查影响。", false],
    [{ state: "FAILED", error: "客户端未内置发布签名公钥" }, "检查失败", "客户端未内置发布签名公钥。可以稍后重试；客服与审批运行不受更新检查影响。", false],
    [null, "等待检查", null, false],
  ])("%j", (update, state, notice, installable) => {
    expect(updateStateText(update)).toBe(state);
    expect(updateNotice(update)?.text ?? null).toBe(notice);
    expect(canInstall(update)).toBe(installable);
  });
});

describe("acceptance report", () => {
  it("labels the report and each round", () => {
    expect(reportBadge({ status: "COMPLETED" })).toEqual({ label: "已完成回放", tone: "green" });
    expect(reportBadge({ status: "FAILED" }).label).toBe("模型调用失败");
    expect(reportBadge({ status: "BLOCKED" }).label).toBe("条件受阻");
    expect(reportBadge({ status: "RUNNING" }).label).toBe("等待验收");
    expect(reportBadge(null).label).toBe("等待验收");

    const base = {
      turn: 3,
      customerMessage: "在吗",
      reply: null,
      modelAttempted: true,
      modelSucceeded: false,
      knowledgeIds: [],
      safetyBlocked: false,
      qualityIssueCodes: [],
      failureReason: "  超时  ",
    };
    expect(roundTexts(base)).toEqual({
      heading: "第 3 轮",
      state: "未完成",
      reply: "  超时  ",
      model: "真实模型调用失败",
      knowledge: "未使用",
      safety: "检查通过",
      failure: "超时",
    });
    expect(
      roundTexts({ ...base, reply: "在的", modelSucceeded: true, safetyBlocked: true, knowledgeIds: ["k1", "k2"], qualityIssueCodes: ["A", "B"], failureReason: null }),
    ).toMatchObject({ state: "需要人工", reply: "在的", model: "真实模型调用成功", knowledge: "k1、k2", safety: "已转人工 · A、B", failure: "无" });
    expect(roundTexts({ ...base, modelAttempted: false, failureReason: null })).toMatchObject({ reply: "未生成回复", model: "未调用模型" });
  });
});
