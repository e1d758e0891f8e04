// Conversations whose read mark is on its way to the back end. While one is
// in flight for a conversation, no second is sent for it: the poll that
// follows may still show the old unread count, and each repeat would be a
// command for nothing. Single-threaded: used from the page's script thread.
export class ReadMarksInFlight {
  private readonly ids = new Set<string>();

  /** Records a mark for `conversationId`; false when one is already in flight. */
  begin(conversationId: string): boolean {
    if (this.ids.has(conversationId)) return false;
    this.ids.add(conversationId);
    return true;
  }

  /** Forgets the mark once its call has settled, however it ended. */
  settle(conversationId: string): void {
    this.ids.delete(conversationId);
  }

  /**
   * Sends a read mark through `markRead` when the conversation has unread
   * messages and none is in flight. A failure is not shown: the next change
   * of the unread count tries again.
   */
  markIfUnread(
    conversation: { id: string; unread: number } | undefined,
    markRead: (conversationId: string) => Promise<unknown> | unknown,
  ): void {
    if (!conversation || conversation.unread <= 0) return;
    const id = conversation.id;
    if (!this.begin(id)) return;
    new Promise((resolve) => resolve(markRead(id)))
      .catch(() => undefined)
      .finally(() => this.settle(id));
  }
}
