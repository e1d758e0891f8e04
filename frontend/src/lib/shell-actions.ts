// The action props that the shell hands its views, and the inputs and
// results they carry. The shell builds the actions (app/shell-actions); the
// views only call them, so they take these types from here and never from
// the shell.
import type { AppSnapshot, ConversationMessage, OperationsSnapshot, ReplyMode } from "./snapshot/app-snapshot";
import type { ApprovalPolicy, ApprovalPolicyInput, ApprovalReviewInput } from "./snapshot/approvals";
import type { AiConnectionTestResult, AiModelCenterView } from "./snapshot/ai-service";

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
  onLoadOlderMessages(conversationId: string, beforeMessageId: string): Promise<OlderMessagesPage>;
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
