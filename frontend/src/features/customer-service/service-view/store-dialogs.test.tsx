import { describe, expect, it, vi } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import type { ModalDialogProps } from "../../../components/modal-dialog";
import {
  AddStoreDialog,
  addStorePlatforms,
  hasLocalAdapter,
  initialAddStoreInput,
  platformLimitText,
  storeLimitText,
} from "./add-store-dialog";
import { DeleteStoreDialog, LoginCheckDialog, MoreActionsDialog, loginPageProblem, type MoreActionsDialogProps } from "./store-dialogs";

// The dialog frame needs a document to portal into; its markup is enough here.
vi.mock("../../../components/modal-dialog", async (importOriginal) => {
  const original = await importOriginal<typeof import("../../../components/modal-dialog")>();
  return {
    ...original,
    ModalDialog: (props: ModalDialogProps) => <original.ModalDialogFrame {...props} titleId="title" subtitleId="subtitle" />,
  };
});

function visibleText(html: string): string {
  return html.replace(/<[^>]+>/g, "|").replace(/\|+/g, "|");
}

/** The buttons as "text" or "text(disabled)", in document order. */
function buttons(html: string): string[] {
  return Array.from(html.matchAll(/<button([^>]*)>(.*?)<\/button>/g), (match) => {
    const text = visibleText(match[2]).split("|").filter(Boolean).join(" ");
    return match[1].includes('disabled=""') ? `${text}(disabled)` : text;
  }).filter((text) => text !== "" && text !== "(disabled)");
}

describe("LoginCheckDialog", () => {
  it.each([
    ["UNVERIFIED", "当前状态：等待登录核对。"],
    ["VERIFYING", "当前状态：正在核验。"],
    ["EXPIRED", "当前状态：等待登录核对。"],
    ["VERIFIED", "这家店的登录已经核验通过。"],
  ])("for an account %s says %s", (verification_state, notice) => {
    const html = renderToStaticMarkup(
      <LoginCheckDialog account={{ display_name: "家居店主账号", verification_state }} onClose={() => {}} />,
    );
    const text = visibleText(html);
    expect(text).toContain("|家居店主账号 · 登录核对|在打开的官方页面完成登录或扫码；软件只在真实读到数据后才把这家店显示为已接通。|");
    expect(text).toContain(
      "|1|在弹出的官方窗口里完成登录、扫码或验证码。|2|登录后不要关闭窗口；后台探针会核验客户消息与回复能力。|3|只有取得平台回执，这家店才会显示「登录已核验」。|",
    );
    expect(text).toContain(`|${notice}|`);
    expect(html).toContain(verification_state === "VERIFIED" ? "inline-notice--success" : "inline-notice--info");
    expect(buttons(html)).toEqual(["知道了"]);
  });

  it("says what the card already knows about an unreachable login page instead of waiting", () => {
    const unreachable = "平台登录页无法打开：本机网络未连接；请检查本机网络后在店铺条点「登录店铺」重新打开登录窗口";
    expect(loginPageProblem({ health_message: unreachable, verification_state: "UNVERIFIED" })).toBe(unreachable);
    for (const account of [
      { health_message: unreachable, verification_state: "VERIFIED" },
      { health_message: "软件内官方登录页正在加载，后台会自动继续核对", verification_state: "UNVERIFIED" },
      undefined,
    ]) {
      expect(loginPageProblem(account)).toBeNull();
    }
    const html = renderToStaticMarkup(
      <LoginCheckDialog account={{ display_name: "家居店主账号", verification_state: "UNVERIFIED" }} knownProblem={unreachable} onClose={() => {}} />,
    );
    expect(visibleText(html)).toContain(`|当前状态：${unreachable}|`);
    expect(visibleText(html)).not.toContain("等待登录核对");
    expect(html).toContain("inline-notice--warning");
  });
});

describe("MoreActionsDialog", () => {
  const base: MoreActionsDialogProps = {
    store: { name: "京东家居店" },
    account: { id: "a1", verification_state: "VERIFIED", auto_reconnect: true },
    desktop: true,
    removing: false,
    warning: "",
    info: "",
    onHide: () => {},
    onAutoReconnect: () => {},
    onOpenSurface: () => {},
    onDelete: () => {},
    onClose: () => {},
  };
  const render = (overrides: Partial<MoreActionsDialogProps>) =>
    renderToStaticMarkup(<MoreActionsDialog {...base} {...overrides} />);

  it("lists the entries in order with their notes", () => {
    const html = render({});
    expect(visibleText(html)).toContain(
      "|京东家居店 · 更多操作|后台窗口、登录核对与平台入口都在这里；日常只需要「登录店铺」和「AI 怎么回客户」。|",
    );
    expect(buttons(html)).toEqual([
      "隐藏官方后台 后台继续运行，不影响自动接待",
      "打开平台客服工具入口 登录已核验后可用",
      "打开平台聊天记录入口 登录已核验后可用",
      "打开平台即时通讯设置 登录已核验后可用",
      "删除这家店和它的登录账号 会清理本地登录档案，不碰其它店铺",
      "关闭",
    ]);
    expect(visibleText(html)).toContain("|后台自动核对登录|关掉后不会自动重连，需要你手动登录|");
    expect(html).toMatch(/role="switch"[^>]*checked=""/);
  });

  it.each([
    ["desktop, verified", {}, [false, false, false]],
    ["browser demo", { desktop: false }, [true, true, false]],
    ["not verified", { account: { id: "a1", verification_state: "VERIFYING", auto_reconnect: false } }, [false, true, false]],
    ["no account", { account: undefined }, [true, true, true]],
    ["removal running", { removing: true }, [false, false, true]],
  ] as const)("%s: hide, platform entries and delete disabled = %o", (_name, overrides, [hide, entries, remove]) => {
    const list = buttons(render(overrides as Partial<MoreActionsDialogProps>));
    const disabled = (prefix: string) => list.filter((text) => text.startsWith(prefix)).every((text) => text.endsWith("(disabled)"));
    expect(disabled("隐藏官方后台")).toBe(hide);
    expect(disabled("打开平台")).toBe(entries);
    expect(disabled("删除这家店")).toBe(remove);
  });

  it("repeats the bar's notices, which the dialog would hide", () => {
    const text = visibleText(render({ warning: "平台窗口未响应", info: "平台聊天记录入口：已打开官方页面" }));
    expect(text).toContain("|平台窗口未响应|");
    expect(text).toContain("|平台聊天记录入口：已打开官方页面|");
  });
});

describe("DeleteStoreDialog", () => {
  it("names the account, shows a failure and locks both buttons while removing", () => {
    const idle = renderToStaticMarkup(
      <DeleteStoreDialog account={{ display_name: "生鲜店主账号" }} removing={false} error="" onConfirm={() => {}} onClose={() => {}} />,
    );
    expect(visibleText(idle)).toContain(
      "|确认删除店铺与账号|删除会移除这家店的本地登录档案、消息水位和审批窗口，不碰其他店铺。|生鲜店主账号 的本地档案会被清理；如果只是暂时不用，可以直接关掉它的自动接待。|",
    );
    expect(buttons(idle).slice(-2)).toEqual(["取消", "确定删除"]);
    expect(idle).toContain("sv-button--danger");
    const busy = renderToStaticMarkup(
      <DeleteStoreDialog account={{ display_name: "生鲜店主账号" }} removing error="账号不存在" onConfirm={() => {}} onClose={() => {}} />,
    );
    expect(buttons(busy).slice(-2)).toEqual(["取消(disabled)", "确定删除(disabled)"]);
    expect(visibleText(busy)).toContain("|账号不存在|");
  });
});

describe("AddStoreDialog", () => {
  it("starts empty on 京东咚咚 in auto mode and cannot create without a name", () => {
    expect(initialAddStoreInput()).toEqual({ name: "", platform: "京东咚咚", account_label: "", mode: "auto" });
    const html = renderToStaticMarkup(<AddStoreDialog onClose={() => {}} onSubmit={() => {}} />);
    const text = visibleText(html);
    expect(text).toContain(
      "|添加店铺并连接|保存后会创建独立账号档案并打开平台官方登录。验证码通过后，后台会持续探测客户消息、回复回执和审批项目。|",
    );
    expect(text).toContain("|店铺名称|");
    expect(html).toContain('placeholder="例如：京东旗舰店"');
    expect(html).toContain('placeholder="留空将使用店铺名称"');
    expect(Array.from(html.matchAll(/<option value="([^"]*)"[^>]*>([^<]*)<\/option>/g), (m) => m[1] === m[2] && m[1])).toEqual(
      addStorePlatforms,
    );
    // The first platform's client does not run here: the dialog says so instead of promising an adapter.
    expect(text).toContain("咚咚是 Windows 程序，这台 Linux 电脑上通常没有");
    expect(text).not.toContain("该平台已有本地适配能力。");
    expect(buttons(html).slice(-2)).toEqual(["取消", "创建并连接(disabled)"]);
  });

  it("tells which platforms have a local adapter and which cannot work on this computer", () => {
    expect(addStorePlatforms.filter(hasLocalAdapter)).toEqual(["京东咚咚", "美团", "拼多多"]);
    expect(addStorePlatforms.filter((platform) => platformLimitText(platform) !== null)).toEqual([
      "京东咚咚",
      "千牛（淘宝 / 天猫）",
      "小红书",
      "快手",
      "微信视频号",
    ]);
    // Each says what the seller can do, never a program name or a promise of a later install.
    for (const platform of addStorePlatforms) {
      const limit = platformLimitText(platform) ?? "";
      expect(limit).not.toMatch(/\.exe|适配器|后续安装/);
    }
  });

  // A store's card takes the dialog's text under the other names its platform may carry, and only
  // while that limit is why it is not connected.
  it.each([
    ["需要登录", "小红书", "小红书"],
    ["需要登录", "视频号", "微信视频号"],
    ["消息未接通", "京东", "京东咚咚"],
    ["需要打开千牛", "淘宝", "千牛（淘宝 / 天猫）"],
    ["需要登录", "天猫旗舰店", "千牛（淘宝 / 天猫）"],
    ["消息未接通", "千牛", null], // 千牛 was seen running: "找不到" would be false
    ["运行中", "京东咚咚", null],
    ["异常", "快手", null],
    ["需要登录", "美团", null],
  ] as const)("a %s store on %s shows the limit of %s", (status, platform, entry) => {
    expect(storeLimitText(status, platform)).toBe(entry === null ? null : platformLimitText(entry));
  });
});
