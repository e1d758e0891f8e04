// What the conversation activation scripts share: text and visibility of
// elements, the unread look of a customer row, the one click a script may
// make, and the report of the conversation the page shows. The back end
// calls this function with the shared DOM helpers (page_dom.js), the
// platform hosts and the open-conversation function (open_conversation.js)
// and hands the object it returns to one activation script (see
// conversation_activation_scripts.cpp).
//
// Lengths and cuts count UTF-16 code units, as the page does.
(function conversationActivationPage(dom, hosts, openConversation) {
  'use strict';

  var UNREAD_ELEMENTS = '[class*="unread" i],[class*="badge" i],[aria-label*="未读"]';
  var UNREAD_CLASS = {
    standard: /unread|badge|message-count/i,
    pinduoduo: /un-watch|unread|new|badge/i
  };
  var UNREAD_TEXT = {
    meituan: /\d+\s*(?:秒|分钟)\s*超时|待接待|未读/,
    pinduoduo: /已等待\s*\d+\s*(?:秒|分钟|小时)|待回复/
  };
  var INTERRUPTED = /连接中断\s*[，,]?\s*请重连/;
  // Customer rows: Pinduoduo's row boxes, and the session or conversation
  // elements of the other chats.
  var ROW_ELEMENTS = '.chat-item > .chat-item-box,[data-conversation-id],[data-session-id],[class*="session"],' +
    '[class*="conversation"]';

  var clip = dom.clip;
  var textOf = dom.textOf;
  var classOf = dom.classOf;
  var hasWord = dom.hasWord;
  var styleOf = dom.styleOf;
  // Positive size, shown, and (when `opaque` is true) not fully transparent.
  var visible = dom.visible;

  // Matches of `selector` in `scope`, the page's document when there is no
  // scope; an invalid selector matches nothing.
  function all(scope, selector) {
    return dom.all(scope || document, selector);
  }

  function disabled(node) {
    return !!node && (node.disabled === true || node.hasAttribute('disabled') ||
      node.getAttribute('aria-disabled') === 'true' || hasWord(classOf(node), 'disabled'));
  }

  function hostIs(domain) {
    return dom.onDomain(String(location.hostname || '').toLowerCase(), domain);
  }

  function pathStarts(prefix) {
    return String(location.pathname || '').indexOf(prefix) === 0;
  }

  function bodyText(max) {
    return document.body ? clip(textOf(document.body), max) : '';
  }

  function connectionInterrupted() {
    return INTERRUPTED.test(bodyText(12000));
  }

  function editable(node) {
    return !!node && node.isContentEditable === true;
  }

  // The reply box in `scope`: a visible text area with the placeholder
  // `placeholder` first (contained, or equal when `exactPlaceholder`), then
  // any visible text area or editable element.
  function composer(scope, placeholder, exactPlaceholder, opaque) {
    var areas = all(scope, 'textarea').filter(function (node) { return visible(node, opaque); });
    var named = areas.filter(function (node) {
      var text = node.getAttribute('placeholder') || '';
      return exactPlaceholder ? text === placeholder : text.indexOf(placeholder) >= 0;
    });
    if (named.length) return named[0];
    if (areas.length) return areas[0];
    return all(scope, '[contenteditable]').filter(function (node) {
      return editable(node) && visible(node, opaque);
    })[0] || null;
  }

  // Whether a customer row looks unread on the platform ("meituan",
  // "pinduoduo" or "xianyu").
  function looksUnread(row, platform) {
    if (!row) return false;
    var classes = platform === 'pinduoduo' ? UNREAD_CLASS.pinduoduo : UNREAD_CLASS.standard;
    if (classes.test(classOf(row))) return true;
    if (all(row, UNREAD_ELEMENTS).length > 0) return true;
    var phrase = UNREAD_TEXT[platform];
    return !!phrase && phrase.test(textOf(row));
  }

  // The customer rows in `scope` the page shows selected: their classes
  // have the word "active" or "selected".
  function selectedRows(scope) {
    return all(scope, ROW_ELEMENTS).filter(function (node) {
      var name = classOf(node);
      return hasWord(name, 'active') || hasWord(name, 'selected');
    });
  }

  // A plain click, or (`pointer`) mouse down, mouse up and click as a hand
  // gives them.
  function click(node, pointer) {
    if (!pointer) {
      node.click();
      return;
    }
    ['mousedown', 'mouseup', 'click'].forEach(function (type) {
      node.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window }));
    });
  }

  // The script's answer. One that changed nothing also tells which
  // conversation is open (`open` when the script has read it already);
  // after a click the page is still changing and only the next reading can
  // tell.
  function finish(answer, open) {
    if (answer.changed !== true) answer.openConversation = open !== undefined ? open : openConversation();
    return answer;
  }

  return {
    dom: dom,
    openConversation: openConversation,
    hosts: hosts,
    clip: clip,
    textOf: textOf,
    classOf: classOf,
    hasWord: hasWord,
    all: all,
    styleOf: styleOf,
    visible: visible,
    disabled: disabled,
    hostIs: hostIs,
    pathStarts: pathStarts,
    bodyText: bodyText,
    connectionInterrupted: connectionInterrupted,
    composer: composer,
    looksUnread: looksUnread,
    selectedRows: selectedRows,
    click: click,
    finish: finish
  };
})
