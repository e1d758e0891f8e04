// Takes the program's own reply back out of the reply box after its send
// did not go (refused, or the click found another conversation open): the
// box is emptied only while it still holds exactly that reply, whichever
// conversation the page shows now, so that no later click of the seller's
// sends it to the customer now open, and a text the seller typed stays.
(function clearReplyComposer(page, args) {
  'use strict';

  var place = page.chatRoots()[0];
  if (!place) return { cleared: false, reason: 'CHAT_SURFACE_NOT_FOUND' };
  var found = page.composer(place.root, args.composers || []);
  if (!found) return { cleared: false, reason: 'COMPOSER_NOT_VISIBLE' };
  var node = found.node;
  var previous = page.valueOf(node);
  if (previous !== String(args.reply)) return { cleared: false, reason: 'COMPOSER_HOLDS_OTHER_TEXT' };

  if (node.tagName === 'TEXTAREA') {
    if (node._valueTracker && typeof node._valueTracker.setValue === 'function') node._valueTracker.setValue(previous);
    var view = node.ownerDocument.defaultView || window;
    var descriptor = Object.getOwnPropertyDescriptor(view.HTMLTextAreaElement.prototype, 'value');
    if (descriptor && descriptor.set) descriptor.set.call(node, '');
    else node.value = '';
  } else {
    node.textContent = '';
  }
  node.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteContentBackward' }));
  node.dispatchEvent(new Event('change', { bubbles: true }));
  var sender = place.pinduoduo ? page.pinduoduoSender(node) : null;
  if (sender) sender.component.replyContentInput = '';
  return { cleared: page.valueOf(node) === '' };
})
