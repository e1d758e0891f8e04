// The messages the platform poll named as deleted, changed in place or newly
// stored by a buyer, as a short numbered log beside the snapshot: a view that
// holds more of a conversation than the snapshot's newest messages (the
// message pane, with the older pages the seller scrolled up for) drops what
// went, takes the new versions of what changed and learns of the buyers'
// messages stored among what it holds (an arrival whose time is older than
// the snapshot's newest ones, which the snapshot never carries) since the
// entry it last applied. An entry
// without ids stands for a change the poll could not itemise (a full answer
// after a held one): what is held beyond the snapshot may be gone or
// changed, and is read again. Pure values; the shell's state keeps the log.
import type { ConversationMessage } from "./snapshot/app-snapshot";

export interface MessageRemovalEntry {
  number: number;
  /** The deleted messages' ids, or null when they cannot be told. */
  ids: readonly string[] | null;
  /** The messages changed in place, as they stand now (none with `ids` null). */
  updated: readonly ConversationMessage[];
  /** The buyers' messages stored since the entry before (none with `ids` null). */
  arrived: readonly ConversationMessage[];
}

export interface MessageRemovals {
  /** The number of the last entry, 0 before any. */
  through: number;
  /** The newest entries, oldest first. */
  entries: readonly MessageRemovalEntry[];
}

/** How many entries the log keeps; a view further behind starts afresh. */
export const kKeptRemovalEntries = 32;

export const kNoRemovals: MessageRemovals = { through: 0, entries: [] };

/** The log with one more entry; no ids, no changed and no arrived messages add none. */
export function withRemovals(
  log: MessageRemovals,
  ids: readonly string[] | null,
  updated: readonly ConversationMessage[] = [],
  arrived: readonly ConversationMessage[] = [],
): MessageRemovals {
  if (ids !== null && ids.length === 0 && updated.length === 0 && arrived.length === 0) return log;
  const number = log.through + 1;
  const entry = { number, ids, updated: ids === null ? [] : updated, arrived: ids === null ? [] : arrived };
  return { through: number, entries: [...log.entries, entry].slice(-kKeptRemovalEntries) };
}

/**
 * The messages changed in place after entry `after`, the latest version of
 * each by id; call it only where `removedSince` can tell.
 */
export function updatedSince(log: MessageRemovals, after: number): ReadonlyMap<string, ConversationMessage> {
  const latest = new Map<string, ConversationMessage>();
  for (const entry of log.entries) {
    if (entry.number <= after) continue;
    for (const message of entry.updated) latest.set(message.id, message);
  }
  return latest;
}

/**
 * The buyers' messages stored after entry `after`, oldest entry first; call
 * it only where `removedSince` can tell.
 */
export function arrivedSince(log: MessageRemovals, after: number): readonly ConversationMessage[] {
  return log.entries.filter((entry) => entry.number > after).flatMap((entry) => entry.arrived);
}

/**
 * The ids deleted after entry `after`, or null when that cannot be told (an
 * entry without ids, or entries the log no longer keeps).
 */
export function removedSince(log: MessageRemovals, after: number): ReadonlySet<string> | null {
  const ids = new Set<string>();
  if (after >= log.through) return ids;
  const first = log.entries[0]?.number ?? log.through + 1;
  if (after + 1 < first) return null;
  for (const entry of log.entries) {
    if (entry.number <= after) continue;
    if (entry.ids === null) return null;
    for (const id of entry.ids) ids.add(id);
  }
  return ids;
}
