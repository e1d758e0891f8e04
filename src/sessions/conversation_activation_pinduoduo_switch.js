// Whether the Pinduoduo chat has switched to the customer the activation
// clicked: the page reader no longer sees the conversation open before the
// click ("previous", null when the click reopened the open one) and the
// bubbles shown before the click are gone from the list. Read-only. Called
// with the shared page helpers (conversation_activation_page.js).
(function pinduoduoChatSwitched(page, args) {
  'use strict';

  var open = page.openConversation();
  var moved = args.previous === null || (!!open && open.conversationId !== String(args.previous));
  return { switched: !!open && moved && !open.switchPending, openConversation: open };
})
