// Reads a platform's prescription review page for proof that the order's
// approval went through, clicking nothing: a success text (not the one the
// page showed when this order's approval began), the order's row
// marked passed, or the row gone from a review list that has finished
// loading after the approval was submitted. A confirmed approval moves the
// page's approval target to "verified".
(function readApprovalReceipt(page, action) {
  'use strict';

  var FAILURE = /[^。！？\r\n]{0,80}(审核失败|操作失败|提交失败|处理失败|系统错误|网络异常|请重试|失败原因)[^。！？\r\n]{0,80}/;
  var LOADING_TEXT = /(正在加载|加载中)(\.\.\.|…)/;
  var SUBMIT_LABELS = ['通过，并审核下一单', '通过并审核下一单', '确认通过'];

  var adapter = action && typeof action.adapter === 'string' ? action.adapter : '';
  var key = page.keyOf(action);
  var text = page.pageText(20000);

  function excerpt(pattern) {
    var found = pattern.exec(text);
    return found ? page.normalise(found[0], 200) : '';
  }

  function holdsAny(words) {
    return words.some(function (word) {
      return text.indexOf(word) >= 0;
    });
  }

  function pageMarker() {
    switch (adapter) {
      case 'jd_prescription':
        return holdsAny(['处方管理', '全部处方', '待审核']);
      case 'meituan_prescription':
        return holdsAny(['处方审核', '待审核', '去审核']);
      case 'pinduoduo_prescription':
        return holdsAny(['处方单管理']);
      case 'taobao_prescription':
        return holdsAny(['订单管理']) && holdsAny(['通过', '不通过']);
      default:
        return false;
    }
  }

  var answer = {
    successText: page.successText(text),
    failureText: excerpt(FAILURE),
    routeMatches: page.routeMatches(adapter),
    pageMarkerPresent: pageMarker(),
    detailMarkerPresent: adapter === 'meituan_prescription' &&
      holdsAny(['处方详情', '您有待审核的处方', '请尽快审核', '后未审核订单将自动取消']),
    loadingPresent: page.everywhere('[aria-busy="true"],.el-loading-mask,[class*="loading"],[class*="Loading"]')
      .length > 0 || LOADING_TEXT.test(text),
    orderPresent: false,
    pendingPresent: false,
    passedForOrder: false,
    submitControlPresent: page.everywhere('button,a,[role="button"]').some(function (node) {
      return SUBMIT_LABELS.indexOf(page.labelOf(node)) >= 0;
    })
  };
  answer.listReady = answer.routeMatches && answer.pageMarkerPresent && !answer.detailMarkerPresent &&
    !answer.loadingPresent;

  if (key) {
    page.orderRows(adapter, key).forEach(function (row) {
      var rowText = page.textOf(row, 5000);
      answer.orderPresent = true;
      if (/待审核|等待审核|去审核/.test(rowText)) answer.pendingPresent = true;
      if (/审核通过|已通过/.test(rowText)) answer.passedForOrder = true;
    });
  }

  // Only the approval this page is working on counts: a target left by
  // another order says nothing about this one.
  var target = page.target();
  var ours = !!target && !!key && target.key === key;
  // The notice that was showing when this order's approval began is no
  // receipt of it.
  if (ours && answer.successText && answer.successText === target.successBefore) {
    answer.staleSuccessText = answer.successText;
    answer.successText = '';
  }
  var removed = page.adapters.indexOf(adapter) >= 0 && ours &&
    ['submitted', 'confirmed', 'verified'].indexOf(target.stage) >= 0 && answer.listReady &&
    !answer.orderPresent && !answer.failureText;

  answer.verified = !!answer.successText || answer.passedForOrder || removed;
  answer.receiptSource = answer.successText ? 'explicit_success_text'
    : answer.passedForOrder ? 'order_status_passed'
      : removed ? 'pending_row_removed_from_ready_list' : '';
  if (answer.verified && ours) target.stage = 'verified';
  answer.targetStage = target ? target.stage : '';
  return answer;
})(__APPROVAL_PAGE__, __ACTION_JSON__)
