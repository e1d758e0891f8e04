// Whether the chat has switched to the customer an activation clicked (on
// Pinduoduo, or the pharmacy IM): the page reader no longer sees the
// conversation open before the click ("previous", null when the click
// reopened the open one) and the bubbles shown before the click are gone
// from the list. Once it has, the clicked row's unread mark and the marks
// of the bubbles before are dropped. Called with the shared page helpers
// (conversation_activation_page.js).
(function chatSwitched(page, args) {
  'use strict';

  var open = page.openConversation();
  var moved = args.previous === null || (!!open && open.conversationId !== String(args.previous));
  var switched = !!open && moved && !open.switchPending;
  if (switched) {
    // The activation that sees the switch counts the clicked row's unread
    // mark, and the bubbles before the click are gone.
    page.selectedRows(document).forEach(function (row) { delete row.__lumoraClickedUnread; });
    page.dom.clearShownFor(page.dom.switchBubbles(document));
  }
  return { switched: switched, openConversation: open };
})
