// Whether the Pinduoduo chat has switched to the customer the activation
// clicked: the page reader no longer sees the conversation open before the
// click ("previous", null when the click reopened the open one) and the
// bubbles shown before the click are gone from the list. Once it has, the clicked row's
// unread mark and the marks of the bubbles before are dropped. Called
// with the shared page helpers (conversation_activation_page.js).
(function pinduoduoChatSwitched(page, args) {
  'use strict';

  var open = page.openConversation();
  var moved = args.previous === null || (!!open && open.conversationId !== String(args.previous));
  var switched = !!open && moved && !open.switchPending;
  if (switched) {
    // The activation that sees the switch counts the clicked row's unread
    // mark, and the bubbles before the click are gone.
    var root = document.querySelector('.merchantApp');
    var active = root && root.querySelector('.chat-item > .chat-item-box.active');
    if (active) delete active.__lumoraClickedUnread;
    if (root) page.dom.clearShownFor(page.all(root.querySelector('.msg-list') || root, 'li.onemsg .msg-content-box'));
  }
  return { switched: switched, openConversation: open };
})
