// The conversation the page reader sees open right now, as the activation
// and reply scripts ask for it. The back end calls this function with the
// page reader (a function giving the reader's answer, or null) and hands
// the function it returns to those scripts' helpers. Replies compare their
// target with it, so it names conversations exactly as the reader does.
(function openConversationOf(readOpenPage) {
  'use strict';

  // The open conversation, or null when there is no reader or it finds no
  // chat panel.
  return function openConversation() {
    if (typeof readOpenPage !== 'function') return null;
    try {
      var messaging = (readOpenPage() || {}).messaging;
      if (!messaging || messaging.detected !== true) return null;
      var open = {
        conversationId: String(messaging.conversationId || ''),
        customerName: String(messaging.customerName || ''),
        customerRef: String(messaging.customerRef || ''),
        realtimeReady: messaging.realtimeReady === true
      };
      // The list still shows the bubbles of the customer before a click.
      if (messaging.switchPending === true) open.switchPending = true;
      return open;
    } catch (error) {
      return null;
    }
  };
})
