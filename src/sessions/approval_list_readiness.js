// Whether the approval window shows its review list, ready to be read:
// on the list route, the back office's list marker present, no detail page
// over it and nothing loading. Reads only. Called with the shared approval
// list helpers (approval_list_page.js).
(function approvalListReadiness(page) {
  'use strict';

  var MARKERS = {
    jd: /处方管理|全部处方|待审核/,
    meituan: /处方审核|待审核|去审核/
  };
  var MEITUAN_DETAIL = /处方详情|您有待审核的处方|请尽快审核|后未审核订单将自动取消/;
  var LOADING_ELEMENTS = '[aria-busy="true"],.el-loading-mask,[class*="loading"],[class*="Loading"]';
  var LOADING_TEXT = /正在加载|加载中(?:\.{3}|…)/;

  var docs = page.documents();
  var text = page.visibleText(docs, 16000);
  var office = page.backOffice();
  var routeMatches = page.routeMatches();
  var pddListEvidence = office === 'pinduoduo' && page.pinduoduoListEvidence(docs);

  var pageMarkerPresent;
  if (office === 'jd' || office === 'meituan') pageMarkerPresent = MARKERS[office].test(text);
  else if (office === 'pinduoduo') pageMarkerPresent = pddListEvidence;
  else pageMarkerPresent = page.soldOrderListVisible(text);

  var detailMarkerPresent = office === 'meituan' && MEITUAN_DETAIL.test(text);
  var loadingPresent = LOADING_TEXT.test(text) || docs.some(function (doc) {
    return page.all(doc, LOADING_ELEMENTS).some(page.visible);
  });
  var documentReady = document.readyState !== 'loading';

  var reason = null;
  if (!routeMatches) reason = 'route_not_ready';
  else if (detailMarkerPresent) reason = 'detail_page_still_visible';
  else if (loadingPresent) reason = 'page_loading';
  else if (!pageMarkerPresent) reason = 'list_marker_not_found';
  else if (!documentReady) reason = 'document_not_ready';

  return {
    ready: reason === null,
    routeMatches: routeMatches,
    pageMarkerPresent: pageMarkerPresent,
    pddListEvidence: pddListEvidence,
    detailMarkerPresent: detailMarkerPresent,
    loadingPresent: loadingPresent,
    reason: reason
  };
})
