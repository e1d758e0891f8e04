// Brings a customer conversation of the Meituan pharmacy IM into view, one
// click per run: the "当前会话" tab, then the selected session when its
// conversation is closed, then the topmost customer row, then a waiting
// queue. The next cycle continues from the page the click produced. Called
// with the shared page helpers (conversation_activation_page.js).
//
// The page marks a clicked row selected at once but may draw its bubbles
// only once it has fetched them: the bubbles shown before a click on a
// customer's row are marked, and read as no one's until the page has drawn
// the clicked customer's (page_dom.js). The answer's
// "previousConversation" then tells the back end to wait for that chat; a
// selected session whose list still shows those bubbles is clicked again,
// and the row's unread mark counts for the reading that first shows its
// chat.
(function activateMeituanConversation(page) {
  'use strict';

  var CHAT_ROOTS = ['#sg-im', '.wm-im-dialog', '[data-testid*="chat"]', '[class*="im-dialog"]',
    '[class*="chat-window"]', '[class*="conversation-panel"]', '[class*="chatContainer"]'];
  var CATEGORY_LABEL = /^(?:当前会话|历史会话|搜索昵称\/订单号|接待中|待接待|未读|近7天未接待已结束)\s*(?:[(（]\s*\d+\s*[)）])?$/;
  var QUEUE_LABEL = /^(待接待|未读|接待中)\s*[(（]?\s*(\d+)\s*[)）]?$/;
  var ROW_CLASS = /item|row|user|customer|session|conversation/i;
  var CLOCK_TIME = /(^|[^\d])\d{1,2}:\d{2}($|[^\d])/;
  var CLICKED_UNREAD = '__lumoraClickedUnread';

  function visible(node) {
    return page.visible(node, false);
  }

  function outsideTabsNav(node) {
    return !node.closest('.roo-tabs-nav');
  }

  function top(node) {
    return node.getBoundingClientRect().top;
  }

  // An element a hand would click: it has a click handler of its own, sets
  // the pointer cursor itself (the cursor is inherited, so the element that
  // sets it is the clickable one), or is a button or link.
  function clickable(node) {
    if (typeof node.onclick === 'function' || node.hasAttribute('onclick')) return true;
    var tag = node.tagName;
    if (tag === 'BUTTON' || tag === 'A' || node.getAttribute('role') === 'button') return true;
    var style = page.styleOf(node);
    if (!style || style.cursor !== 'pointer') return false;
    var parentStyle = node.parentElement ? page.styleOf(node.parentElement) : null;
    return !parentStyle || parentStyle.cursor !== 'pointer';
  }

  // The element itself or the first of its next 8 ancestors that is
  // clickable, never the list (`limit`) or anything above it.
  function clickableAncestor(node, limit) {
    for (var level = 0; node && level <= 8; level++, node = node.parentElement) {
      if (node === limit || (limit && !limit.contains(node))) return null;
      if (clickable(node)) return node;
    }
    return null;
  }

  function chatRoot() {
    for (var i = 0; i < CHAT_ROOTS.length; i++) {
      var root = document.querySelector(CHAT_ROOTS[i]);
      if (root) return root;
    }
    return null;
  }

  function isRow(node) {
    var text = page.textOf(node);
    if (text.length > 260 || CATEGORY_LABEL.test(text)) return false;
    if (text.indexOf('搜索昵称') >= 0 || text.indexOf('创建会话') >= 0) return false;
    if (node.hasAttribute('data-conversation-id') || node.hasAttribute('data-session-id') ||
        node.hasAttribute('data-user-id')) {
      return true;
    }
    if (CLOCK_TIME.test(text)) return true;
    if (node.querySelector('img,[class*="avatar" i]') || page.looksUnread(node, 'meituan')) return true;
    var height = node.getBoundingClientRect().height;
    return ROW_CLASS.test(page.classOf(node)) && height >= 28 && height <= 160;
  }

  // The topmost customer row of the list, or null.
  function customerRow(list) {
    var rows = [];
    page.all(list, 'div,li,span').forEach(function (node) {
      if (!visible(node) || !outsideTabsNav(node)) return;
      var text = page.textOf(node);
      if (text.length > 120 || CATEGORY_LABEL.test(text)) return;
      var row = clickableAncestor(node, list);
      if (row && rows.indexOf(row) < 0 && outsideTabsNav(row) && isRow(row)) rows.push(row);
    });
    var best = null;
    rows.forEach(function (row) {
      if (!best || top(row) < top(best)) best = row;
    });
    return best;
  }

  // The waiting queue to open: a label with a count above 0, "待接待" and
  // "未读" before "接待中", then the topmost.
  function queueLabel() {
    var best = null;
    page.all(document, 'body *').forEach(function (node) {
      // Reading the laid-out text of every element is slow: labels are short.
      if (page.clip(node.textContent).length > 40) return;
      var match = QUEUE_LABEL.exec(page.textOf(node));
      if (!match || Number(match[2]) <= 0 || !visible(node)) return;
      var candidate = { node: node, rank: match[1] === '接待中' ? 1 : 0, top: top(node) };
      if (!best || candidate.rank < best.rank || (candidate.rank === best.rank && candidate.top < best.top)) {
        best = candidate;
      }
    });
    return best && best.node;
  }

  var tab = page.all(document, 'li.tab-item,[role="tab"]').filter(function (node) {
    return visible(node) && page.textOf(node) === '当前会话';
  })[0];
  if (!tab) return page.finish({ changed: false, action: 'NONE', reason: 'CURRENT_TAB_NOT_FOUND' });
  if (!page.hasWord(page.classOf(tab), 'active') && tab.getAttribute('aria-selected') !== 'true') {
    page.click(tab, false);
    return page.finish({ changed: true, action: 'CURRENT_TAB_CLICKED', tabChanged: true });
  }

  var list = document.querySelector('[class*="leftContainer"],[class*="sessionList"],[class*="conversationList"]');
  if (!list) {
    return page.finish({ changed: false, action: 'NONE', tabChanged: false, reason: 'SESSION_LIST_NOT_FOUND' });
  }

  var root = chatRoot();
  var composer = root ? page.composer(root, '请输入消息', true, false) : null;
  var endButton = root ? page.all(root, 'button').filter(function (node) {
    return visible(node) && page.textOf(node).indexOf('结束会话') >= 0;
  })[0] : null;
  var conversationOpen = !!endButton && !page.disabled(endButton);
  var selected = page.selectedRows(list).filter(function (node) {
    return visible(node) && outsideTabsNav(node);
  })[0];
  var open = root ? page.openConversation() : null;
  var switchPending = !!open && open.switchPending === true;
  if (conversationOpen && composer && !switchPending) {
    var active = { changed: false, action: 'CONVERSATION_ALREADY_ACTIVE', tabChanged: false,
      conversationOpen: true };
    // A row clicked while it looked unread lost its mark to the click.
    if (selected && selected[CLICKED_UNREAD] === true) {
      delete selected[CLICKED_UNREAD];
      active.likelyUnread = true;
    }
    return page.finish(active, open);
  }

  if (selected) {
    var sessionText = page.clip(page.textOf(selected), 320);
    if (!conversationOpen || !composer || switchPending) {
      var likelyUnread = page.looksUnread(selected, 'meituan') || selected[CLICKED_UNREAD] === true;
      var reopened = { changed: true, action: 'SELECTED_SESSION_REOPENED', tabChanged: false,
        sessionActive: true, conversationOpen: conversationOpen, likelyUnread: likelyUnread,
        sessionText: sessionText };
      if (switchPending) reopened.previousConversation = null;
      page.click(selected, false);
      return page.finish(reopened);
    }
    return page.finish({ changed: false, action: 'SESSION_ALREADY_ACTIVE', tabChanged: false, sessionActive: true,
      conversationOpen: conversationOpen, sessionText: sessionText }, open);
  }

  var row = customerRow(list);
  if (row) {
    var rowUnread = page.looksUnread(row, 'meituan');
    var clicked = { changed: true, action: 'CUSTOMER_SESSION_CLICKED', tabChanged: false, queueChanged: false,
      sessionChanged: true, likelyUnread: rowUnread, sessionText: page.clip(page.textOf(row), 320) };
    var previous = root ? page.dom.markShownBeforeClick(root, open, row) : null;
    if (previous !== null) {
      clicked.previousConversation = previous;
      if (rowUnread) row[CLICKED_UNREAD] = true;
    }
    page.click(row, false);
    return page.finish(clicked);
  }

  var queue = queueLabel();
  if (queue) {
    var queueText = page.textOf(queue);
    page.click(clickableAncestor(queue, null) || queue, false);
    return page.finish({ changed: true, action: 'NONEMPTY_QUEUE_CLICKED', tabChanged: false, queueChanged: true,
      queueText: queueText });
  }

  return page.finish({ changed: false, action: 'NONE', tabChanged: false, queueChanged: false,
    reason: 'LIVE_SESSION_NOT_FOUND', leftPaneText: page.clip(page.textOf(list), 500),
    blankChatFrame: !conversationOpen || !composer }, root ? open : undefined);
})
