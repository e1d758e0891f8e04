// The messages the platform poll named as deleted, as a short numbered log
// beside the snapshot: a view that holds more of a conversation than the
// snapshot's newest messages (the message pane, with the older pages the
// seller scrolled up for) drops what went since the entry it last applied.
// An entry without ids stands for a change the poll could not itemise (a
// full answer after a held one): what is held beyond the snapshot may be
// gone. Pure values; the shell's state keeps the log.

export interface MessageRemovalEntry {
  number: number;
  /** The deleted messages' ids, or null when they cannot be told. */
  ids: readonly string[] | null;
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

/** The log with one more entry; an empty list of ids adds none. */
export function withRemovals(log: MessageRemovals, ids: readonly string[] | null): MessageRemovals {
  if (ids !== null && ids.length === 0) return log;
  const number = log.through + 1;
  return { through: number, entries: [...log.entries, { number, ids }].slice(-kKeptRemovalEntries) };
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
