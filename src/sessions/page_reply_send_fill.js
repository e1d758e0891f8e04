// Types the reply into the reply box of the open conversation, only when
// that conversation is the reply's target and the box holds no text of the
// seller's (a draft is neither typed over nor sent with the reply). On
// Pinduoduo the chat component's own copy of the box is set as well. A box
// that does not take the whole reply (one that cuts it to its length) gets
// its earlier text back, so no part of the reply is left to be sent.
(function fillReplyComposer(page, args) {
  'use strict';

  var place = page.chatRoots()[0];
  if (!place) return { filled: false, reason: 'CHAT_SURFACE_NOT_FOUND' };
  if (place.interrupted) return { filled: false, reason: 'XIAN_YU_CONNECTION_INTERRUPTED' };
  if (!page.targetOpen(args.conversation)) {
    return { filled: false, reason: 'TARGET_CONVERSATION_NOT_OPEN', openConversation: page.openConversation() };
  }

  if (place.meituan) {
    var tab = page.all(place.doc, 'li.tab-item,[role="tab"]').filter(function (node) {
      return page.textOf(node) === '当前会话';
    })[0];
    var tabActive = !!tab && (page.hasWord(page.classOf(tab), 'active') || tab.getAttribute('aria-selected') === 'true');
    var selectedCustomer = page.textOf(place.root.querySelector('[class*="nickname"]'));
    var open = page.all(place.root, 'button,[role="button"]').some(function (button) {
      return page.textOf(button).indexOf('结束会话') >= 0 && !page.disabled(button);
    });
    // Which customer is open was checked above by the conversation's id.
    if (!tabActive || !open) {
      return { filled: false, reason: 'CURRENT_CONVERSATION_NOT_SENDABLE', currentTabActive: tabActive,
        selectedCustomer: selectedCustomer, conversationOpen: open };
    }
  }

  // The text typed into the box: an editor's placeholder inside it (a part
  // that cannot be edited) is none.
  function typedText(box) {
    if (box.tagName === 'TEXTAREA') return page.valueOf(box);
    var copy = box.cloneNode(true);
    Array.prototype.forEach.call(copy.querySelectorAll('[contenteditable="false"],[class*="placeholder"]'),
      function (part) { part.remove(); });
    return copy.textContent || '';
  }

  var found = page.composer(place.root, args.composers || []);
  if (!found) return { filled: false, reason: 'COMPOSER_NOT_VISIBLE' };
  var node = found.node;
  var reply = String(args.reply);
  var previous = page.valueOf(node);
  // A selector that now names an element no text is typed into (after a
  // redesign: the box's wrapper, a header, a checkbox) is a mismatch, and
  // the element is left as it is: writing the reply over it would wipe
  // what it holds, the real box and the seller's draft in it among them.
  if (node.tagName !== 'TEXTAREA' && !node.isContentEditable) {
    return { filled: false, reason: 'COMPOSER_NOT_FOUND', composerSelectorUsed: found.selector,
      composerTag: node.tagName.toLowerCase(), isXianyu: place.xianyu };
  }
  if (page.clip(typedText(node)) !== '' && page.clip(previous) !== page.clip(reply)) {
    return { filled: false, reason: 'COMPOSER_HOLDS_SELLER_TEXT', previousValue: previous,
      composerSelectorUsed: found.selector, isXianyu: place.xianyu };
  }
  function put(text, inputType) {
    if (node.tagName === 'TEXTAREA') {
      if (node._valueTracker && typeof node._valueTracker.setValue === 'function') {
        node._valueTracker.setValue(page.valueOf(node));
      }
      var view = node.ownerDocument.defaultView || window;
      var descriptor = Object.getOwnPropertyDescriptor(view.HTMLTextAreaElement.prototype, 'value');
      if (descriptor && descriptor.set) descriptor.set.call(node, text);
      else node.value = text;
    } else {
      node.textContent = text;
    }
    node.focus();
    node.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: inputType, data: text }));
    node.dispatchEvent(new Event('change', { bubbles: true }));
  }
  var previousMarkup = node.tagName === 'TEXTAREA' ? null : node.innerHTML;
  put(reply, 'insertText');

  var sender = place.pinduoduo ? page.pinduoduoSender(node) : null;
  if (sender) sender.component.replyContentInput = reply;
  var current = page.valueOf(node);
  var platformState = sender ? String(sender.component.replyContentInput) : '';
  var filled = page.clip(current) === page.clip(reply) && (!sender || page.clip(platformState) === page.clip(reply));
  if (!filled && page.clip(current) !== '') {
    put(previous, 'deleteContentBackward');
    if (previousMarkup !== null) node.innerHTML = previousMarkup;
    if (sender) sender.component.replyContentInput = previous;
    return { filled: false, reason: 'COMPOSER_REFUSED_REPLY', previousValue: previous, currentValue: current,
      platformStateValue: platformState, restoredValue: page.valueOf(node), composerSelectorUsed: found.selector,
      isXianyu: place.xianyu };
  }
  return {
    filled: filled,
    previousValue: previous,
    currentValue: current,
    platformStateValue: platformState,
    pinduoduoVueBridge: !!sender,
    pinduoduoSendMethod: sender ? sender.key : '',
    composerSelectorUsed: found.selector,
    isXianyu: place.xianyu
  };
})
