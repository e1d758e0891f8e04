// The dialog that collects a new store and hands it to the shell's add-store
// action, which creates the store with its own account profile and opens the
// platform's login. The AI customer-service view and the approvals view both
// open it; the opener closes it once the action has succeeded, and a failure
// keeps it open with what was typed.
import { useId, useState, type FormEvent } from "react";
import { ModalDialog } from "../../../components/modal-dialog";
import { InlineNotice } from "../../../components/inline-notice";
import type { AddStoreInput } from "../../../lib/shell-actions";
import { isQianniuPlatform, kOpenQianniuLabel } from "../store-status";
import "./controls.css";
import { platformDisplayName } from "../../../components/platform-mark";

export interface AddStoreDialogProps {
  onClose: () => void;
  /** Settles when the store has been added (resolves) or could not be (rejects). */
  onSubmit: (input: AddStoreInput) => Promise<unknown> | void;
}

/** The platforms offered, each option's text being its value. */
export const addStorePlatforms: readonly string[] = [
  "京东咚咚",
  "美团",
  "拼多多",
  "千牛（淘宝 / 天猫）",
  "抖音",
  "闲鱼",
  "小红书",
  "快手",
  "微信视频号",
];

// Platforms whose message adapter ships with the program.
const kAdaptedPlatforms = new Set(["京东咚咚", "美团", "拼多多"]);

export function initialAddStoreInput(): AddStoreInput {
  return { name: "", platform: "京东咚咚", account_label: "", mode: "auto" };
}

// What cannot work on this computer, said once in the seller's words: the
// desktop clients some platforms answer through are Windows programs, and
// some platforms have no message reader in this program at all.
const kPlatformLimits: Readonly<Record<string, string>> = {
  京东咚咚:
    "京东店铺的消息要通过商家在电脑上打开的咚咚客户端收发。咚咚是 Windows 程序，这台 Linux 电脑上通常没有；没有它时这家店会显示未接通，不能自动接待。可以先建好店铺档案。",
  "千牛（淘宝 / 天猫）":
    "淘宝 / 天猫的客服要用千牛桌面工作台，它是 Windows 程序，这台 Linux 电脑上找不到；可以先建好店铺档案，但在这里不能接待千牛的客户。",
  小红书: "这个软件还不能读取和回复小红书的消息：可以先建好店铺档案，但这里不会接通或自动回复，也没有需要你另外安装的东西。",
  快手: "这个软件还不能读取和回复快手的消息：可以先建好店铺档案，但这里不会接通或自动回复，也没有需要你另外安装的东西。",
  微信视频号: "这个软件还不能读取和回复微信视频号的消息：可以先建好店铺档案，但这里不会接通或自动回复，也没有需要你另外安装的东西。",
};

// The other names a store's platform may carry, each pointing at its entry above.
const kLimitAliases: ReadonlyArray<readonly [string, string]> = [
  ["京东", "京东咚咚"],
  ["咚咚", "京东咚咚"],
  ["千牛", "千牛（淘宝 / 天猫）"],
  ["淘宝", "千牛（淘宝 / 天猫）"],
  ["天猫", "千牛（淘宝 / 天猫）"],
  ["小红书", "小红书"],
  ["快手", "快手"],
  ["视频号", "微信视频号"],
];

/**
 * What a platform cannot do on this computer, or null when nothing stands in its way. Takes the
 * dialog's names and the other names a store's platform may carry ("京东", "淘宝", "视频号" …).
 */
export function platformLimitText(stored: string): string | null {
  const platform = platformDisplayName(stored);
  const exact = kPlatformLimits[platform];
  if (exact) return exact;
  const alias = kLimitAliases.find(([word]) => platform.includes(word));
  return alias ? kPlatformLimits[alias[1]] : null;
}

/**
 * The limit a store's card shows under its status: only while the store is not connected for that
 * reason (needs a login, needs 千牛 opened, messages not through). Once 千牛 is seen running its
 * "cannot be found" would be false, so that status shows no limit.
 */
export function storeLimitText(statusLabel: string, platform: string): string | null {
  const limit = platformLimitText(platform);
  if (limit === null) return null;
  if (statusLabel === "需要登录" || statusLabel === kOpenQianniuLabel) return limit;
  if (statusLabel === "消息未接通" && !isQianniuPlatform(platform)) return limit;
  return null;
}

/** Whether the program can already read and answer messages on `platform`. */
export function hasLocalAdapter(platform: string): boolean {
  return kAdaptedPlatforms.has(platform);
}

export function AddStoreDialog({ onClose, onSubmit }: AddStoreDialogProps) {
  const [input, setInput] = useState<AddStoreInput>(initialAddStoreInput);
  // A second press while the first is under way would create a second store.
  const [submitting, setSubmitting] = useState(false);
  const canCreate = input.name.trim() !== "" && !submitting;
  const formId = useId();

  const update = (field: "name" | "platform" | "account_label", value: string) =>
    setInput((current) => ({ ...current, [field]: value }));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canCreate) return;
    setSubmitting(true);
    // The input goes as typed; the back end trims and defaults the label.
    Promise.resolve()
      .then(() => onSubmit(input))
      .catch(() => undefined)
      .finally(() => setSubmitting(false));
  };

  return (
    <ModalDialog
      title="添加店铺并连接"
      subtitle="保存后会创建独立账号档案并打开平台官方登录。验证码通过后，后台会持续探测客户消息、回复回执和审批项目。"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="sv-button" onClick={onClose}>
            取消
          </button>
          <button type="submit" form={formId} className="sv-button sv-button--primary" disabled={!canCreate}>
            创建并连接
          </button>
        </>
      }
    >
      <form id={formId} className="sv-form" onSubmit={submit}>
        <label className="sv-field">
          <span className="sv-field__label">店铺名称</span>
          <input
            className="sv-input"
            value={input.name}
            placeholder="例如：京东旗舰店"
            onChange={(event) => update("name", event.target.value)}
            data-autofocus=""
          />
        </label>
        <label className="sv-field">
          <span className="sv-field__label">平台</span>
          <select className="sv-input" value={input.platform} onChange={(event) => update("platform", event.target.value)}>
            {addStorePlatforms.map((platform) => (
              <option key={platform} value={platform}>
                {platform}
              </option>
            ))}
          </select>
        </label>
        <label className="sv-field">
          <span className="sv-field__label">主账号显示名</span>
          <input
            className="sv-input"
            value={input.account_label}
            placeholder="留空将使用店铺名称"
            onChange={(event) => update("account_label", event.target.value)}
          />
        </label>
        {platformLimitText(input.platform) ? (
          <InlineNotice tone="info" text={platformLimitText(input.platform)} />
        ) : hasLocalAdapter(input.platform) ? (
          <InlineNotice
            tone="success"
            text="该平台已有本地适配能力。每次重复添加都会创建独立账号档案，可与同平台其他账号同时运行；只有取得平台回执才显示发送成功。"
          />
        ) : (
          <InlineNotice
            tone="info"
            text="该平台可以先创建独立账号档案，但消息适配器尚未安装，暂不会显示为已接通或自动回复。后续安装真实适配器后无需重建账号。"
          />
        )}
      </form>
    </ModalDialog>
  );
}
