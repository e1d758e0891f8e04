// The model-centre records as the back end sends them (camelCase JSON): the
// providers and models with today's usage, the connection test result, the
// billing summary and the shared image service status; and the id form of a
// new provider profile.

export type AiProviderKind = "direct" | "relay";
export type AiProviderProtocol = "openai_compatible" | "deepseek" | "ollama";
export type AiModelCapability = "text" | "vision" | "image_generation" | "structured_output" | "embedding" | "tool_call";
export type AiModelCallScope = "customer_reply" | "knowledge_base" | "product_recognition" | "image_generation";
export type AiModelHealthState = "healthy" | "degraded" | "unavailable" | "not_configured" | "key_invalid" | "quota_exceeded";

export interface AiProviderEntry {
  id: string;
  displayName: string;
  protocol: AiProviderProtocol | (string & {});
  baseUrl: string;
  providerKind: AiProviderKind | (string & {});
  description: string;
  recommendedConfigUrl: string | null;
  keyConfigured: boolean;
  callsToday: number;
  lastCallAt: string | null;
  /** The view tells "success" and "failed" apart. */
  lastCallStatus: string | null;
  lastErrorKind: string | null;
}

export interface AiModelEntry {
  id: string;
  providerId: string;
  providerName: string;
  modelId: string;
  displayName: string;
  capabilities: (AiModelCapability | (string & {}))[];
  callScopes: (AiModelCallScope | (string & {}))[];
  healthState: AiModelHealthState | (string & {});
  keyConfigured: boolean;
  callsToday: number;
  tokensToday: number;
  lastCallAt: string | null;
  /** The newest call record's status ("success", "failed"); missing in records the browser demo keeps. */
  lastCallStatus?: string | null;
  /** The failure kind of that newest call when it failed; missing in records the browser demo keeps. */
  lastCallErrorKind?: string | null;
  /** When the model's own connection test last ran; the health state is that test's. */
  lastTestAt?: string | null;
  lastErrorKind: string | null;
  lastErrorMessage: string | null;
}

export interface AiModelCenterView {
  providers: AiProviderEntry[];
  models: AiModelEntry[];
  /** Carried, not shown. */
  recentCalls: unknown[];
}

export interface AiConnectionTestResult {
  ok: boolean;
  errorKind: string | null;
  message: string;
  elapsedMs: number;
}

export interface AiBillingSummary {
  balance: number | null;
  currency: string;
  message: string | null;
  [field: string]: unknown;
}

export interface SharedImageServiceStatus {
  provided: boolean;
  imageModel: string | null;
  visionModel: string | null;
  [field: string]: unknown;
}

export interface SaveAiModelKeyInput {
  modelProfileId: string;
  apiKey?: string;
  clear: boolean;
  [field: string]: unknown;
}

export interface SaveAiProviderKeyInput {
  providerProfileId: string;
  apiKey?: string;
  clear: boolean;
  [field: string]: unknown;
}

/** The model form as `save_ai_model_profile` takes it. */
export interface SaveAiModelProfileInput {
  displayName: string;
  providerId: string;
  modelId: string;
  description: string;
  modelType: string;
  capabilities: string[];
  callScopes: string[];
  enabled: boolean;
  [field: string]: unknown;
}

/** The provider form: the profile's fields and, optionally, a key to save with it. */
export interface SaveAiProviderInput {
  /** Given by the front end for a new provider, so that its key goes to it. */
  id?: string;
  displayName: string;
  protocol: string;
  baseUrl: string;
  description: string;
  providerKind: string;
  recommendedConfigUrl?: string;
  enabled: boolean;
  apiKey?: string;
  autoScopes: string[];
  defaultModelId: string;
  [field: string]: unknown;
}

/**
 * A new provider profile's id, in the form the back end gives its own
 * ("custom-" and a random version-4 UUID). The front end names the profile
 * itself so that a key saved with it goes to exactly this profile.
 */
export function newProviderProfileId(random: (bytes: Uint8Array) => Uint8Array = (bytes) => crypto.getRandomValues(bytes)): string {
  const bytes = random(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `custom-${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
