// Clicks the "重连" control of the Xianyu web IM's banner that reports an
// interrupted connection; a page without the banner is left alone. Called
// with the shared page helpers (conversation_activation_page.js).
(function reconnectXianyuIm(page) {
  'use strict';

  if (!page.connectionInterrupted()) {
    return { detected: false, clicked: false, state: 'CONNECTED_OR_CONNECTING' };
  }
  var control = null;
  page.all(document, 'button,a,[role="button"],div,span').forEach(function (node) {
    // A cheap look at the raw text first: most elements hold far more.
    if (page.clip(node.textContent).length > 8) return;
    if (page.textOf(node) !== '重连' || !page.visible(node, true)) return;
    if (!control || node.children.length < control.children.length) control = node;
  });
  if (!control) return { detected: true, clicked: false, state: 'RECONNECT_CONTROL_NOT_FOUND' };
  page.click(control, false);
  return { detected: true, clicked: true, state: 'RECONNECT_CLICKED', tag: control.tagName.toLowerCase(),
    className: page.clip(page.classOf(control), 300) };
})
