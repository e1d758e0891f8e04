// The update check and the installation of a verified update. The check runs
// quietly at start and every half hour, and loudly when the user asks; the
// installation always asks the user first, in the page's own dialog. Both
// run on the page's single script thread; the status is kept by the caller
// (hooks/use-software-update), which these change through its setters.
import { errorText } from "../../../lib/ipc";
import type { ShellCommands, SoftwareUpdateStatus, UpdateInstallResult } from "../../../lib/shell-actions";
import { kAppVersion } from "../settings-rules";

export interface SoftwareUpdateDeps extends Pick<ShellCommands, "desktop" | "callCommand" | "showToast" | "confirm"> {
  /** Replaces the status with what `next` makes of the current one. */
  updateStatus(next: (current: SoftwareUpdateStatus | null) => SoftwareUpdateStatus): void;
  setUpdateBusy(busy: boolean): void;
  /** The clock for the update failure record; the page's clock when absent. */
  now?(): Date;
}

function emptyStatus(state: string, checkedAt: string | null, error: string | null): SoftwareUpdateStatus {
  return {
    currentVersion: kAppVersion,
    state,
    latestVersion: null,
    releaseNotes: "",
    publishedAt: null,
    installerUrl: null,
    sha256: null,
    signatureVerified: false,
    mandatory: false,
    downloadSizeBytes: null,
    checkedAt,
    error,
  };
}

/** The status recorded when the very first check fails. */
export function failedUpdateStatus(error: string, now: Date): SoftwareUpdateStatus {
  return emptyStatus("FAILED", now.toISOString(), error);
}

/** The fixed status of the browser demo, which never checks. */
export function browserDemoUpdateStatus(): SoftwareUpdateStatus {
  return emptyStatus("UNCONFIGURED", null, null);
}

/**
 * The version that can be installed now, or null. Only an update whose
 * release signature the back end verified is offered: the top-bar button
 * promises a verified update, and the back end refuses the others anyway.
 */
export function installableVersion(status: SoftwareUpdateStatus | null | undefined): string | null {
  if (!status || status.state !== "UPDATE_AVAILABLE" || status.signatureVerified !== true) return null;
  return status.latestVersion ? status.latestVersion : null;
}

/** The question asked before an installation. */
export function installConfirmationText(status: Pick<SoftwareUpdateStatus, "latestVersion" | "mandatory">): string {
  return status.mandatory
    ? `发现必须更新 v${status.latestVersion}，现在下载并安装吗？`
    : `发现 v${status.latestVersion}，现在下载并安装吗？安装前会校验发布签名和文件完整性。`;
}

export interface SoftwareUpdateActions {
  /** The update check; quiet at start and in the interval. Does nothing in browser demo mode. */
  checkUpdate(quiet: boolean): Promise<void>;
  /** Installs the update of `status` (the one the seller sees) after asking. */
  installUpdate(status: SoftwareUpdateStatus | null): Promise<void>;
}

export function createSoftwareUpdateActions(deps: SoftwareUpdateDeps): SoftwareUpdateActions {
  const now = () => (deps.now ? deps.now() : new Date());
  let installing = false;

  async function checkUpdate(quiet: boolean): Promise<void> {
    if (!deps.desktop) return;
    try {
      const status = (await deps.callCommand("check_for_update")) as SoftwareUpdateStatus;
      deps.updateStatus(() => status);
      const version = installableVersion(status);
      if (!quiet && version) deps.showToast(`发现新版本 v${version}，可在系统设置中安装`, "info");
    } catch (error) {
      // A failure after a good check keeps what the user last saw; only a
      // page that never had a status records the failure.
      const failed = failedUpdateStatus(errorText(error), now());
      deps.updateStatus((current) => current ?? failed);
    }
  }

  async function installUpdate(status: SoftwareUpdateStatus | null): Promise<void> {
    const version = installableVersion(status);
    if (!status || !version || installing) return;
    // Taken before the question: a second press while it is open does nothing.
    installing = true;
    let agreed = false;
    try {
      agreed = await deps.confirm({ text: installConfirmationText(status), confirmLabel: "下载并安装" });
    } finally {
      if (!agreed) installing = false;
    }
    if (!agreed) return;

    deps.setUpdateBusy(true);
    try {
      const result = (await deps.callCommand("download_and_install_update", { version })) as UpdateInstallResult | null;
      deps.showToast(String(result?.message ?? ""), "info");
    } catch (error) {
      const text = errorText(error);
      deps.updateStatus((latest) => ({ ...(latest ?? status), state: "FAILED", error: text }));
      deps.showToast(text, "error");
    } finally {
      installing = false;
      deps.setUpdateBusy(false);
    }
  }

  return { checkUpdate, installUpdate };
}
