// One step along the back office's own menu towards the review list: at
// most one click per run, on the top document. Pinduoduo's prescription
// list is reached only through its shipping menu ("发货管理" first, then
// "处方单管理" once it shows); Taobao's sold-order list through "订单管理"
// and "已卖出宝贝". An entry is found by its exact visible text, so a
// sibling entry is never clicked in its place. Called with the shared
// approval list helpers (approval_list_page.js).
(function approvalListRouteProgress(page) {
  'use strict';

  var CANDIDATES = 'a,button,[role="button"],span,div';
  var MAX_ANCESTOR_LEVELS = 6;

  function childCount(node) {
    return node.children ? node.children.length : 0;
  }

  // The visible element whose text is exactly `label`, the one with the
  // fewest child elements.
  function findEntry(label) {
    var best = null;
    page.all(document, CANDIDATES).forEach(function (node) {
      if (page.clip(page.textOf(node), 80) !== label || !page.visible(node)) return;
      if (best === null || childCount(node) < childCount(best)) best = node;
    });
    return best;
  }

  function clickable(node) {
    var tag = String(node.tagName || '').toUpperCase();
    if (tag === 'A' || tag === 'BUTTON') return true;
    var role = node.getAttribute && node.getAttribute('role');
    if (role === 'button' || role === 'menuitem') return true;
    if (typeof node.onclick === 'function' || (node.hasAttribute && node.hasAttribute('onclick'))) return true;
    var view = node.ownerDocument && node.ownerDocument.defaultView;
    var style = view ? view.getComputedStyle(node) : null;
    return !!style && style.cursor === 'pointer';
  }

  // The entry's nearest clickable ancestor within six levels (the entry
  // itself first), else the entry.
  function clickTarget(node) {
    var current = node;
    for (var level = 0; current && current.nodeType === 1 && level <= MAX_ANCESTOR_LEVELS; level++) {
      if (clickable(current)) return current;
      current = current.parentElement;
    }
    return node;
  }

  function click(node) {
    var target = clickTarget(node);
    ['mousedown', 'mouseup'].forEach(function (type) {
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window }));
    });
    target.click();
  }

  // Clicks the first entry of `labels` that is shown.
  function step(platform, labels, notFound) {
    for (var i = 0; i < labels.length; i++) {
      var entry = findEntry(labels[i]);
      if (entry) {
        click(entry);
        return { progressed: true, ready: false, platform: platform, step: labels[i] };
      }
    }
    return { progressed: false, ready: false, platform: platform, reason: notFound };
  }

  var office = page.backOffice();
  if (office === 'pinduoduo') {
    if (page.pinduoduoListEvidence([document])) {
      return { progressed: false, ready: true, reason: 'PINDUODUO_PRESCRIPTION_LIST_VISIBLE' };
    }
    return step('pinduoduo', ['处方单管理', '发货管理'], 'PINDUODUO_PRESCRIPTION_MENU_NOT_FOUND');
  }
  if (office === 'taobao') {
    if (page.soldOrderListVisible(page.visibleText([document], 16000))) {
      return { progressed: false, ready: true, reason: 'TAOBAO_SOLD_ORDER_LIST_VISIBLE' };
    }
    return step('taobao', ['已卖出宝贝', '订单管理'], 'TAOBAO_SOLD_ORDER_MENU_NOT_FOUND');
  }
  return { progressed: false, ready: false, reason: 'UNSUPPORTED_APPROVAL_ROUTE' };
})
