// The message list of a JD page: the store's messages when it holds any,
// else the ".message" elements of the page with whatever the component tree
// tells about them. Texts have their white-space runs collapsed and trimmed.
// The page's own notices (`notices`, see platform_notices.js: a recall, a
// read receipt, an order card) are no messages and are left out.
(function jdMessageRead(page, notices) {
  'use strict';

  var normalise = page.normalise;

  // The text of a message's markup, read in a template's inert document: its
  // pictures never load and its handlers never run in the page. A message of
  // a picture alone has no text and is left out, as the other pages' readers
  // leave out a bubble without words.
  function renderedText(raw) {
    var holder = document.createElement('template');
    holder.innerHTML = raw;
    return normalise(holder.content.textContent);
  }

  // A page may go on listing the messages of the buyer it showed before
  // when it turns to the one who wrote last (the newest buyer message names
  // the buyer, the selected customer lags behind it). Those are no messages
  // of the buyer it shows: a buyer message is its writer's, a seller's
  // message is the buyer's whose message came last before it, and only the
  // shown buyer's (or those of no known buyer) are read.
  function fromStore(store) {
    var read = [];
    var lastInboundPin = null;
    var writer = '';
    page.storeMessages(store).forEach(function (message) {
      var raw = typeof message.undecoratedData === 'string' ? message.undecoratedData :
        typeof message.data === 'string' ? message.data : '';
      var text = renderedText(raw);
      if (message.side === 'LEFT') {
        lastInboundPin = message.pin;
        writer = normalise(message.pin).toLowerCase();
      }
      if (!text || notices.isNoticeText(text)) return;
      read.push({
        writer: writer,
        message: {
          externalId: page.text(page.first(message.mid, message.id, message.side + ':' + page.text(message.time) + ':' + text)),
          direction: message.side === 'RIGHT' ? 'OUTBOUND' : 'INBOUND',
          text: text,
          timestamp: page.text(message.time)
        }
      });
    });
    var sessionCustomer = window.session && window.session.customer;
    var customerRef = normalise(lastInboundPin) || normalise(sessionCustomer && sessionCustomer.pin);
    var shown = customerRef.toLowerCase();
    var messages = read.filter(function (entry) {
      return !entry.writer || !shown || entry.writer === shown;
    }).map(function (entry) {
      return entry.message;
    });
    return {messages: messages, currentCustomerRef: customerRef};
  }

  var SIDES = ['LEFT', 'RIGHT', 'INBOUND', 'OUTBOUND'];

  function qualifying(value) {
    if (!value || typeof value !== 'object') return null;
    var candidates = [value, value.message, value.msg, value.record, value.item];
    for (var i = 0; i < candidates.length; i += 1) {
      var candidate = candidates[i];
      if (!candidate || typeof candidate !== 'object') continue;
      var id = page.first(candidate.mid, candidate.messageId, candidate.msgId);
      var side = page.text(page.first(candidate.side, candidate.direction)).toUpperCase();
      if (page.present(id) && SIDES.indexOf(side) >= 0) {
        return {id: page.text(id), side: side, time: page.first(candidate.time, candidate.timestamp)};
      }
    }
    return null;
  }

  // Metadata of a message root: on the root or up to four ancestors, in
  // their props or up to eight components up from their fiber.
  function metadataOf(root) {
    var element = root;
    for (var level = 0; element && level <= 4; level += 1, element = element.parentElement) {
      var propsKey = page.ownKey(element, '__reactProps');
      var found = propsKey ? qualifying(element[propsKey]) : null;
      if (found) return found;
      var fiber = page.fiberOf(element);
      for (var up = 0; fiber && up < 8; up += 1, fiber = fiber.return) {
        found = qualifying(fiber.memoizedProps) || qualifying(fiber.pendingProps);
        if (found) return found;
      }
    }
    return null;
  }

  function hasClassOrContent(root, className, selector) {
    return root.classList.contains(className) || !!root.querySelector(selector);
  }

  function fromElements() {
    var roots = Array.prototype.slice.call(document.querySelectorAll('.message'));
    var messages = [];
    var lastInboundRoot = null;
    roots.forEach(function (root, index) {
      if (notices.markedAsNotice(root)) return;
      var inbound = hasClassOrContent(root, 'message_left', '.message_componet-left,.message__text_left,.message_left');
      var outbound = hasClassOrContent(root, 'message_right', '.message_componet-right,.message__text_right,.message_right');
      if (inbound) lastInboundRoot = root;
      var metadata = metadataOf(root);
      var isOutbound;
      if (metadata) {
        isOutbound = metadata.side === 'RIGHT' || metadata.side === 'OUTBOUND';
      } else {
        if (!inbound && !outbound) return;
        isOutbound = outbound;
      }
      var textElement = root.querySelector(isOutbound ? '.message__text_right,.message__text,.msg-text' :
        '.message__text_left,.message__text,.msg-text');
      var text = normalise(textElement && textElement.textContent);
      if (!text || notices.markedAsNotice(textElement) || notices.isNoticeText(text)) return;
      var timeElement = root.querySelector('.message__time_str,.message__time');
      var timestamp = metadata && page.present(metadata.time) ? page.text(metadata.time) :
        normalise(timeElement && timeElement.textContent);
      var externalId = page.first(metadata && metadata.id, root.getAttribute('data-mid'), root.getAttribute('data-id'),
        root.id) || (isOutbound ? 'out' : 'in') + ':' + timestamp + ':' + index + ':' + text;
      messages.push({externalId: page.text(externalId), direction: isOutbound ? 'OUTBOUND' : 'INBOUND', text: text,
        timestamp: timestamp});
    });
    var sessionCustomer = window.session && window.session.customer;
    var customerRef = normalise(sessionCustomer && sessionCustomer.pin);
    if (!customerRef && lastInboundRoot) {
      var name = lastInboundRoot.querySelector('.message__nickname .nickname__name,.nickname__name');
      customerRef = normalise(name && name.textContent);
    }
    return {ready: roots.length > 0, messages: messages, currentCustomerRef: customerRef};
  }

  var store = page.storeInPage();
  if (store) {
    var structured = fromStore(store);
    if (structured.messages.length > 0) {
      return {ready: true, messages: structured.messages, currentCustomerRef: structured.currentCustomerRef};
    }
  }
  return fromElements();
})
