// The factory that builds the views' action props (their types are in
// lib/shell-actions) from the shell's command calls and state setters. Each
// action sends one command (or a short sequence), applies its result to the
// right snapshot and tells the user the outcome. Everything runs on the page's
// single script thread; the factory keeps no state of its own beyond what the
// getters and setters of its dependencies reach.
import type { ShellActions, SoftwareUpdateStatus } from "../lib/shell-actions";
import type { AppSnapshot, OperationsSnapshot } from "../lib/snapshot/app-snapshot";
import type { CommandApplierDeps } from "./start-sequence";
import type { ViewId } from "../lib/view-id";

/**
 * What the actions need from the shell: the appliers' parts plus the rest.
 * Getters read the shell's latest state.
 */
export interface ShellActionDeps extends CommandApplierDeps {
  desktop: boolean;
  /** The shell's full load (`loadAll` applied to its state). */
  fullLoad(): Promise<void>;
  /** The page's confirmation dialog. */
  confirm(text: string): boolean;

  getSnapshot(): AppSnapshot | null;
  getOperations(): OperationsSnapshot | null;
  getSoftwareUpdate(): SoftwareUpdateStatus | null;
  /** The last model-centre record. */
  getModelCenter(): unknown;

  setSelectedId(id: string | null): void;
  setView(view: ViewId): void;
  setAutoOpenAccountId(accountId: string | null): void;
  setModelCenter(center: unknown): void;
  setProductKnowledge(list: unknown[]): void;
  setSoftwareUpdate(status: SoftwareUpdateStatus): void;
  setUpdateBusy(busy: boolean): void;

  /** The clock for the update failure record; the page's clock when absent. */
  now?(): Date;
}

/** The actions plus the shell's own entry points that share their steps. */
export interface ShellActionSet extends ShellActions {
  /** The update check; quiet at start and in the interval. Does nothing in browser demo mode. */
  checkUpdate(quiet: boolean): Promise<void>;
  /** The product-knowledge refresh (failures ignored). */
  refreshProductKnowledge(): Promise<void>;
}

export { createShellActions } from "./shell-actions/create-shell-actions";
export { createPageSensitiveWordAlert, SensitiveWordAlert } from "./shell-actions/sensitive-word-alert";
export { browserDemoUpdateStatus, installableVersion } from "./shell-actions/software-update";
