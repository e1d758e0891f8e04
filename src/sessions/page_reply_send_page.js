// What the four reply-sending scripts share (select the conversation, fill
// the reply box, trigger the send, look for the receipt): documents and
// chat roots, visibility and text of elements, the platform of a document,
// the reply's copies on the page and its notices of a failed send, the
// reply box, Pinduoduo's send handler and customers' shared avatars, and
// whether the target conversation is the one open. The back end calls
// this function with the shared DOM helpers (page_dom.js), the platform
// hosts and the open-conversation function (open_conversation.js) and hands
// the object it returns to one script (see page_reply_send_scripts.cpp).
//
// Texts are compared white-space-normalised on both sides (runs joined by
// one blank, trimmed), so a reply with line breaks matches its bubble.
(function pageReplySendPage(dom, hosts, openConversation) {
  'use strict';

  var CHAT_ROOT = 'html.page-im,#ice-container,.merchantApp,#sg-im,.wm-im-dialog,[data-testid*="chat"],' +
    '[class*="im-dialog"],[class*="chat-window"],[class*="conversation-panel"],[class*="chatContainer"]';
  var BUILTIN_COMPOSER = '#replyTextarea,textarea,[contenteditable="true"]';
  var INTERRUPTED = /连接中断\s*[，,]?\s*请重连/;
  // A failed send, or one the platform refused as sent too often: either
  // may leave the seller's bubble standing with only a mark beside it.
  var SEND_FAILED = /发送失败|发送过于频繁/;

  var clip = dom.clip;
  var textOf = dom.textOf;
  var classOf = dom.classOf;
  var hasWord = dom.hasWord;
  var all = dom.all;
  var visible = dom.visible;
  var firstVisible = dom.firstVisible;

  function disabled(node) {
    return !!node && (node.disabled === true || node.getAttribute('aria-disabled') === 'true' ||
      hasWord(classOf(node), 'disabled'));
  }

  function hostIs(doc, domain) {
    var host = '';
    try {
      host = String(doc.location.hostname || '').toLowerCase();
    } catch (error) {
      host = '';
    }
    return dom.onDomain(host, domain);
  }

  // Every document with a chat root, as {doc, root, xianyu, pinduoduo,
  // meituan, interrupted}.
  function chatRoots() {
    var roots = [];
    // Frames up to six levels below the page.
    dom.documents(6).forEach(function (doc) {
      var root = all(doc, CHAT_ROOT)[0];
      if (!root) return;
      var xianyu = hostIs(doc, hosts.xianyu);
      roots.push({
        doc: doc,
        root: root,
        xianyu: xianyu,
        pinduoduo: hostIs(doc, hosts.pinduoduo),
        meituan: hostIs(doc, hosts.meituanPharmacy),
        interrupted: xianyu && !!doc.body && INTERRUPTED.test(textOf(doc.body))
      });
    });
    return roots;
  }

  function messageScope(place) {
    if (place.xianyu) {
      return place.doc.querySelector('#message-list-scrollable') ||
        place.doc.querySelector('#msg-list-container') || place.root;
    }
    if (place.pinduoduo) return place.root.querySelector('.msg-list') || place.root;
    return place.root;
  }

  // A copy of the reply outside the reply box: an editable box that still
  // holds the reply (or an element around one) is no copy, or a send that
  // went nowhere would look delivered.
  function sameText(node, reply) {
    if (node.tagName === 'TEXTAREA' || node.tagName === 'INPUT' || textOf(node) !== reply) return false;
    return !node.isContentEditable && !node.querySelector('[contenteditable]:not([contenteditable="false"])');
  }

  // The copies of the (normalised) reply in the place's messages: all of
  // them ("exact") and the seller's own ("outbound", Xianyu and Pinduoduo).
  function replyCounts(place, reply) {
    var scope = messageScope(place);
    var exact = all(scope, '*').filter(function (node) { return sameText(node, reply); }).length;
    var outbound = 0;
    if (place.xianyu) {
      var box = scope.getBoundingClientRect();
      var middle = box.left + box.width / 2;
      outbound = all(scope, '*').filter(function (node) {
        if (!sameText(node, reply)) return false;
        if (node.closest('[class*="message-content-mine"]')) return true;
        var own = node.getBoundingClientRect();
        return own.left + own.width / 2 > middle + 12;
      }).length;
    } else if (place.pinduoduo) {
      outbound = all(scope, 'li.onemsg .cs-item .msg-content-box').filter(function (node) {
        return sameText(node, reply);
      }).length;
    }
    return { exact: exact, outbound: outbound };
  }

  // The copies of the (normalised) reply on the whole page: every chat
  // root's but a Xianyu root with a lost connection, the places the receipt
  // looks at, so that the counts before and after the send compare the same
  // places.
  function pageReplyCounts(reply) {
    var counts = { exact: 0, outbound: 0 };
    chatRoots().forEach(function (place) {
      if (place.xianyu && place.interrupted) return;
      var one = replyCounts(place, reply);
      counts.exact += one.exact;
      counts.outbound += one.outbound;
    });
    return counts;
  }

  // How many visible notices of a failed or refused send ("发送失败",
  // "发送过于频繁", on a toast or beside a bubble) the page's documents show: the elements whose own text
  // says so, a copy of the (normalised) reply, which may say it, left out.
  function sendFailureNotices(reply) {
    var notices = [];
    dom.documents(6).forEach(function (doc) {
      if (!doc.body || !doc.createTreeWalker) return;
      var walker = doc.createTreeWalker(doc.body, 4 /* NodeFilter.SHOW_TEXT */);
      for (var text = walker.nextNode(); text; text = walker.nextNode()) {
        if (!SEND_FAILED.test(text.nodeValue || '')) continue;
        var node = text.parentElement;
        if (!node || notices.indexOf(node) >= 0 || /^(SCRIPT|STYLE|TEXTAREA|NOSCRIPT|TEMPLATE)$/.test(node.tagName)) {
          continue;
        }
        if (node.isContentEditable || !visible(node) || textOf(node) === reply) continue;
        notices.push(node);
      }
    });
    return notices.length;
  }

  // The reply box: the account's selectors first, then the built-in ones.
  function composer(root, selectors) {
    for (var i = 0; i < selectors.length; i++) {
      var selector = typeof selectors[i] === 'string' ? selectors[i].trim() : '';
      if (!selector) continue;
      var match = firstVisible(root, selector);
      if (match) return { node: match, selector: selector };
    }
    var node = firstVisible(root, BUILTIN_COMPOSER);
    if (!node) return null;
    var used = node.id ? '#' + node.id : node.isContentEditable ? '[contenteditable="true"]' : node.tagName.toLowerCase();
    return { node: node, selector: used };
  }

  function valueOf(node) {
    if (!node) return '';
    return node.tagName === 'TEXTAREA' || node.tagName === 'INPUT' ? String(node.value || '') : node.textContent || '';
  }

  // Pinduoduo's chat component that sends the reply box's content: found
  // from the reply box up through its ancestors and their components.
  function pinduoduoSender(composerNode) {
    var seen = [];
    for (var element = composerNode; element; element = element.parentElement) {
      var component = element.__vue__;
      for (var depth = 0; component && depth < 10; depth++, component = component.$parent) {
        if (seen.indexOf(component) >= 0) continue;
        seen.push(component);
        var key = Object.keys(component).filter(function (name) {
          var lower = name.toLowerCase();
          return typeof component[name] === 'function' && /sendbtn$/.test(lower) && lower.indexOf('gpt') < 0;
        })[0];
        if (key && 'replyContentInput' in component) return { component: component, key: key };
      }
    }
    return null;
  }

  // Whether several listed customers show the avatar, or (Xianyu) the
  // nickname, that names a conversation (see page_dom.js).
  function sharedAvatar(doc, avatar) {
    return dom.sharedAvatar(doc, avatar);
  }

  function sharedName(place, name) {
    return dom.sharedName(place.doc, messageScope(place), name);
  }

  // Whether the page shows `conversation` open and ready for a reply.
  function targetOpen(conversation) {
    var open = openConversation();
    return !!open && open.realtimeReady && clip(conversation) !== '' &&
      clip(open.conversationId) === clip(conversation);
  }

  // Marks the bubbles the place's list shows now as the open conversation's
  // before a click brings another forward: the reader takes them for no
  // one's until the page has drawn that one's chat (see page_dom.js).
  function markShownBeforeSwitch(place, row) {
    if (!place.pinduoduo && !place.meituan) return;
    dom.markShownBeforeClick(messageScope(place), openConversation(), row);
  }

  return {
    markShownBeforeSwitch: markShownBeforeSwitch,
    clip: clip,
    textOf: textOf,
    classOf: classOf,
    hasWord: hasWord,
    all: all,
    visible: visible,
    firstVisible: firstVisible,
    disabled: disabled,
    chatRoots: chatRoots,
    replyCounts: replyCounts,
    pageReplyCounts: pageReplyCounts,
    sendFailureNotices: sendFailureNotices,
    composer: composer,
    valueOf: valueOf,
    pinduoduoSender: pinduoduoSender,
    sharedAvatar: sharedAvatar,
    sharedName: sharedName,
    openConversation: openConversation,
    targetOpen: targetOpen
  };
})
