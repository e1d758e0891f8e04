// Reads the open conversation of a platform's customer-service page: who the
// customer is, which conversation is open, whether the reply box can be used
// and the visible message bubbles with their direction, text, time and
// identity hints. The back end calls this function with the shared DOM
// helpers (page_dom.js), the platform hosts (see dom_message_reader.cpp) and
// the page notices (platform_notices.js) and parses the object it returns.
//
// Synchronous, read-only: it never changes the page. Lengths and cuts count
// UTF-16 code units, as the page does.
(function readDomMessages(dom, hosts, notices) {
  'use strict';

  var SYSTEM_MESSAGE = /建立了会话|会话已结束|已自动向用户发送常见问题/;
  var CONTROL_TEXTS = ['发送', '转接', '结束会话', '全部', '未读', '设置'];
  var NON_MESSAGE_TEXTS = ['常见问题', '已读', '未读'];
  var GENERIC_ROOTS = '#sg-im,.wm-im-dialog,[data-testid*="chat"],[class*="im-dialog"],[class*="chat-window"],' +
    '[class*="conversation-panel"],[class*="chatContainer"]';
  var GENERIC_MESSAGES = '[data-msg-id],[data-message-id],[class*="message"],[class*="msg"],[class*="bubble"],' +
    '[class*="chat-item"],[class*="record"]';
  var ACTIVE_SESSIONS = '[data-conversation-id].active,[data-session-id].active,.conversation.active,' +
    '.session.active,.selected,[aria-selected="true"]';
  var SELECTOR_ATTRIBUTES = ['data-id', 'data-key', 'data-msg-id', 'data-message-id', 'data-conversation-id',
    'aria-label'];
  var STATE_CLASSES = /^(active|selected|hover|focus|open)$/i;
  var ID_ATTRIBUTES = ['data-msg-id', 'data-message-id', 'data-mid', 'data-msg-uuid', 'data-message-uuid'];
  var DIRECTION_ATTRIBUTES = ['data-direction', 'data-side', 'data-sender-type', 'data-from-type',
    'data-sender-role', 'data-is-self'];
  var ID_KEY = /^(?:msgId|messageId|mid|msgUuid|messageUuid|bizMsgId|msg_id|message_id)$/i;
  var SELF_KEY = /^(?:isSelf|self|mine|fromSelf|isSeller|isMerchant|isAgent|reverse)$/i;
  var DIRECTION_KEY = /direction|side|senderType|fromType|senderRole|fromRole/i;
  var NESTED_KEY = /^(?:message|msg|record|messageInfo|msgInfo|item)$/i;
  var OUTBOUND_TOKEN = /outbound|outgoing|sent|send|self|mine|right|seller|merchant|agent|service/;
  var INBOUND_TOKEN = /inbound|incoming|received|receive|left|buyer|customer|consumer/;
  var OUTBOUND_CLASS = /reverse|\b(self|mine|right|outgoing|send|seller|merchant|agent)\b/i;
  var MESSAGE_CLASS = /message|msg|chat-item|bubble|record/i;
  var CONTENT_CLASS = /contentContainer|nameRow/i;
  var TIME_PREFIX = /^\d{2}:\d{2}:\d{2}\s*/;
  var TIME_WORD = /\b(\d{2}:\d{2}:\d{2})\b/;
  var DEFAULT_CUSTOMER = '平台顾客';

  // The element's text as it stands; callers clip it.
  var textOf = dom.rawText;
  var classOf = dom.classOf;
  var hasWord = dom.hasWord;
  var all = dom.all;

  // Clipped as the DOM helpers do, cut to 2000 when no `max` is given.
  function clip(value, max) {
    return dom.clip(value, max === undefined ? 2000 : max);
  }

  // Shown and not fully transparent.
  function visible(node) {
    return dom.visible(node, true);
  }

  function firstVisible(scope, selector) {
    return dom.firstVisible(scope, selector, true);
  }

  function attribute(node, name) {
    return node && node.getAttribute ? node.getAttribute(name) : null;
  }

  function firstFilled(values) {
    for (var i = 0; i < values.length; i++) {
      if (values[i]) return values[i];
    }
    return '';
  }

  function escapeCss(value) {
    if (typeof CSS !== 'undefined' && CSS && typeof CSS.escape === 'function') return CSS.escape(value);
    return String(value).replace(/[^A-Za-z0-9_-]/g, function (ch) { return '\\' + ch; });
  }

  function selectorFor(node) {
    if (!node || node.nodeType !== 1) return '';
    if (node.id) return '#' + escapeCss(node.id);
    var tag = node.tagName.toLowerCase();
    for (var i = 0; i < SELECTOR_ATTRIBUTES.length; i++) {
      var value = node.getAttribute(SELECTOR_ATTRIBUTES[i]);
      if (value !== null) return tag + '[' + SELECTOR_ATTRIBUTES[i] + '="' + escapeCss(value) + '"]';
    }
    var parts = [];
    for (var current = node; current && current.nodeType === 1 && parts.length < 7; current = current.parentElement) {
      var part = current.tagName.toLowerCase();
      // An id anchors the path: the element is written by it and the path ends.
      if (current.id) {
        parts.unshift(part + '#' + escapeCss(current.id));
        break;
      }
      var classes = Array.prototype.filter.call(current.classList || [], function (name) {
        return !STATE_CLASSES.test(name);
      }).slice(0, 3);
      for (var c = 0; c < classes.length; c++) part += '.' + escapeCss(classes[c]);
      var parent = current.parentElement;
      if (parent) {
        var sameTag = Array.prototype.filter.call(parent.children, function (sibling) {
          return sibling.tagName === current.tagName;
        });
        if (sameTag.length > 1) part += ':nth-of-type(' + (sameTag.indexOf(current) + 1) + ')';
      }
      parts.unshift(part);
    }
    return parts.join(' > ');
  }

  var hostIs = dom.onDomain;

  // The top document and, depth first, every same-origin frame's document
  // down to five levels below it.
  function collectDocuments() {
    var documents = [];
    var seen = [];
    function visit(doc, path, depth) {
      if (!doc || seen.indexOf(doc) >= 0) return;
      seen.push(doc);
      documents.push({ doc: doc, framePath: path });
      if (depth >= 5) return;
      var frames = all(doc, 'iframe');
      for (var i = 0; i < frames.length; i++) {
        var inner = null;
        try {
          inner = frames[i].contentDocument;
        } catch (error) {
          inner = null;
        }
        if (inner) visit(inner, path + ' > ' + selectorFor(frames[i]), depth + 1);
      }
    }
    visit(document, 'top', 0);
    return documents;
  }

  // Message ids and direction hints of a bubble: its data attributes and
  // the framework properties of it and three ancestors.
  function messageMetadata(candidate) {
    var found = { id: '', idSource: '', direction: '', directionSource: '' };

    function hint(value, source, isFlag) {
      if (found.direction || value === null || value === undefined || value === '') return;
      var token = String(value).trim().toLowerCase();
      var direction = '';
      if (isFlag) {
        if (value === true || token === 'true' || token === '1' || token === 'yes') direction = 'OUTBOUND';
        else if (value === false || token === 'false' || token === '0' || token === 'no') direction = 'INBOUND';
      } else if (OUTBOUND_TOKEN.test(token)) {
        direction = 'OUTBOUND';
      } else if (INBOUND_TOKEN.test(token)) {
        direction = 'INBOUND';
      }
      if (direction) {
        found.direction = direction;
        found.directionSource = source;
      }
    }

    function inspect(bag, source, nested) {
      if (!bag || typeof bag !== 'object') return;
      var keys = Object.keys(bag);
      for (var i = 0; i < keys.length; i++) {
        var key = keys[i];
        var value;
        try {
          value = bag[key];
        } catch (error) {
          continue;
        }
        var kind = typeof value;
        if (ID_KEY.test(key)) {
          if (!found.id && (kind === 'string' || kind === 'number') && String(value).trim() !== '') {
            found.id = clip(value, 500);
            found.idSource = source + '.' + key;
          }
        } else if (SELF_KEY.test(key)) {
          if (kind === 'boolean') hint(value, source + '.' + key, true);
        } else if (DIRECTION_KEY.test(key)) {
          if (kind === 'string' || kind === 'number' || kind === 'boolean') hint(value, source + '.' + key, false);
        } else if (!nested && NESTED_KEY.test(key)) {
          inspect(value, source + '.' + key, true);
        }
      }
    }

    var node = candidate;
    for (var level = 0; level < 4 && node && node.nodeType === 1; level++, node = node.parentElement) {
      if (!found.id) {
        for (var a = 0; a < ID_ATTRIBUTES.length; a++) {
          var id = node.getAttribute(ID_ATTRIBUTES[a]);
          if (id !== null && id.trim() !== '') {
            found.id = clip(id, 500);
            found.idSource = 'attribute:' + ID_ATTRIBUTES[a];
            break;
          }
        }
      }
      for (var d = 0; d < DIRECTION_ATTRIBUTES.length; d++) {
        var name = DIRECTION_ATTRIBUTES[d];
        hint(node.getAttribute(name), 'attribute:' + name, name === 'data-is-self');
      }
      var keys = [];
      try {
        keys = Object.keys(node);
      } catch (error) {
        keys = [];
      }
      for (var p = 0; p < keys.length; p++) {
        if (keys[p].indexOf('__reactProps$') !== 0) continue;
        try {
          inspect(node[keys[p]], 'reactProps:' + level, false);
        } catch (error) {
          // a property that cannot be read gives nothing
        }
      }
      for (var f = 0; f < keys.length; f++) {
        if (keys[f].indexOf('__reactFiber$') !== 0) continue;
        try {
          var fiber = node[keys[f]];
          for (var fiberLevel = 0; fiberLevel < 4 && fiber; fiberLevel++, fiber = fiber.return) {
            inspect(fiber.memoizedProps, 'reactFiber:' + level + ':' + fiberLevel, false);
            inspect(fiber.pendingProps, 'reactPending:' + level + ':' + fiberLevel, false);
          }
        } catch (error) {
          // a fiber that cannot be walked gives nothing more
        }
      }
    }
    return found;
  }

  // The bubble's words without the name and time the page writes first.
  function bodyText(raw, customerName) {
    var text = clip(raw, 2000).replace(TIME_PREFIX, '');
    if (customerName && text.indexOf(customerName) === 0) text = text.slice(customerName.length).trim();
    return text.replace(TIME_PREFIX, '').trim();
  }

  // A message's words without the read state the page writes after them.
  function cleanText(body) {
    return body.replace(/\s*(已读|未读)$/, '').trim();
  }

  function center(node) {
    var box = node.getBoundingClientRect();
    return box.left + box.width / 2;
  }

  function customerNameOf(doc, root, place, activeSession) {
    var candidates = [];
    if (place.xianyu) {
      var headers = all(root, 'div,span,strong,p').filter(function (node) {
        if (node.children.length > 2) return false;
        var text = clip(textOf(node), 120);
        return dom.isXianyuHeader(text) && visible(node);
      });
      headers.sort(function (a, b) {
        var top = a.getBoundingClientRect().top - b.getBoundingClientRect().top;
        return top !== 0 ? top : a.children.length - b.children.length;
      });
      if (headers.length) {
        candidates.push(clip(textOf(headers[0]), 120).replace(/\s*[（(][^()（）]{1,50}[）)]$/, ''));
      }
    }
    if (place.pinduoduo && activeSession) {
      var nickname = activeSession.querySelector('.nickname-span,[class*="user-name"],[class*="buyer-name"]');
      candidates.push(clip(textOf(nickname), 120));
    }
    candidates.push(clip(attribute(activeSession, 'data-customer-name'), 120));
    var nameSelector = place.xianyu
      ? '[class*="nickname"],[class*="user-name"],[class*="userName"],[class*="chat-header"] [class*="name"],' +
        '[class*="chatHeader"] [class*="name"]'
      : '[class*="nickname"],[data-customer-name],[class*="user-name"]';
    var best = null;
    all(root, nameSelector).forEach(function (node) {
      if (!visible(node)) return;
      var text = clip(textOf(node), 120);
      if (text.length < 1 || text.length > 80) return;
      if (!best || node.children.length < best.node.children.length) best = { node: node, text: text };
    });
    if (best) candidates.push(best.text);
    // A session row's text goes on after the name (its time, its last
    // message): its first word is the name. Every other candidate is a name
    // as the page writes it, blanks inside included ("小 明" is not "小").
    if (activeSession) candidates.push(clip(textOf(activeSession), 120).split(' ')[0]);
    return clip(firstFilled(candidates), 120);
  }

  function conversationIsOpen(root) {
    return all(root, 'button,[role="button"]').some(function (button) {
      return visible(button) && clip(textOf(button), 80).indexOf('结束会话') >= 0 && !button.disabled &&
        !button.hasAttribute('disabled') && button.getAttribute('aria-disabled') !== 'true' &&
        !hasWord(classOf(button), 'disabled');
    });
  }

  function messageCandidates(scope, place) {
    var meituanBubbles = false;
    var nodes;
    var selector = place.pinduoduo ? 'li.onemsg' : '[class*="bubbleItem"]';
    if (place.pinduoduo) {
      nodes = all(scope, selector).filter(function (node) { return !!node.querySelector('.msg-content-box'); });
    } else {
      nodes = all(scope, selector);
      meituanBubbles = nodes.length > 0;
      if (!meituanBubbles) {
        selector = GENERIC_MESSAGES;
        nodes = all(scope, selector);
      }
    }
    nodes = nodes.filter(function (node) {
      var text = clip(textOf(node), 2200);
      if (!text || !visible(node) || SYSTEM_MESSAGE.test(text)) return false;
      if (notices.markedAsNotice(node)) return false;
      // A long text is a stretch of the list when other candidates sit
      // inside it; a bubble of its own is a buyer's long message, read
      // (cut) like any other.
      if (text.length > 2000 && node.querySelector(selector)) return false;
      if (CONTROL_TEXTS.indexOf(text) >= 0) return false;
      if (place.pinduoduo) return true;
      return !Array.prototype.some.call(node.children, function (child) {
        if (child.matches('[data-msg-id],[data-message-id]')) return true;
        var name = classOf(child);
        return MESSAGE_CLASS.test(name) && !CONTENT_CLASS.test(name);
      });
    });
    return { nodes: nodes, meituanBubbles: meituanBubbles };
  }

  function directionOf(candidate, place, meituanBubble, metadata, right, outboundClass) {
    if (place.pinduoduo) {
      var has = function (selector) { return candidate.matches(selector) || !!candidate.querySelector(selector); };
      if (has('.buyer-item')) return ['INBOUND', 'PINDUODUO_MESSAGE_SIDE_CLASS'];
      if (has('.cs-item')) return ['OUTBOUND', 'PINDUODUO_MESSAGE_SIDE_CLASS'];
      return [right ? 'OUTBOUND' : 'INBOUND', 'PINDUODUO_POSITION'];
    }
    if (meituanBubble) return [/reverse/i.test(classOf(candidate)) ? 'OUTBOUND' : 'INBOUND', 'MEITUAN_BUBBLE_CLASS'];
    if (metadata.direction) return [metadata.direction, metadata.directionSource];
    if (outboundClass) return ['OUTBOUND', 'CLASS'];
    return [right ? 'OUTBOUND' : 'INBOUND', 'POSITION'];
  }

  function timeOf(candidate, rawText) {
    var match = TIME_WORD.exec(rawText);
    if (match) return match[1];
    var timeElement = candidate.querySelector('time');
    return firstFilled([clip(candidate.getAttribute('data-time'), 100), clip(attribute(timeElement, 'datetime'), 100)]);
  }

  function directIdOf(candidate, place) {
    // Xianyu redraws its bubbles with new "data-id" values: only message ids count there.
    if (place.xianyu) {
      return firstFilled([candidate.getAttribute('data-msg-id'), candidate.getAttribute('data-message-id')]);
    }
    var id = firstFilled([candidate.getAttribute('data-msg-id'), candidate.getAttribute('data-message-id'),
      candidate.getAttribute('data-id')]);
    if (!id && place.pinduoduo && candidate.id && candidate.id.indexOf('middlePanel_list_') === 0) id = candidate.id;
    return id;
  }

  function readMessages(candidates, scope, place, conversationId, customerName) {
    var messages = [];
    var occurrences = Object.create(null);
    var taken = Object.create(null);
    var scopeCenter = center(scope);
    candidates.nodes.forEach(function (candidate) {
      var content = place.pinduoduo
        ? candidate.querySelector('.msg-content-box')
        : candidate.querySelector('[class*="contentContainer"],[class*="messageText"],[class*="msgText"]') || candidate;
      var preferred = content.querySelector('[class*="preText"],pre,[class*="textContent"]') || content;
      if (notices.markedAsNotice(content) || notices.markedAsNotice(preferred)) return;
      // A receipt alone ("对方已读") is a notice before its read state is cut.
      var body = bodyText(textOf(preferred), customerName);
      if (notices.isNoticeText(body)) return;
      var text = cleanText(body);
      if (!text || SYSTEM_MESSAGE.test(text) || NON_MESSAGE_TEXTS.indexOf(text) >= 0 || notices.isNoticeText(text)) {
        return;
      }

      var metadata = messageMetadata(candidate);
      var contentCenter = center(content);
      var right = contentCenter > scopeCenter + 12;
      var outboundClass = OUTBOUND_CLASS.test(classOf(candidate) + ' ' + classOf(candidate.parentElement));
      var decided = directionOf(candidate, place, candidates.meituanBubbles, metadata, right, outboundClass);
      var direction = decided[0];
      var createdAt = timeOf(candidate, clip(textOf(candidate), 2200));

      var countKey = direction + '\u0000' + text;
      var occurrence = (occurrences[countKey] || 0) + 1;
      occurrences[countKey] = occurrence;
      var fallback = conversationId + ':' + direction + ':' + createdAt + ':' + text +
        (occurrence > 1 ? ':' + occurrence : '');
      var directId = directIdOf(candidate, place);
      var externalId = clip(directId || fallback, 500);
      var takenKey = direction + '|' + externalId + '|' + text;
      if (taken[takenKey]) return;
      taken[takenKey] = true;

      messages.push({
        externalId: externalId,
        direction: direction,
        text: text,
        createdAt: createdAt,
        occurrence: occurrence,
        identitySource: directId ? 'DIRECT_ATTRIBUTE' : 'FALLBACK',
        discoveredExternalId: metadata.id,
        discoveredIdentitySource: metadata.idSource,
        directionSource: decided[1],
        className: clip(classOf(candidate), 180),
        parentClass: clip(classOf(candidate.parentElement), 180),
        position: { contentCenter: Math.round(contentCenter), rootCenter: Math.round(scopeCenter) }
      });
    });
    return messages;
  }

  // The chat panel of one document, or null when it has none (or is a page
  // of the pharmacy workbench other than its IM).
  function readDocument(doc, framePath) {
    var address = doc.location || {};
    var host = String(address.hostname || '').toLowerCase();
    var path = String(address.pathname || '');
    var meituanPharmacy = hostIs(host, hosts.meituanPharmacy);
    if (meituanPharmacy && path !== '/im') return null;
    var place = {
      xianyu: hostIs(host, hosts.xianyu),
      pinduoduo: hostIs(host, hosts.pinduoduo) && path.indexOf('/chat-merchant') === 0
    };

    var root = place.xianyu ? doc.querySelector('html.page-im,#ice-container')
      : place.pinduoduo ? doc.querySelector('.merchantApp')
      : doc.querySelector(GENERIC_ROOTS);
    if (!root) return null;

    var composer = firstVisible(root, 'textarea[placeholder="请输入消息"]') || firstVisible(root, 'textarea') ||
      firstVisible(root, '[contenteditable="true"]');
    var connectionInterrupted = place.xianyu && !!doc.body &&
      /连接中断\s*[，,]?\s*请重连/.test(clip(textOf(doc.body), 12000));

    var currentTabActive = true;
    if (meituanPharmacy) {
      var tab = all(doc, 'li.tab-item,[role="tab"]').filter(function (node) {
        return visible(node) && clip(textOf(node), 40) === '当前会话';
      })[0];
      currentTabActive = !!tab && (hasWord(classOf(tab), 'active') || tab.getAttribute('aria-selected') === 'true');
    }

    var activeSession = place.xianyu ? null
      : place.pinduoduo ? firstVisible(doc, '.chat-item > .chat-item-box.active')
      : firstVisible(doc, ACTIVE_SESSIONS);
    var customerName = customerNameOf(doc, root, place, activeSession);
    var pinduoduoIdentity = '';
    // Pinduoduo's customer rows carry no ids; the avatar stands for the customer.
    if (place.pinduoduo && activeSession) {
      pinduoduoIdentity = clip(attribute(activeSession.querySelector('img'), 'src'), 500);
    }
    var conversationId = clip(firstFilled([
      clip(attribute(activeSession, 'data-conversation-id'), 500),
      clip(attribute(activeSession, 'data-session-id'), 500),
      clip(attribute(activeSession, 'data-id'), 500),
      pinduoduoIdentity,
      clip(root.getAttribute('data-conversation-id'), 500),
      customerName
    ]), 500);
    var conversationOpen = !meituanPharmacy || conversationIsOpen(root);

    var scope = root;
    if (place.xianyu) {
      scope = doc.querySelector('#message-list-scrollable') || doc.querySelector('#msg-list-container') || root;
    } else if (place.pinduoduo) {
      scope = root.querySelector('.msg-list') || root;
    }
    var candidates = messageCandidates(scope, place);
    // The list still shows the bubbles of the customer whose chat was open
    // before the click on another customer's row: they are not this
    // conversation's, and nothing of the chat is read as ready until the
    // page has drawn it.
    var switchPending = (place.pinduoduo || meituanPharmacy) &&
      dom.shownForOther(dom.switchBubbles(scope), conversationId);
    var messages = readMessages(candidates, scope, place, conversationId, customerName);

    var productTitle = place.pinduoduo ? clip(textOf(root.querySelector('.good-content p')), 300) : '';
    if (!productTitle) productTitle = clip(textOf(root.querySelector('[class*="product"],[class*="goods"]')), 300);

    return {
      detected: true,
      realtimeReady: !!composer && currentTabActive && !!customerName && conversationOpen && !connectionInterrupted &&
        !switchPending,
      connectionInterrupted: connectionInterrupted,
      switchPending: switchPending,
      currentTabActive: currentTabActive,
      conversationOpen: conversationOpen,
      framePath: framePath,
      rootSelector: selectorFor(root),
      composerSelector: composer ? selectorFor(composer) : '',
      customerName: customerName || DEFAULT_CUSTOMER,
      customerRef: clip(firstFilled([
        clip(attribute(activeSession, 'data-customer-id'), 500),
        clip(attribute(activeSession, 'data-user-id'), 500),
        pinduoduoIdentity,
        customerName
      ]), 500),
      conversationId: conversationId,
      productTitle: productTitle,
      messages: messages
    };
  }

  var messaging = {
    detected: false,
    realtimeReady: false,
    customerName: '',
    customerRef: '',
    conversationId: '',
    productTitle: '',
    messages: []
  };
  var documents = collectDocuments();
  for (var i = 0; i < documents.length; i++) {
    var reading = null;
    try {
      reading = readDocument(documents[i].doc, documents[i].framePath);
    } catch (error) {
      reading = null;
    }
    if (!reading) continue;
    messaging = reading;
    if (reading.messages.length > 0 || reading.realtimeReady) break;
  }
  return { href: String(location.href), title: String(document.title), messaging: messaging };
})
