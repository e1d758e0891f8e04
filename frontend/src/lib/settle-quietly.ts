// Lets an action's promise end without anyone awaiting it: the shell has
// toasted a failed action already, so the caller only must not leak the
// rejection.

/** Swallows the rejection of `result` (or does nothing for no promise). */
export function settleQuietly(result: Promise<unknown> | void): void {
  void Promise.resolve(result).catch(() => undefined);
}
