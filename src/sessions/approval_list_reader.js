// Reads a platform's prescription review list in an approval window: which
// back office the page is, whether it is the review list route, whether it
// asks for a login, and the rows waiting for review, each with the payload
// of its workflow task and the platform action that approves it. On a
// Meituan prescription detail page without a list, the open prescription is
// the one row. The back end calls this function with the shared DOM helpers
// (page_dom.js) and the platform hosts (see approval_list_reader.cpp).
//
// Synchronous and read-only: it never changes the page.
(function readApprovalList(dom, hosts) {
  'use strict';

  var ROW_SELECTOR = 'tr,[role="row"],[class*="table-row"],[class*="order-item"],[class*="list-item"]';
  var CONTROL_SELECTOR = 'button,a,[role="button"],span';
  var ROW_LIMIT = 1000;
  var PLATFORM_NAMES = {
    jd_prescription: '京麦',
    meituan_prescription: '美团',
    pinduoduo_prescription: '拼多多',
    taobao_prescription: '千牛'
  };
  var KINDS = {
    jd_prescription: 'jd_prescription_order',
    meituan_prescription: 'meituan_prescription_audit',
    pinduoduo_prescription: 'pinduoduo_prescription_order',
    taobao_prescription: 'taobao_prescription_order'
  };
  var APPROVE_TEXTS = {
    jd_prescription: ['通过'],
    taobao_prescription: ['通过'],
    pinduoduo_prescription: ['去审核', '审核', '审核通过', '通过'],
    meituan_prescription: ['去审核', '审核']
  };
  var CONTROL_LABELS = ['通过', '不通过', '去审核', '审核', '审核通过'];
  var DETAIL_APPROVE_TEXTS = ['通过，并审核下一单', '通过并审核下一单', '审核通过', '通过'];
  var LOGIN_WORDS = ['扫码', '二维码', '账号登录', '账户登录', '验证码登录', '登录京东', '登录美团', '请登录', '重新登录'];
  var LOGIN_SEGMENTS = ['login', 'passport', 'plogin', 'qrcode', 'qr', 'auth'];
  var PDD_LIST_WORDS = /处方单号|处方号|订单号|订单编号|审核状态|待审核|去审核|审核通过/;

  var clip = dom.clip;
  // The element's text as it stands.
  var textOf = dom.rawText;
  var classOf = dom.classOf;
  var all = dom.all;

  // Shown and not fully transparent.
  function visible(node) {
    return dom.visible(node, true);
  }

  function includesAny(text, words) {
    for (var i = 0; i < words.length; i += 1) {
      if (text.indexOf(words[i]) >= 0) return true;
    }
    return false;
  }

  // The top document and, breadth first, every frame whose document can be
  // read, each with its path: "/iframe[i]" per level, i the frame's index
  // among its sibling frames.
  function documents() {
    var found = [{ doc: document, framePath: '' }];
    for (var at = 0; at < found.length; at += 1) {
      var frames = all(found[at].doc, 'iframe');
      for (var i = 0; i < frames.length; i += 1) {
        var frame = frames[i];
        var inner = null;
        try {
          inner = frame.contentDocument;
        } catch (error) {
          inner = null;
        }
        if (!inner || !inner.documentElement) continue;
        var index = 0;
        var sibling = frame.parentNode ? frame.parentNode.firstElementChild : null;
        while (sibling && sibling !== frame) {
          if (sibling.tagName === 'IFRAME') index += 1;
          sibling = sibling.nextElementSibling;
        }
        found.push({ doc: inner, framePath: found[at].framePath + '/iframe[' + index + ']' });
      }
    }
    return found;
  }

  var endsWithDomain = dom.onDomain;

  function adapterOf(host) {
    if (host === hosts.jdPrescription || endsWithDomain(host, hosts.jdDomain)) return 'jd_prescription';
    if (host === hosts.meituanPharmacy) return 'meituan_prescription';
    if (host === hosts.pinduoduo) return 'pinduoduo_prescription';
    if (host === hosts.qianniuWeb || host === hosts.taobaoSeller) return 'taobao_prescription';
    return 'unsupported';
  }

  function routeMatchesFor(adapter, host, path, hash) {
    var lowerPath = path.toLowerCase();
    if (adapter === 'jd_prescription') {
      return host === hosts.jdPrescription && path.indexOf('/rx/rxInfo_list.action') === 0;
    }
    if (adapter === 'meituan_prescription') {
      return path.indexOf('/main/frame') === 0 && hash.toLowerCase().indexOf('ysorder') >= 0;
    }
    if (adapter === 'pinduoduo_prescription') {
      return lowerPath.indexOf('/chat-merchant') !== 0 && lowerPath.indexOf('/login') !== 0;
    }
    if (adapter === 'taobao_prescription') return lowerPath.indexOf('/home.htm/trade-platform/tp/sold') === 0;
    return false;
  }

  function jdLoginHost(host) {
    return (hosts.jdLoginHosts || []).indexOf(host) >= 0 || endsWithDomain(host, hosts.jdPassport);
  }

  function loginPathSegment(path) {
    var segments = path.toLowerCase().split('/');
    for (var i = 0; i < segments.length; i += 1) {
      if (LOGIN_SEGMENTS.indexOf(segments[i]) >= 0) return true;
    }
    return false;
  }

  function loginFormShown(docs) {
    for (var i = 0; i < docs.length; i += 1) {
      var doc = docs[i].doc;
      if (all(doc, 'input[type="password"]').some(visible)) return true;
      if (all(doc, 'input').some(function (input) {
        return (input.getAttribute('name') || '').toLowerCase().indexOf('login') >= 0;
      })) return true;
      var marked = all(doc, '[class],[id]').some(function (node) {
        var cls = classOf(node).toLowerCase();
        var id = (node.id || '').toLowerCase();
        var hit = cls.indexOf('login') >= 0 || id.indexOf('login') >= 0 || cls.indexOf('qrcode') >= 0 ||
          cls.indexOf('qr-code') >= 0;
        return hit && visible(node);
      });
      if (marked) return true;
    }
    return false;
  }

  function hasRowLike(node) {
    return all(node, 'tr,[role="row"],[class*="row"],[class*="item"]').length > 0;
  }

  function pddListEvidence(docs) {
    for (var i = 0; i < docs.length; i += 1) {
      var candidates = all(docs[i].doc, 'table,[role="table"],[role="grid"],[class]');
      for (var j = 0; j < candidates.length; j += 1) {
        var node = candidates[j];
        var tag = node.tagName;
        var role = node.getAttribute('role');
        var cls = classOf(node).toLowerCase();
        var tableLike = tag === 'TABLE' || role === 'table' || role === 'grid' || cls.indexOf('table') >= 0 ||
          cls.indexOf('list') >= 0;
        if (!tableLike || !visible(node)) continue;
        if (PDD_LIST_WORDS.test(clip(textOf(node), 5000)) && hasRowLike(node)) return true;
      }
    }
    return false;
  }

  // The labels of the row's visible controls that name an action this
  // reader looks for (other controls are never measured: on a list of a
  // thousand rows that is most of the work).
  function controlsOf(row) {
    var labels = [];
    var controls = all(row, CONTROL_SELECTOR);
    for (var i = 0; i < controls.length; i += 1) {
      var label = clip(controls[i].textContent, 80);
      if (CONTROL_LABELS.indexOf(label) >= 0 && visible(controls[i])) labels.push(label);
    }
    return labels;
  }

  function hasControl(controls, texts) {
    for (var i = 0; i < controls.length; i += 1) {
      if (texts.indexOf(controls[i]) >= 0) return true;
    }
    return false;
  }

  function pendingRow(adapter, text, controls) {
    if (adapter === 'taobao_prescription') {
      return hasControl(controls, ['通过', '去审核', '审核', '审核通过']) && hasControl(controls, ['不通过']);
    }
    if (adapter === 'pinduoduo_prescription') {
      return includesAny(text, ['待审核', '等待审核', '待处理', '待确认', '待审批', '处方']) &&
        hasControl(controls, APPROVE_TEXTS[adapter]);
    }
    return includesAny(text, ['待审核', '等待审核', '去审核']);
  }

  function orderIdOf(text) {
    var labelled = /(?:订单号|预约单号|问诊单号|订单编号|单号)\s*[:：]?\s*([A-Za-z0-9_-]{6,})/g;
    var first = '';
    var match;
    while ((match = labelled.exec(text)) !== null) {
      if (!first) first = match[1];
      if (/\d/.test(match[1])) return match[1];
    }
    var runs = text.match(/\d+/g) || [];
    var last = '';
    for (var i = 0; i < runs.length; i += 1) {
      if (runs[i].length >= 12 && runs[i].length <= 22) last = runs[i];
    }
    return last || first;
  }

  function labelledValue(text, labels) {
    var match = new RegExp('(?:' + labels + ')\\s*[:：]?\\s*([^\\s:：|]{1,120})').exec(text);
    return match ? match[1] : '';
  }

  function customerOf(text) {
    var jd = /jd_[A-Za-z0-9_-]+/.exec(text);
    if (jd) return jd[0];
    return labelledValue(text, '用户名|用户昵称|购药人|顾客');
  }

  function amountOf(text) {
    var match = /(?:应付金额|实付金额|订单金额|金额)\s*[:：]?\s*[¥￥]?\s*(\d+(?:\.\d+)?)/.exec(text);
    return match ? '¥' + match[1] : null;
  }

  function productOf(row) {
    var links = all(row, 'a');
    for (var i = 0; i < links.length; i += 1) {
      var text = clip(textOf(links[i]), 300);
      if (text.length >= 4 && !/^\d{6,}$/.test(text)) return text;
    }
    return '处方订单商品';
  }

  function rowIdOf(row) {
    var attributes = ['id', 'data-id', 'data-row-key', 'data-key', 'data-order-id'];
    for (var i = 0; i < attributes.length; i += 1) {
      var value = row.getAttribute(attributes[i]);
      if (value) return value;
    }
    return '';
  }

  function entry(adapter, details) {
    var name = PLATFORM_NAMES[adapter];
    var orderRef = details.orderId || details.externalId;
    var customer = details.customer || '平台顾客';
    var action = {
      adapter: adapter,
      orderId: orderRef,
      externalId: details.externalId,
      expectedStatus: 'pending_review',
      framePath: details.framePath,
      approveText: details.approveText,
      requiresPrescriptionConfirmation: adapter === 'taobao_prescription' || adapter === 'pinduoduo_prescription'
    };
    if (details.directDetail) action.directDetail = true;
    return {
      externalId: details.externalId,
      kind: KINDS[adapter],
      riskLevel: 'LOW',
      requestedBy: details.requestedBy || name + '独立处方审批页',
      payload: {
        title: name + '处方待确认',
        order_id: orderRef,
        order_ref: orderRef,
        customer_name: customer,
        customer_summary: details.customer || '客户信息见平台审核单',
        product_title: details.product,
        amount: details.amount,
        delivery_info: details.delivery,
        prescription_status: 'pending_review',
        raw_summary: details.rawSummary,
        risk_reasons: details.riskReasons || ['平台显示为待审核，是否自动通过由本店开关决定'],
        basis: details.basis || ['来自独立官方处方审批页面', '平台状态为待审核', '任务按店铺和订单号去重'],
        changes: [
          { field: '客户', before: customer, after: '不变' },
          { field: '平台状态', before: '待审核', after: '审核通过' }
        ],
        platform_action: action
      }
    };
  }

  function pendingRows(adapter, docs) {
    var rows = [];
    var taken = {};
    if (adapter === 'unsupported') return rows;
    for (var d = 0; d < docs.length; d += 1) {
      var candidates = all(docs[d].doc, ROW_SELECTOR).slice(0, ROW_LIMIT);
      for (var i = 0; i < candidates.length; i += 1) {
        var row = candidates[i];
        if (!visible(row)) continue;
        var text = clip(textOf(row), 5000);
        if (!text) continue;
        var controls = controlsOf(row);
        if (!pendingRow(adapter, text, controls) || !hasControl(controls, APPROVE_TEXTS[adapter])) continue;
        var orderId = orderIdOf(text);
        var externalId = orderId || rowIdOf(row) || text.slice(0, 1000);
        if (taken[externalId]) continue;
        taken[externalId] = true;
        rows.push(entry(adapter, {
          orderId: orderId,
          externalId: externalId,
          framePath: docs[d].framePath,
          approveText: adapter === 'meituan_prescription' ? '通过，并审核下一单' : '通过',
          customer: customerOf(text),
          product: productOf(row),
          amount: amountOf(text),
          delivery: labelledValue(text, '配送信息|收货地址|配送地址'),
          rawSummary: text
        }));
      }
    }
    return rows;
  }

  function enabled(node) {
    if (node.disabled) return false;
    if (node.getAttribute('aria-disabled') === 'true') return false;
    return classOf(node).toLowerCase().indexOf('disabled') < 0;
  }

  // The open prescription of a Meituan detail page, as one row.
  function detailRow(docs) {
    for (var d = 0; d < docs.length; d += 1) {
      var doc = docs[d].doc;
      var text = clip(textOf(doc.body), 12000);
      if (text.indexOf('处方详情') < 0 || !includesAny(text, ['您有待审核的处方', '请尽快审核', '后未审核订单将自动取消'])) {
        continue;
      }
      var control = all(doc, 'button,a,[role="button"]').filter(function (node) {
        return visible(node) && enabled(node) && DETAIL_APPROVE_TEXTS.indexOf(clip(textOf(node), 80)) >= 0;
      })[0];
      if (!control) continue;
      var sources = all(doc, '[id]').map(function (node) { return node.id; })
        .concat(all(doc, 'a[href]').map(function (node) { return node.getAttribute('href'); }))
        .concat([String(location.href)]);
      var first = '';
      var longRun = '';
      for (var i = 0; i < sources.length && !longRun; i += 1) {
        var runs = String(sources[i] || '').match(/\d+/g) || [];
        for (var j = 0; j < runs.length; j += 1) {
          if (runs[j].length < 12 || runs[j].length > 22) continue;
          if (!first) first = runs[j];
          if (runs[j].length >= 15) {
            longRun = runs[j];
            break;
          }
        }
      }
      var orderId = longRun || first;
      var customer = labelledValue(text, '姓名|用药人');
      var doctor = labelledValue(text, '开方医生|医生');
      var time = (/开方时间\s*[:：]?\s*(\d{4}[-/.]\d{1,2}[-/.]\d{1,2}(?:\s+\d{1,2}:\d{2}(?::\d{2})?)?)/.exec(text) ||
        [])[1] || labelledValue(text, '开方时间');
      var product = labelledValue(text, '药品与处方信息');
      var externalId = orderId || ['meituan-detail', customer, doctor, time, product].join('|');
      return entry('meituan_prescription', {
        orderId: orderId,
        externalId: externalId,
        framePath: docs[d].framePath,
        approveText: clip(textOf(control), 80),
        directDetail: true,
        requestedBy: '美团独立处方审批详情页',
        customer: customer,
        product: product || '处方订单商品',
        amount: amountOf(text),
        delivery: labelledValue(text, '配送信息|收货地址|配送地址'),
        rawSummary: clip(text, 5000),
        riskReasons: ['平台详情页显示为待审核，是否自动通过由本店开关决定'],
        basis: ['来自独立官方处方审批详情页', '待审核提示与通过按钮均已核验', '任务按稳定详情标识去重']
      });
    }
    return null;
  }

  var host = String(location.hostname || '').toLowerCase();
  var path = String(location.pathname || '');
  var hash = String(location.hash || '');
  var docs = documents();
  var adapter = adapterOf(host);
  var routeMatches = routeMatchesFor(adapter, host, path, hash);
  var bodyText = clip(docs.map(function (entry) { return textOf(entry.doc.body); }).join(' '), 12000);

  var pddEvidence = adapter === 'pinduoduo_prescription' && pddListEvidence(docs);
  var shellPresent = adapter === 'pinduoduo_prescription' && bodyText.indexOf('后台首页') >= 0 &&
    bodyText.indexOf('发货管理') >= 0 && includesAny(bodyText, ['订单查询', '发布新商品', '售后工作台']);
  var marker = false;
  if (adapter === 'jd_prescription') marker = includesAny(bodyText, ['处方管理', '全部处方', '待审核']);
  if (adapter === 'meituan_prescription') marker = includesAny(bodyText, ['处方审核', '待审核', '去审核']);
  if (adapter === 'pinduoduo_prescription') marker = pddEvidence;
  if (adapter === 'taobao_prescription') {
    marker = bodyText.indexOf('订单管理') >= 0 && bodyText.indexOf('已卖出宝贝') >= 0 &&
      (bodyText.indexOf('订单号') >= 0 || /共查询到\s*\d+\s*个订单/.test(bodyText));
  }

  var loginRequired = false;
  if (!marker) {
    loginRequired = (adapter === 'jd_prescription' && (jdLoginHost(host) || loginPathSegment(path))) ||
      loginFormShown(docs) || includesAny(bodyText, LOGIN_WORDS);
  }

  var approvals = pendingRows(adapter, docs);
  if (adapter === 'meituan_prescription' && approvals.length === 0) {
    var detail = detailRow(docs);
    if (detail) approvals.push(detail);
  }

  return {
    href: String(location.href),
    title: String(document.title || ''),
    documentReadyState: String(document.readyState || ''),
    bodyTextLength: bodyText.length,
    adapter: adapter,
    routeMatches: routeMatches,
    loginRequired: loginRequired,
    authenticatedShellPresent: shellPresent,
    pageMarkerPresent: marker,
    pddListEvidence: pddEvidence,
    detected: routeMatches && marker,
    reason: routeMatches && !marker ? 'APPROVAL_LIST_MARKER_NOT_FOUND' : '',
    approvals: approvals
  };
})
