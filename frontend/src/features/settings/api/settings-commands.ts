// The settings view's own actions: saving the settings and the acceptance
// check's product. Both answer the application snapshot.
import type { ShellActions, ShellCommands } from "../../../lib/shell-actions";

export type SettingsActions = Pick<ShellActions, "onSave" | "onCreateAcceptanceProduct">;

export function createSettingsActions(shell: ShellCommands): SettingsActions {
  return {
    onSave: (input) => shell.applyAppCommand("save_settings", { input }, "设置已保存"),
    onCreateAcceptanceProduct: (input) => shell.applyAppCommand("upsert_product", { input }, "验收商品已保存"),
  };
}
