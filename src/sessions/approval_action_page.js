// What the approval action script and the approval receipt script share:
// text normalising, visibility, the documents of the page (frames included),
// the review list's rows and controls, the order's row, the approval target
// kept in the page, the page text, the success notice it shows and the
// back-office route of an adapter.
// The back end calls this function with the shared DOM helpers (page_dom.js)
// and the back-office hosts and hands the object it returns to one script
// (see platform_approval_action.cpp).
(function approvalActionPage(dom, hosts) {
  'use strict';

  var ADAPTERS = ['jd_prescription', 'taobao_prescription', 'meituan_prescription', 'pinduoduo_prescription'];
  var CONTROLS = 'button,a,[role="button"],span';
  var ROWS = 'tr,[role="row"],[class*="table-row"],[class*="order-item"],[class*="list-item"]';
  var JD_ROWS = 'tr,[role="row"],[class*="table-row"]';
  var KEY_ATTRIBUTES = ['data-order-id', 'data-id', 'data-row-key', 'data-external-id'];
  var DIALOG_CLASS = /dialog|modal|popup|Dialog|Modal/;
  var SUCCESS = /[^。！？\r\n]{0,80}(审核成功|操作成功|提交成功|处理成功|审核已通过)[^。！？\r\n]{0,80}/;

  var normalise = dom.clip;
  var rawText = dom.rawText;
  var textOf = dom.textOf;
  var classOf = dom.classOf;
  var all = dom.all;
  var visible = dom.visible;

  function labelOf(node) {
    return textOf(node, 100);
  }

  // The page's document, then every frame document that can be read.
  function documents() {
    return dom.documents();
  }

  function everywhere(selector) {
    var nodes = [];
    documents().forEach(function (doc) {
      nodes = nodes.concat(all(doc, selector).filter(visible));
    });
    return nodes;
  }

  function rows(adapter) {
    return everywhere(adapter === 'jd_prescription' ? JD_ROWS : ROWS);
  }

  // Visible controls inside `scope` (every document when none) labelled
  // exactly one of `labels`.
  function controls(scope, labels) {
    var nodes = scope ? all(scope, CONTROLS).filter(visible) : everywhere(CONTROLS);
    return nodes.filter(function (node) {
      return labels.indexOf(labelOf(node)) >= 0;
    });
  }

  function firstControl(scope, labels) {
    return controls(scope, labels)[0] || null;
  }

  function carriesKey(node, key) {
    return KEY_ATTRIBUTES.some(function (name) {
      return node.getAttribute && node.getAttribute(name) === key;
    });
  }

  // Does `row` belong to the order? Pinduoduo rows may name it only in
  // their data attributes (on the row or any node inside it).
  function rowHasKey(row, key, adapter) {
    if (textOf(row, 5000).indexOf(key) >= 0) return true;
    if (adapter !== 'pinduoduo_prescription') return false;
    if (carriesKey(row, key)) return true;
    var selector = KEY_ATTRIBUTES.map(function (name) {
      return '[' + name + ']';
    }).join(',');
    return all(row, selector).some(function (node) {
      return carriesKey(node, key);
    });
  }

  function orderRows(adapter, key) {
    return rows(adapter).filter(function (row) {
      return rowHasKey(row, key, adapter);
    });
  }

  // The nearest dialog around a control, else its parent.
  function dialogOf(node) {
    for (var at = node.parentElement; at; at = at.parentElement) {
      if (at.getAttribute('role') === 'dialog' || DIALOG_CLASS.test(classOf(at))) return at;
    }
    return node.parentElement || node.parentNode;
  }

  function pageText(limit) {
    var parts = [];
    documents().forEach(function (doc) {
      if (doc.body) parts.push(rawText(doc.body));
    });
    var text = parts.join(' ');
    return text.length > limit ? text.slice(0, limit) : text;
  }

  function keyOf(action) {
    var orderId = normalise(action && action.orderId, 1000);
    return orderId || normalise(action && action.externalId, 1000);
  }

  function target() {
    var held = window.__ovrenApprovalTarget;
    return held && typeof held === 'object' ? held : null;
  }

  // The first success notice in `text` (the page text), normalised, or "".
  function successText(text) {
    var found = SUCCESS.exec(text);
    return found ? normalise(found[0], 200) : '';
  }

  function pathOf(address) {
    try {
      return new URL(address).pathname;
    } catch (error) {
      return '';
    }
  }

  function hostOf(address) {
    try {
      return new URL(address).hostname.toLowerCase();
    } catch (error) {
      return '';
    }
  }

  function onPinduoduoDetail(adapter, key) {
    var address = String(location.href);
    return adapter === 'pinduoduo_prescription' && !!key &&
      pathOf(address).toLowerCase().indexOf('/orders/medicine/detail') >= 0 && address.indexOf(key) >= 0;
  }

  // Is the page on the adapter's review list (host and path)?
  function routeMatches(adapter) {
    var address = String(location.href);
    var host = hostOf(address);
    var path = pathOf(address);
    var fragment = String(location.hash || '').toLowerCase();
    switch (adapter) {
      case 'jd_prescription':
        return host === hosts.jd && path.indexOf('/rx/rxInfo_list.action') === 0;
      case 'meituan_prescription':
        return host === hosts.meituan && path.indexOf('/main/frame') === 0 && fragment.indexOf('ysorder') >= 0;
      case 'pinduoduo_prescription':
        return host === hosts.pinduoduo && path.indexOf('/chat-merchant') !== 0 && path.indexOf('/login') !== 0;
      case 'taobao_prescription':
        return hosts.taobao.indexOf(host) >= 0 && path.indexOf('/home.htm/trade-platform/tp/sold') === 0;
      default:
        return false;
    }
  }

  return {
    adapters: ADAPTERS,
    normalise: normalise,
    textOf: textOf,
    labelOf: labelOf,
    all: all,
    visible: visible,
    documents: documents,
    everywhere: everywhere,
    rows: rows,
    controls: controls,
    firstControl: firstControl,
    orderRows: orderRows,
    dialogOf: dialogOf,
    pageText: pageText,
    successText: successText,
    keyOf: keyOf,
    target: target,
    onPinduoduoDetail: onPinduoduoDetail,
    routeMatches: routeMatches
  };
})
