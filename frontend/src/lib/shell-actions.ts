// The action props that the shell hands its views, the inputs and results
// they carry, and the shell's command runner from which each feature builds
// its own actions (features/X/api). The views only call the actions, so they
// take these types from here and never from the shell.
import type { Call, CommandArgs } from "./ipc";
import type { ToastTone } from "./toasts";
import type { AppSnapshot, ConversationMessage, OperationsSnapshot, ReplyMode } from "./snapshot/app-snapshot";
import type { ApprovalPolicy, ApprovalPolicyInput, ApprovalReviewInput } from "./snapshot/approvals";
import type { AiConnectionTestResult, AiModelCenterView } from "./snapshot/ai-service";

/** A question for the page's own confirmation dialog. */
export interface ConfirmQuestion {
  text: string;
  /** The agreeing button's text; "确定" when absent. */
  confirmLabel?: string;
  /** The agreeing button is marked as destructive. */
  danger?: boolean;
}

/**
 * What the shell lends every feature's actions: the command calls, the busy
 * indicator and toasts, the appliers that replace one of the two snapshots
 * with a command's result, and the page's confirmation dialog. Built once by
 * the shell; everything runs on the page's single script thread.
 */
export interface ShellCommands {
  /** The desktop program (true) or the browser demo; fixed at start. */
  desktop: boolean;
  callCommand: Call;
  callOperationsCommand: Call;
  runBusy<T>(command: string, operation: () => Promise<T>): Promise<T>;
  showToast(text: string, tone?: ToastTone): void;
  /**
   * Runs a user action under the busy indicator and replaces the application
   * snapshot with its result; a failure is toasted and passed on.
   */
  applyAppCommand(command: string, args?: CommandArgs, successText?: string): Promise<AppSnapshot>;
  /** The same for the operations snapshot. */
  applyOperationsCommand(command: string, args?: CommandArgs, successText?: string): Promise<OperationsSnapshot>;
  /** Asks in the page's own dialog; true when the seller agreed. */
  confirm(question: ConfirmQuestion): Promise<boolean>;
}

/** The refusal shown when a real-store action is tried outside the desktop program. */
export function desktopGuardText(action: string): string {
  return `浏览器演示页不能${action}。请打开桌面程序“Lumora”操作真实店铺。`;
}

/** True in the desktop program; in the browser demo it shows the refusal and gives false. */
export function requireDesktop(shell: Pick<ShellCommands, "desktop" | "showToast">, action: string): boolean {
  if (shell.desktop) return true;
  shell.showToast(desktopGuardText(action), "error");
  return false;
}

/** A command input owned by another view: a record of back-end fields. */
export type CommandInput = Record<string, unknown>;

/** What the add-store dialog collects. */
export interface AddStoreInput {
  name: string;
  platform: string;
  account_label: string;
  mode: string;
}

/** A test message typed in the customer-service test dialog. */
export interface SimulateIncomingInput {
  store_id: string;
  customer_name: string;
  text: string;
  conversation_id?: string | null;
  product_title?: string | null;
  [field: string]: unknown;
}

/** A knowledge entry as it is saved (new when `id` is absent). */
export interface UpsertKnowledgeInput {
  id?: string | null;
  store_id: string;
  store_ids: string[];
  applies_to_all_stores: boolean;
  knowledge_type: string;
  title: string;
  answer: string;
  [field: string]: unknown;
}

/** A key save for a model or a relay provider. */
export interface AiKeyInput {
  apiKey?: string;
  clear?: boolean;
  [field: string]: unknown;
}

/**
 * The provider form: the profile's fields and, optionally, a key to save with
 * it. A new profile gets its own id before the save; the key goes to that id.
 */
export interface SaveModelProviderInput {
  id?: string;
  displayName: string;
  baseUrl: string;
  apiKey?: string;
  [field: string]: unknown;
}

/** The answer of `open_platform_customer_service`; the shell reads `message` only. */
export interface PlatformSurfaceResult {
  message: string;
  [field: string]: unknown;
}

/**
 * The answer of `load_older_messages`: up to a page of the conversation's
 * messages older than the one asked before, oldest first, and whether still
 * older ones exist.
 */
export interface OlderMessagesPage {
  messages: ConversationMessage[];
  has_more: boolean;
}

/** The result of `check_for_update`. */
export interface SoftwareUpdateStatus {
  currentVersion: string;
  state: "UNCONFIGURED" | "UP_TO_DATE" | "UPDATE_AVAILABLE" | "FAILED" | (string & {});
  latestVersion: string | null;
  releaseNotes: string;
  publishedAt: string | null;
  installerUrl: string | null;
  sha256: string | null;
  signatureVerified: boolean;
  mandatory: boolean;
  downloadSizeBytes: number | null;
  checkedAt: string | null;
  error: string | null;
}

/** The result of `download_and_install_update`; only `message` is read. */
export interface UpdateInstallResult {
  state: string;
  version: string;
  installerPath: string;
  message: string;
}

/** The action props of the views. Each fails (rejects) when its command failed. */
export interface ShellActions {
  // Customer service (overview and AI customer-service view).
  onToggleStore(storeId: string): void;
  onAddStore(input: AddStoreInput): Promise<void>;
  /** Rejects without sending when the page cannot reach real stores, so the composer keeps its text. */
  onSend(conversationId: string, text: string): Promise<void>;
  onSetStoreReplyMode(storeId: string, mode: ReplyMode): Promise<AppSnapshot>;
  onMarkConversationReviewed(conversationId: string): Promise<AppSnapshot>;
  onMarkConversationRead(conversationId: string): Promise<AppSnapshot>;
  /** The page of messages before `beforeMessageId`; shows nothing itself, a failure rejects for the pane to show. */
  /** With `throughCreatedAt`, every message before the one named back to that time. */
  onLoadOlderMessages(conversationId: string, beforeMessageId: string, throughCreatedAt?: string): Promise<OlderMessagesPage>;
  /** Gives back the id of the conversation it selected, or null. */
  onSimulate(input: SimulateIncomingInput): Promise<string | null>;
  onTrain(input: UpsertKnowledgeInput): Promise<AppSnapshot>;

  // Accounts.
  onAutoReconnectAccount(accountId: string, enabled: boolean): Promise<OperationsSnapshot>;
  onRemoveAccount(accountId: string): Promise<void>;
  /** True when the login window was opened, false when the call failed (already toasted). */
  onOpenAccountLogin(accountId: string): Promise<boolean>;
  onHideAccountLogin(accountId: string): Promise<OperationsSnapshot>;
  onOpenAccountCustomerService(accountId: string, surface: string): Promise<PlatformSurfaceResult>;

  // Knowledge, products and settings.
  onUpsertKnowledge(input: UpsertKnowledgeInput): Promise<AppSnapshot>;
  /** Resolves with nothing also when the user declined the confirmation. */
  onDeleteKnowledge(knowledgeId: string): Promise<void>;
  onAnalyzeProductKnowledge(input: CommandInput): Promise<unknown>;
  onSaveProductKnowledge(input: CommandInput): Promise<unknown>;
  onDeleteProductKnowledge(knowledgeId: string): Promise<void>;
  onSave(input: CommandInput): Promise<AppSnapshot>;
  onCreateProduct(input: CommandInput): Promise<AppSnapshot>;
  onCreateAcceptanceProduct(input: CommandInput): Promise<AppSnapshot>;

  // Approvals.
  onReview(input: ApprovalReviewInput): Promise<OperationsSnapshot>;
  /** Runs an approved local task (its local effect, no platform). */
  onExecuteTask(taskId: string): Promise<OperationsSnapshot>;
  /** A policy from the editor, or a stored one with `enabled` changed. */
  onUpsertPolicy(input: ApprovalPolicyInput | ApprovalPolicy): Promise<OperationsSnapshot>;
  onDeletePolicy(policyId: string): Promise<OperationsSnapshot>;
  onOpenChannel(accountId: string): Promise<OperationsSnapshot>;
  onConfigureChannel(accountId: string, monitorEnabled: boolean, autoApproveEnabled: boolean): Promise<OperationsSnapshot>;
  onHideChannel(accountId: string): Promise<OperationsSnapshot>;
  /** Opens an http(s) address shown in outside text in the system browser; a failure is toasted. */
  onOpenLink(address: string): Promise<void>;

  // AI model centre.
  onModelCenterRefresh(): Promise<void>;
  onSaveModelProvider(input: SaveModelProviderInput): Promise<unknown>;
  onSaveModelProfile(input: CommandInput): Promise<AiModelCenterView>;
  onDeleteModel(modelProfileId: string): Promise<unknown>;
  onAutoConfigure(apiKey: string): Promise<AiModelCenterView>;
  onDeleteProvider(providerProfileId: string): Promise<unknown>;
  onSaveModelKey(input: AiKeyInput): Promise<void>;
  onSaveProviderKey(input: AiKeyInput): Promise<void>;
  onTestModel(modelProfileId: string): Promise<AiConnectionTestResult>;
  onTestProvider(providerProfileId: string, modelId: string): Promise<AiConnectionTestResult>;

  // Software update.
  onCheckUpdate(): Promise<void>;
  onInstallUpdate(): Promise<void>;
}
