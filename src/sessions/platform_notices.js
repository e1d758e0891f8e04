// What a platform's chat page writes in the list of messages itself: a
// recall notice, a read receipt standing alone, an order or transfer card, a
// "new messages below" line. They are no one's words and are never read as a
// buyer's or seller's message. A bubble counts as a notice when the page
// marks it as one (its class, role or type) or when its whole text is one of
// these notices; words of a buyer's sentence never do ("我已经付款了",
// "撤回", "订单已付款吗？" and "好的已读" stay messages).
(function platformNotices() {
  'use strict';

  var NOTICE_TEXT = new RegExp('^(?:' + [
    '(?:对方|你|您|买家|顾客|客服|商家)?撤回了一条消息(?:\\s*重新编辑)?',
    '(?:对方)?(?:已读|未读)',
    '订单已付款',
    '买家已付款',
    '订单已发货',
    '系统消息',
    '以下为新消息',
    '当前会话已转接(?:[至给到]\\s*\\S{1,24})?',
    '客服\\s*\\S{1,24}?\\s*已接入(?:会话)?'
  ].join('|') + ')$');
  // Dashes and dots a page draws around a divider line.
  var DIVIDER_EDGES = /^[\s\-—–·•=~_]+|[\s\-—–·•=~_]+$/g;
  var SYSTEM_CLASS = /(?:^|[\s_-])(?:system|sys|notice|notify)(?:[\s_-]|$)/i;
  var SYSTEM_TYPE = /^(?:system|sys|notice|notify|tip|tips)$/i;
  var TYPE_ATTRIBUTES = ['data-type', 'data-msg-type', 'data-message-type'];

  function isNoticeText(text) {
    return NOTICE_TEXT.test(String(text === null || text === undefined ? '' : text).replace(DIVIDER_EDGES, ''));
  }

  // The page marks the element itself as a system line.
  function markedAsNotice(node) {
    if (!node || node.nodeType !== 1) return false;
    var name = typeof node.className === 'string' ? node.className : String(node.getAttribute('class') || '');
    if (SYSTEM_CLASS.test(name)) return true;
    for (var i = 0; i < TYPE_ATTRIBUTES.length; i++) {
      var type = node.getAttribute(TYPE_ATTRIBUTES[i]);
      if (type !== null && SYSTEM_TYPE.test(type.trim())) return true;
    }
    var role = node.getAttribute('role');
    return role !== null && /^(?:status|note)$/i.test(role.trim());
  }

  return { isNoticeText: isNoticeText, markedAsNotice: markedAsNotice };
})
