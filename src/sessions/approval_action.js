// One step of approving an order on a platform's prescription review page.
// The approval target kept in the page (window.__ovrenApprovalTarget) says
// how far the approval got: locate -> (Meituan) details_opening ->
// submitted -> confirmed -> verified. A run clicks at most one control and
// answers {clicked, recoverable, stage, reason, buttonText, openAttempts}
// (members as they apply): "clicked" only for a control that submits or
// opens the approval itself, "recoverable" when another run may still get
// further.
(function runApprovalAction(page, action) {
  'use strict';

  var CONFIRM_LABELS = ['确定', '确认', '确认通过', '审核通过', '通过审核'];
  var MEITUAN_ENTRY_LABELS = ['去审核', '审核'];
  var MEITUAN_APPROVE_LABELS = ['通过，并审核下一单', '通过并审核下一单', '审核通过', '通过'];
  var PINDUODUO_ENTRY_LABELS = ['去审核', '审核', '审核通过', '通过'];
  var PRESCRIPTION_WORDS = ['处方单', '处方', '药品'];

  var adapter = action && typeof action.adapter === 'string' ? action.adapter : '';
  var key = page.keyOf(action);
  if (!key) return { clicked: false, recoverable: false, reason: 'ORDER_ID_MISSING' };

  var onDetail = page.onPinduoduoDetail(adapter, key);
  var target = page.target();
  if (!target || target.key !== key || target.adapter !== adapter) {
    var stage = 'locate';
    if (onDetail) stage = 'submitted';
    else if (adapter === 'meituan_prescription' && action.directDetail === true) stage = 'details_opening';
    // A success notice already on the page (an earlier order's, still
    // showing) says nothing of this order: the receipt counts only another.
    target = {
      key: key, adapter: adapter, stage: stage, startedAt: Date.now(), openAttempts: 0,
      successBefore: page.successText(page.pageText(20000))
    };
    window.__ovrenApprovalTarget = target;
  }

  function buttonText(node) {
    return page.normalise(page.labelOf(node), 80);
  }

  function holdsAny(text, words) {
    return words.some(function (word) {
      return text.indexOf(word) >= 0;
    });
  }

  function confirmationControl() {
    var pageWords = null;
    return page.controls(null, CONFIRM_LABELS).filter(function (node) {
      if (adapter !== 'taobao_prescription' && adapter !== 'pinduoduo_prescription') return true;
      var dialogText = page.textOf(page.dialogOf(node), 5000);
      if (adapter === 'taobao_prescription') {
        return dialogText.indexOf('订单审核') >= 0 && holdsAny(dialogText, ['处方药需求单', '药品需求单']);
      }
      if (holdsAny(dialogText, PRESCRIPTION_WORDS)) return true;
      var label = page.labelOf(node);
      if (label !== '审核通过' && label !== '通过审核') return false;
      if (pageWords === null) pageWords = holdsAny(page.pageText(12000), PRESCRIPTION_WORDS);
      return pageWords;
    })[0] || null;
  }

  // Pinduoduo's controls answer only to the whole pointer sequence, and its
  // links to the review are not followed by a synthetic click.
  function clickFully(node) {
    var control = (node.closest && node.closest('button,a,[role="button"]')) || node;
    var before = String(location.href);
    try {
      control.scrollIntoView({ block: 'center', inline: 'center' });
    } catch (error) { /* a node that cannot scroll is clicked where it is */ }
    try {
      control.focus({ preventScroll: true });
    } catch (error) { /* not focusable */ }
    var view = (control.ownerDocument && control.ownerDocument.defaultView) || window;
    try {
      var options = function (buttons) {
        return { bubbles: true, cancelable: true, composed: true, button: 0, buttons: buttons, view: view };
      };
      var pointer = typeof view.PointerEvent === 'function';
      if (pointer) control.dispatchEvent(new view.PointerEvent('pointerdown', options(1)));
      control.dispatchEvent(new view.MouseEvent('mousedown', options(1)));
      if (pointer) control.dispatchEvent(new view.PointerEvent('pointerup', options(0)));
      control.dispatchEvent(new view.MouseEvent('mouseup', options(0)));
      control.dispatchEvent(new view.MouseEvent('click', options(0)));
    } catch (error) {
      control.click();
    }
    var href = control.tagName === 'A' ? control.getAttribute('href') : null;
    if (!href) return;
    control.click();
    if (String(location.href) !== before) return;
    var origin = String(location.origin);
    var sameOrigin = href.charAt(0) === '/' || href.indexOf(origin + '/') === 0 || !origin || origin === 'null';
    if (sameOrigin) location.assign(href);
  }

  function orderRow() {
    return page.orderRows(adapter, key)[0] || null;
  }

  function submittedStep() {
    var confirm = confirmationControl();
    if (confirm && target.stage !== 'confirmed') {
      var label = buttonText(confirm);
      if (adapter === 'pinduoduo_prescription') clickFully(confirm);
      else confirm.click();
      target.stage = 'confirmed';
      return { clicked: true, recoverable: true, stage: 'confirm_clicked', buttonText: label };
    }
    if (adapter === 'pinduoduo_prescription' && !onDetail && target.openAttempts < 3) {
      var row = orderRow();
      var entry = row && page.firstControl(row, PINDUODUO_ENTRY_LABELS);
      if (entry) {
        var entryLabel = buttonText(entry);
        target.openAttempts += 1;
        clickFully(entry);
        return {
          clicked: false, recoverable: true, stage: 'pinduoduo_review_reopen', buttonText: entryLabel,
          openAttempts: target.openAttempts
        };
      }
    }
    return { clicked: false, recoverable: true, stage: 'awaiting_receipt' };
  }

  function failed(reason) {
    return { clicked: false, recoverable: false, reason: reason };
  }

  function meituanStep() {
    if (target.stage === 'locate') {
      var row = orderRow();
      if (!row) return failed('MEITUAN_ORDER_ROW_NOT_FOUND');
      var entry = page.firstControl(row, MEITUAN_ENTRY_LABELS);
      if (!entry) return failed('MEITUAN_REVIEW_ENTRY_NOT_FOUND');
      var entryLabel = buttonText(entry);
      entry.click();
      target.stage = 'details_opening';
      return { clicked: true, recoverable: true, stage: 'details_opening', buttonText: entryLabel };
    }
    var approve = page.firstControl(null, MEITUAN_APPROVE_LABELS);
    if (!approve) return { clicked: false, recoverable: true, stage: 'waiting_for_details' };
    var label = buttonText(approve);
    approve.click();
    target.stage = 'submitted';
    return { clicked: true, recoverable: true, stage: 'submitted', buttonText: label };
  }

  function pinduoduoLocate() {
    var row = orderRow();
    if (!row) return failed('PINDUODUO_ORDER_ROW_NOT_FOUND');
    var entry = page.firstControl(row, PINDUODUO_ENTRY_LABELS);
    if (!entry) return failed('PINDUODUO_APPROVE_CONTROL_NOT_FOUND');
    var label = buttonText(entry);
    target.openAttempts = 1;
    target.stage = 'submitted';
    clickFully(entry);
    return { clicked: false, recoverable: true, stage: 'pinduoduo_review_opening', buttonText: label };
  }

  function taobaoLocate() {
    var row = orderRow();
    if (!row) return failed('TAOBAO_PRESCRIPTION_CONFIRM_NOT_FOUND');
    var pass = page.firstControl(row, ['通过']);
    if (!pass || !page.firstControl(row, ['不通过'])) return failed('TAOBAO_PRESCRIPTION_REVIEW_PAIR_NOT_FOUND');
    pass.click();
    target.stage = 'submitted';
    return { clicked: false, recoverable: true, stage: 'taobao_confirmation_opening', buttonText: '通过' };
  }

  function jdLocate() {
    var row = page.orderRows(adapter, key).filter(function (candidate) {
      var text = page.textOf(candidate, 5000);
      return text.indexOf('待审核') >= 0 || text.indexOf('等待审核') >= 0;
    })[0];
    if (!row) return failed('JD_ORDER_ROW_NOT_FOUND');
    var pass = page.firstControl(row, ['通过']);
    if (!pass) return failed('JD_APPROVE_CONTROL_NOT_FOUND');
    pass.click();
    target.stage = 'submitted';
    return { clicked: true, recoverable: true, stage: 'submitted', buttonText: '通过' };
  }

  if (target.stage === 'submitted' || target.stage === 'confirmed') return submittedStep();
  if (adapter === 'meituan_prescription' && (target.stage === 'locate' || target.stage === 'details_opening')) {
    return meituanStep();
  }
  if (target.stage === 'locate') {
    if (adapter === 'pinduoduo_prescription') return pinduoduoLocate();
    if (adapter === 'taobao_prescription') return taobaoLocate();
    if (adapter === 'jd_prescription') return jdLocate();
  }
  return { clicked: false, recoverable: false, reason: 'UNSUPPORTED_APPROVAL_STAGE', stage: target.stage };
})(__APPROVAL_PAGE__, __ACTION_JSON__)
