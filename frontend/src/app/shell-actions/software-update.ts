// The update check and the installation of a verified update. The check runs
// quietly at start and every half hour, and loudly when the user asks; the
// installation always asks the user first. Both run on the page's single
// script thread and keep their state in the shell (through the dependencies).
import { errorText, type CommandArgs } from "../../lib/ipc";
import type { ToastTone } from "../../lib/toasts";
import type { SoftwareUpdateStatus, UpdateInstallResult } from "../../lib/shell-actions";
import { kPackageVersion } from "../shell-chrome";

export interface SoftwareUpdateDeps {
  desktop: boolean;
  callCommand(command: string, args?: CommandArgs): Promise<unknown>;
  showToast(text: string, tone?: ToastTone): void;
  confirm(text: string): boolean;
  getSoftwareUpdate(): SoftwareUpdateStatus | null;
  setSoftwareUpdate(status: SoftwareUpdateStatus): void;
  setUpdateBusy(busy: boolean): void;
  now?(): Date;
}

function emptyStatus(state: string, checkedAt: string | null, error: string | null): SoftwareUpdateStatus {
  return {
    currentVersion: kPackageVersion,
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
  checkUpdate(quiet: boolean): Promise<void>;
  installUpdate(): Promise<void>;
}

export function createSoftwareUpdateActions(deps: SoftwareUpdateDeps): SoftwareUpdateActions {
  const now = () => (deps.now ? deps.now() : new Date());
  let installing = false;

  async function checkUpdate(quiet: boolean): Promise<void> {
    if (!deps.desktop) return;
    try {
      const status = (await deps.callCommand("check_for_update")) as SoftwareUpdateStatus;
      deps.setSoftwareUpdate(status);
      const version = installableVersion(status);
      if (!quiet && version) deps.showToast(`发现新版本 v${version}，可在系统设置中安装`, "info");
    } catch (error) {
      // A failure after a good check keeps what the user last saw; only a
      // page that never had a status records the failure.
      if (deps.getSoftwareUpdate() === null) deps.setSoftwareUpdate(failedUpdateStatus(errorText(error), now()));
    }
  }

  async function installUpdate(): Promise<void> {
    const status = deps.getSoftwareUpdate();
    const version = installableVersion(status);
    if (!status || !version || installing) return;
    if (!deps.confirm(installConfirmationText(status))) return;

    installing = true;
    deps.setUpdateBusy(true);
    try {
      const result = (await deps.callCommand("download_and_install_update", { version })) as UpdateInstallResult | null;
      deps.showToast(String(result?.message ?? ""), "info");
    } catch (error) {
      const text = errorText(error);
      const latest = deps.getSoftwareUpdate() ?? status;
      deps.setSoftwareUpdate({ ...latest, state: "FAILED", error: text });
      deps.showToast(text, "error");
    } finally {
      installing = false;
      deps.setUpdateBusy(false);
    }
  }

  return { checkUpdate, installUpdate };
}
