// The platform poll's delta answer and its merge into the snapshots the
// front end holds. The back end sends, for a revision the front end holds,
// only what changed since: the application-snapshot members whose text
// changed, what changed of the operations snapshot, every listed
// conversation that changed and each of its listed messages (each with the
// id of the item it follows in the new list, null for the first), the ids
// of changed conversations no longer listed, the ids of the messages deleted
// since (older ones than the lists carry included), the messages changed in
// place since that the lists do not carry, and the buyers' messages that
// arrived since. Dropping the changed conversations and their messages from
// the held lists and putting every sent item after the one it names gives
// the lists of the full answer, in the same order. A record list (rules,
// knowledge, replacements, products) that few items of changed comes the same
// way under "lists": its changed items, each after the one it follows, and
// the ids of changed items no longer listed. Of the operations snapshot the
// delta carries the members whose text changed under "operations" and its
// listing drafts the same way by item under "operation_lists": merged into
// the held snapshot, the whole operations snapshot of the new state.

/** One item of a list in the delta, with the id of the item before it in the new list. */
export interface PlacedItem<Item> {
  after: string | null;
  item: Item;
}

/** A list sent by item: the changed items, each after the one it follows, and the changed ids no longer listed. */
export interface PlacedList {
  items: PlacedItem<{ id: string }>[];
  removed: string[];
}

export interface PollDelta {
  delta: true;
  app: Record<string, unknown>;
  operations?: Record<string, unknown>;
  operation_lists?: Record<string, PlacedList>;
  conversations: { after: string | null; conversation: { id: string } }[];
  messages: { after: string | null; message: { id: string; conversation_id: string } }[];
  removed: string[];
  removed_messages?: string[];
  updated_messages?: unknown[];
  lists?: Record<string, PlacedList>;
  customer_messages: unknown[];
  revision?: unknown;
}

export function isPollDelta(answer: unknown): answer is PollDelta {
  return !!answer && typeof answer === "object" && (answer as { delta?: unknown }).delta === true;
}

/** The delta does not fit the held lists (an item follows one that is not there). */
export class DeltaMismatch extends Error {}

/**
 * The held list without the dropped items, with each placed item after the
 * one it names. Every placed item must find its place.
 */
export function placeItems<Item>(
  held: readonly Item[],
  dropped: (item: Item) => boolean,
  keyOf: (item: Item) => string,
  placed: readonly PlacedItem<Item>[],
): Item[] {
  const followers = new Map<string | null, Item>();
  for (const { after, item } of placed) followers.set(after, item);
  const out: Item[] = [];
  const follow = (key: string | null) => {
    let next = followers.get(key);
    while (next !== undefined) {
      followers.delete(key);
      out.push(next);
      key = keyOf(next);
      next = followers.get(key);
    }
  };
  follow(null);
  for (const item of held) {
    if (dropped(item)) continue;
    out.push(item);
    follow(keyOf(item));
  }
  if (followers.size > 0) throw new DeltaMismatch("the poll's delta does not fit the held snapshot");
  return out;
}

/** The snapshots of the delta's revision, from those of the revision the delta was asked for. */
export function mergePollDelta<App, Operations>(
  held: { app: App; operations: Operations },
  delta: PollDelta,
): { app: App; operations: Operations } {
  const heldApp = held.app as Record<string, unknown>;
  const changed = new Set<string>(delta.removed);
  for (const { conversation } of delta.conversations) changed.add(conversation.id);
  // The members keep their order; changed ones are replaced where they stand.
  const app: Record<string, unknown> = { ...heldApp, ...delta.app };
  const conversations = (heldApp.conversations ?? []) as { id: string }[];
  const messages = (heldApp.messages ?? []) as { id: string; conversation_id: string }[];
  app.conversations = placeItems(
    conversations,
    (conversation) => changed.has(conversation.id),
    (conversation) => conversation.id,
    delta.conversations.map(({ after, conversation }) => ({ after, item: conversation })),
  );
  app.messages = placeItems(
    messages,
    (message) => changed.has(message.conversation_id),
    (message) => message.id,
    delta.messages.map(({ after, message }) => ({ after, item: message })),
  );
  mergeLists(app, heldApp, delta.lists);
  return { app: app as App, operations: mergeOperationsDelta(held.operations, delta) };
}

/**
 * The operations snapshot of the delta's revision, from the one of the
 * revision the delta was asked for: the held object itself when nothing of
 * it moved.
 */
export function mergeOperationsDelta<Operations>(
  held: Operations,
  delta: Pick<PollDelta, "operations" | "operation_lists">,
): Operations {
  if (delta.operations === undefined && delta.operation_lists === undefined) return held;
  const heldOperations = (held ?? {}) as Record<string, unknown>;
  const merged: Record<string, unknown> = { ...heldOperations, ...(delta.operations ?? {}) };
  mergeLists(merged, heldOperations, delta.operation_lists);
  return merged as Operations;
}

/** Each list sent by item placed into `into` from the held one of the same name. */
function mergeLists(into: Record<string, unknown>, held: Record<string, unknown>, lists: Record<string, PlacedList> | undefined): void {
  for (const [name, list] of Object.entries(lists ?? {})) {
    const dropped = new Set<string>(list.removed);
    for (const { item } of list.items) dropped.add(item.id);
    into[name] = placeItems(
      (held[name] ?? []) as { id: string }[],
      (item) => dropped.has(item.id),
      (item) => item.id,
      list.items,
    );
  }
}
