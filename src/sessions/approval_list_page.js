// What the approval list scripts share: the review hosts, visible text of
// the top document and its readable frames, the per-host route rules and
// the list evidence of each back office. The back end calls this function
// with the shared DOM helpers (page_dom.js) and the hosts and hands the
// object it returns to one approval list script (approval_list_readiness.js,
// approval_list_route_progress.js).
//
// Lengths and cuts count UTF-16 code units, as the page does.
(function approvalListPage(dom, hosts) {
  'use strict';

  var PDD_LIST_TEXT = /处方单号|处方号|订单号|订单编号|审核状态|待审核|去审核|审核通过/;
  var PDD_LIST_CONTAINERS = 'table,[role="table"],[class*="table" i],[class*="list" i]';
  var PDD_LIST_ROWS = 'tr,[role="row"],[class*="row" i],[class*="item" i]';
  var SOLD_ORDER_COUNT = /共查询到\s*\d+\s*个订单/;

  var clip = dom.clip;
  var textOf = dom.textOf;
  // Positive size and shown.
  var visible = dom.visible;

  // Matches of `selector` in `scope`, the page's document when there is no
  // scope; an invalid selector matches nothing.
  function all(scope, selector) {
    return dom.all(scope || document, selector);
  }

  // The top document and every frame document it can read, frames of
  // frames included.
  function documents() {
    return dom.documents();
  }

  function visibleText(docs, max) {
    var parts = docs.map(function (doc) { return doc.body ? textOf(doc.body) : ''; });
    return clip(parts.join(' '), max);
  }

  function host() {
    return String(location.hostname || '').toLowerCase();
  }

  function isTaobaoHost(name) {
    return name === hosts.qianniuWeb || name === hosts.taobaoSeller;
  }

  // Which back office the top page is on: "jd", "meituan", "pinduoduo",
  // "taobao" or "other".
  function backOffice() {
    var name = host();
    if (name === hosts.jdPrescription) return 'jd';
    if (name === hosts.meituanPharmacy) return 'meituan';
    if (name === hosts.pinduoduo) return 'pinduoduo';
    if (isTaobaoHost(name)) return 'taobao';
    return 'other';
  }

  // Whether the top page is on its back office's review list route.
  function routeMatches() {
    var path = String(location.pathname || '');
    var lower = path.toLowerCase();
    switch (backOffice()) {
      case 'jd': return path.indexOf('/rx/rxInfo_list.action') === 0;
      case 'meituan': return path === '/main/frame' && /ysorder/i.test(String(location.hash || ''));
      case 'pinduoduo': return lower.indexOf('/chat-merchant') !== 0 && lower.indexOf('/login') !== 0;
      case 'taobao': return lower.indexOf('/home.htm/trade-platform/tp/sold') === 0;
      default: return false;
    }
  }

  // A visible table or list of Pinduoduo's prescription orders: its text
  // names a prescription or order column or a review state, and it holds
  // at least one row.
  function pinduoduoListEvidence(docs) {
    return docs.some(function (doc) {
      return all(doc, PDD_LIST_CONTAINERS).some(function (node) {
        if (!visible(node)) return false;
        if (!PDD_LIST_TEXT.test(clip(textOf(node), 5000))) return false;
        return all(node, PDD_LIST_ROWS).length > 0;
      });
    });
  }

  // The sold-order list of the Taobao back office.
  function soldOrderListVisible(text) {
    return text.indexOf('订单管理') >= 0 && text.indexOf('已卖出宝贝') >= 0 &&
      (text.indexOf('订单号') >= 0 || SOLD_ORDER_COUNT.test(text));
  }

  return {
    clip: clip,
    textOf: textOf,
    all: all,
    visible: visible,
    documents: documents,
    visibleText: visibleText,
    host: host,
    backOffice: backOffice,
    routeMatches: routeMatches,
    pinduoduoListEvidence: pinduoduoListEvidence,
    soldOrderListVisible: soldOrderListVisible
  };
})
