// Opens a customer conversation of the Xianyu web IM when none is selected:
// only on the IM page, not while the connection banner shows (the reconnect
// script handles it), and only when the page confirms its empty state. It
// then clicks the topmost contact row of the left column that shows a time.
// One click per run. Called with the shared page helpers
// (conversation_activation_page.js).
(function activateXianyuConversation(page) {
  'use strict';

  var TIME_HINT = /\d+\s*(?:分钟|小时|天)\s*前|昨天|前天|\d{2}-\d{2}/;
  var MENU_LABEL = /^(?:消息\s*[(（]?\s*\d*\s*[)）]?|通知消息.*|发闲置|APP|反馈|客服)$/;

  function visible(node) {
    return page.visible(node, true);
  }

  if (!page.hostIs(page.hosts.xianyu) || !page.pathStarts('/im')) {
    return page.finish({ changed: false, reason: 'NOT_XIAN_YU_IM' });
  }
  if (page.connectionInterrupted()) return page.finish({ changed: false, reason: 'CONNECTION_INTERRUPTED' });
  if (page.composer(document, '请输入消息', false, true)) {
    return page.finish({ changed: false, reason: 'CONVERSATION_ALREADY_ACTIVE' });
  }
  if (page.bodyText(12000).indexOf('尚未选择任何联系人') < 0) {
    return page.finish({ changed: false, reason: 'EMPTY_CONVERSATION_STATE_NOT_CONFIRMED' });
  }

  // Contact rows: in the left column, about as wide as it and as tall as a
  // row, with a time hint. `inColumn` counts the elements of the right
  // place and size before their text is looked at.
  var limit = Math.min(480, window.innerWidth * 0.48);
  var inColumn = 0;
  var seen = Object.create(null);
  var rows = [];
  page.all(document, 'li,div,[role="listitem"]').forEach(function (node) {
    var box = node.getBoundingClientRect();
    if (box.left < 0 || box.left >= limit || box.width < 180 || box.width > limit + 8) return;
    if (box.height < 48 || box.height > 125 || !visible(node)) return;
    inColumn++;
    var text = page.textOf(node);
    if (text.length < 2 || text.length > 300 || !TIME_HINT.test(text) || MENU_LABEL.test(text)) return;
    rows.push({ node: node, box: box, text: text, children: node.children.length });
  });
  rows.sort(function (a, b) {
    return a.box.top !== b.box.top ? a.box.top - b.box.top : a.children - b.children;
  });
  rows = rows.filter(function (row) {
    var key = [row.box.left, row.box.top, row.box.width, row.box.height, row.text].join('|');
    if (seen[key]) return false;
    seen[key] = true;
    return true;
  });

  if (!rows.length) {
    return page.finish({ changed: false, reason: 'CUSTOMER_ROW_NOT_FOUND', candidateCount: inColumn,
      bodyExcerpt: page.bodyText(800) });
  }
  var first = rows[0];
  var answer = { changed: true, action: 'LATEST_CUSTOMER_CLICKED', likelyUnread: page.looksUnread(first.node, 'xianyu'),
    customerExcerpt: page.clip(first.text, 120),
    rect: { x: Math.round(first.box.left), y: Math.round(first.box.top), width: Math.round(first.box.width),
      height: Math.round(first.box.height) } };
  page.click(first.node, false);
  return page.finish(answer);
})
