// Brings a customer conversation of the Pinduoduo merchant chat into view:
// a waiting customer's row first, else the active row again when its reply
// box is gone or its chat still shows the bubbles of the customer before,
// else the first row. Leaves an open conversation alone while
// no other customer waits. One click per run. Called with the shared page
// helpers (conversation_activation_page.js).
(function activatePinduoduoConversation(page) {
  'use strict';

  var CLICKED_UNREAD = '__lumoraClickedUnread';

  function visible(node) {
    return page.visible(node, true);
  }

  if (!page.hostIs(page.hosts.pinduoduo) || !page.pathStarts('/chat-merchant')) {
    return page.finish({ changed: false, reason: 'NOT_PINDUODUO_CHAT' });
  }
  var root = document.querySelector('.merchantApp');
  if (!root) return page.finish({ changed: false, reason: 'WORKBENCH_ROOT_NOT_FOUND' });
  var rows = page.all(root, '.chat-item > .chat-item-box').filter(visible);
  if (!rows.length) return page.finish({ changed: false, reason: 'CUSTOMER_ROW_NOT_FOUND' });

  var active = rows.filter(function (row) { return page.hasWord(page.classOf(row), 'active'); })[0] || null;
  var unread = rows.filter(function (row) {
    return row !== active && page.looksUnread(row, 'pinduoduo');
  })[0] || null;
  var composer = page.all(root, '#replyTextarea').filter(visible)[0] ||
    page.all(root, 'textarea').filter(visible)[0] ||
    page.all(root, '[contenteditable]').filter(function (node) {
      return node.isContentEditable === true && visible(node);
    })[0] || null;

  // The list still showing the bubbles of the customer before a click: the
  // active row is clicked again, however long ago the first click was, as
  // those bubbles are never read as the active customer's.
  var open = !unread && active && composer ? page.openConversation() : null;
  if (!unread && active && composer && !(open && open.switchPending)) {
    // A row clicked while it looked unread lost its mark to the click; the
    // mark counts for the reading that first shows that customer's chat
    // (or for the activation that saw the switch, which drops it).
    var likelyUnread = page.looksUnread(active, 'pinduoduo');
    if (active[CLICKED_UNREAD] === true && open) {
      delete active[CLICKED_UNREAD];
      likelyUnread = true;
    }
    return page.finish({ changed: false, action: 'CONVERSATION_ALREADY_ACTIVE',
      likelyUnread: likelyUnread, customerExcerpt: page.clip(page.textOf(active), 160) });
  }

  var target = unread || active || rows[0];
  var action = unread ? 'UNREAD_CUSTOMER_CLICKED' : active ? 'ACTIVE_CUSTOMER_REOPENED' : 'LATEST_CUSTOMER_CLICKED';
  // A row clicked again keeps the unread mark its first click left.
  var answer = { changed: true, action: action,
    likelyUnread: page.looksUnread(target, 'pinduoduo') || target[CLICKED_UNREAD] === true,
    customerExcerpt: page.clip(page.textOf(target), 160), className: page.clip(page.classOf(target), 240) };
  // The bubbles shown now are the open conversation's (none known without
  // an active row): until the page has drawn the clicked customer's chat,
  // they are read as no one's. The back end waits for that chat
  // ("previousConversation" no longer the one open, its bubbles drawn).
  answer.previousConversation = null;
  if (target !== active) {
    if (answer.likelyUnread) target[CLICKED_UNREAD] = true;
    var before = active ? page.openConversation() : null;
    answer.previousConversation = before ? before.conversationId : '';
    page.dom.markShownBeforeClick(root.querySelector('.msg-list') || root, before, target);
  }
  page.click(target, true);
  return page.finish(answer);
})
