// Adding a store: create it, refresh the accounts, then open the login
// window of its primary account so that the seller can sign in at once.
// Each later step reports its own failure and still leaves the page in a
// freshly loaded state; only a failed creation is passed on to the dialog,
// which then stays open with what was typed.
import { errorText } from "../../../lib/ipc";
import { storeAccount } from "../store-status";
import type { OperationsSnapshot, PlatformAccountView, StoreSummary } from "../../../lib/snapshot/app-snapshot";
import { requireDesktop, type AddStoreInput } from "../../../lib/shell-actions";
import type { CustomerServiceDeps } from "./customer-service-commands";

/** The store's primary account, else the first account bound to the store. */
export function primaryAccountOf(
  store: Pick<StoreSummary, "id" | "primary_account_id">,
  accounts: readonly PlatformAccountView[] | undefined,
): PlatformAccountView | null {
  const list = accounts ?? [];
  if (store.primary_account_id) {
    const primary = list.find((account) => account.id === store.primary_account_id);
    if (primary) return primary;
  }
  return storeAccount(store.id, list) ?? null;
}

export async function addStore(deps: CustomerServiceDeps, input: AddStoreInput): Promise<void> {
  if (!requireDesktop(deps, "添加并登录真实店铺")) return;
  const known = new Set((deps.getSnapshot()?.stores ?? []).map((store) => store.id));

  const created = await deps.applyAppCommand("add_store", { input });
  const store = (created?.stores ?? []).find((candidate) => !known.has(candidate.id)) ?? null;
  deps.setView("inbox");

  let operations: OperationsSnapshot;
  try {
    operations = (await deps.callOperationsCommand("bootstrap_operations")) as OperationsSnapshot;
    deps.setOperations(operations);
  } catch (error) {
    deps.showToast(`店铺已创建，但账号状态刷新失败：${errorText(error)}`, "error");
    await deps.fullLoad();
    return;
  }

  if (!store) {
    deps.showToast("店铺已创建，但无法定位新店铺；请到 AI 客服页的店铺条里手动打开登录", "error");
    return;
  }
  const account = primaryAccountOf(store, operations?.accounts);
  if (!account) {
    deps.showToast("店铺已创建，但未找到对应主账号；请到 AI 客服页的店铺条里检查绑定", "error");
    return;
  }

  try {
    await deps.applyOperationsCommand(
      "open_platform_login",
      { accountId: account.id },
      "店铺已创建，已打开主账号官方登录窗口",
    );
    deps.setAutoOpenAccountId(account.id);
  } catch {
    // The applier has shown the failure; the store exists, so the dialog's work is done.
  }
  await deps.fullLoad();
}
