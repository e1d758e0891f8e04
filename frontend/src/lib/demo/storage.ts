// The browser demo keeps its data as whole JSON documents in the page's local
// storage. Every command reads what it needs afresh and writes back whole
// documents; nothing is cached between commands.

/** A demo record as stored: plain JSON, read loosely. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type DemoRecord = Record<string, any>;

export const kAppStateKey = "ovren-kestrelon-demo-v4";
export const kOperationsStateKey = "ovren-kestrelon-operations-v3";
export const kProductKnowledgeKey = "ovren-kestrelon-product-knowledge-v1";

export type StoredDocument = { kind: "missing" } | { kind: "unreadable" } | { kind: "read"; value: unknown };

function storage(): Storage {
  return globalThis.localStorage;
}

/** Reads one document: missing, not valid JSON, or its parsed value. */
export function readDocument(key: string): StoredDocument {
  const text = storage().getItem(key);
  if (text === null) return { kind: "missing" };
  try {
    return { kind: "read", value: JSON.parse(text) };
  } catch {
    return { kind: "unreadable" };
  }
}

export function writeDocument(key: string, value: unknown): void {
  storage().setItem(key, JSON.stringify(value));
}

/** A deep copy, so that later changes never reach a result already handed out. */
export function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function isRecord(value: unknown): value is DemoRecord {
  return !!value && typeof value === "object" && !Array.isArray(value);
}

/** A random version-4 UUID, lower-case and hyphenated. */
export function freshUuid(): string {
  const cryptoApi = globalThis.crypto;
  if (cryptoApi && typeof cryptoApi.randomUUID === "function") return cryptoApi.randomUUID();
  const bytes = new Uint8Array(16);
  if (cryptoApi && typeof cryptoApi.getRandomValues === "function") cryptoApi.getRandomValues(bytes);
  else for (let i = 0; i < 16; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function nowIso(): string {
  return new Date().toISOString();
}

/** A value as text (missing and non-text values read as empty), trimmed. */
export function trimmedText(value: unknown): string {
  return typeof value === "string" ? value.trim() : value === undefined || value === null ? "" : String(value).trim();
}

export function isBlank(value: unknown): boolean {
  return trimmedText(value) === "";
}

/** True when the ISO time lies on today's local calendar date. */
export function isToday(iso: unknown, now: Date = new Date()): boolean {
  if (typeof iso !== "string") return false;
  const time = new Date(iso);
  if (Number.isNaN(time.getTime())) return false;
  return time.getFullYear() === now.getFullYear() && time.getMonth() === now.getMonth() && time.getDate() === now.getDate();
}

/** A command argument read in camelCase, else in snake_case. */
export function argument(args: DemoRecord, camel: string, snake: string): unknown {
  return args[camel] !== undefined ? args[camel] : args[snake];
}

/** The error a refused demo command rejects with. */
export function refusal(text: string): Error {
  return new Error(text);
}
