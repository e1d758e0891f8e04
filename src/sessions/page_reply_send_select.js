// Brings the reply's conversation forward: clicks its row when the list
// shows it and it is not the active one, and counts the reply's copies
// already on the page (the receipt needs one more) and the page's notices
// of a failed send (the receipt needs no new one); the send script counts
// both again right before its click, and those counts go first. The answer's
// "openConversation" tells which conversation the reader sees open; a
// script that clicked ("changed" true) reports none, and the back end
// looks again after the page has switched.
(function selectReplyConversation(page, args) {
  'use strict';

  var SESSIONS = '[data-conversation-id],[data-session-id],[data-customer-id],.conversation,.session,' +
    '[class*="conversation-item"],[class*="session-item"],[class*="sessionItem"],[class*="listItem"],' +
    '.chat-item > .chat-item-box';
  var reply = page.clip(args.reply);
  var place = page.chatRoots()[0];
  if (!place) return { ready: false, reason: 'CHAT_SURFACE_NOT_FOUND' };
  if (place.interrupted) return { ready: false, reason: 'XIAN_YU_CONNECTION_INTERRUPTED' };

  if (place.meituan) {
    var tab = page.all(place.doc, 'li.tab-item,[role="tab"]').filter(function (node) {
      return page.textOf(node) === '当前会话';
    })[0];
    if (!tab || !(page.hasWord(page.classOf(tab), 'active') || tab.getAttribute('aria-selected') === 'true')) {
      return { ready: false, reason: 'CURRENT_CONVERSATIONS_NOT_ACTIVE' };
    }
  }

  var selectedNode = place.pinduoduo ? place.root.querySelector('.chat-item > .chat-item-box.active .nickname-span')
    : place.root.querySelector('[class*="nickname"]');
  var customer = page.clip(args.customer);
  var selected = customer !== '' && page.textOf(selectedNode) === customer;

  // The open chat itself may carry the conversation's id; it is no row.
  var sessions = page.all(place.doc, SESSIONS).filter(function (node) {
    return page.visible(node) && !node.contains(place.root);
  });
  var conversation = String(args.conversation);
  var target = sessions.filter(function (node) {
    var image = place.pinduoduo ? node.querySelector('img') : null;
    return [node.getAttribute('data-conversation-id'), node.getAttribute('data-session-id'),
      node.getAttribute('data-customer-id'), image ? image.getAttribute('src') : null].indexOf(conversation) >= 0;
  })[0];
  if (!target && customer !== '') {
    target = sessions.filter(function (node) { return String(node.innerText || '').indexOf(customer) >= 0; })[0];
  }
  // Which of the customers showing the avatar the reply is for cannot be
  // told: none is opened, and nothing is typed.
  if (place.pinduoduo && page.sharedAvatar(place.doc, conversation)) {
    return { ready: false, reason: 'PINDUODUO_CUSTOMER_AMBIGUOUS' };
  }
  // The same on Xianyu, whose conversations without an id of the page's
  // own are named by the buyer's nickname.
  if (place.xianyu && page.clip(conversation) === customer && page.sharedName(place, customer)) {
    return { ready: false, reason: 'XIAN_YU_CUSTOMER_AMBIGUOUS' };
  }
  var changed = false;
  if (target && !target.matches('.active,.selected,[aria-selected="true"]')) {
    page.markShownBeforeSwitch(place, target);
    target.click();
    changed = true;
  }

  // Counted where the receipt counts them: the whole page.
  var counts = page.pageReplyCounts(reply);
  return {
    ready: !place.meituan || selected || !!target,
    selected: selected || !!target,
    changed: changed,
    exactBefore: counts.exact,
    outboundBefore: counts.outbound,
    failuresBefore: page.sendFailureNotices(reply),
    isXianyu: place.xianyu,
    isPinduoduo: place.pinduoduo,
    openConversation: changed ? null : page.openConversation()
  };
})
