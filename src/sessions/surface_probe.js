// The surface probe: a read-only snapshot of an account's session page for
// the seller and for calibrating page adapters. It scans the top document,
// its same-origin frames (to depth 5) and open shadow roots (to depth 8)
// and answers one object: "href", "title", "body", "nodes" (interactive and
// customer-service elements), "documents", "shadowRoots", "frameErrors" and
// "imStatus" (the IM area, the login form and the IM settings).
//
// Synchronous and read-only: it never clicks, types or navigates. It never
// reads the value of a password or hidden input; other inputs and text
// areas report only whether they hold a value and its length, and every
// markup excerpt has its value attributes and text-area contents removed.
// The permission notice is looked for in the page's own route, notices and
// settings area, never in chat content. Lengths count UTF-16 code units.
(function surfaceProbe() {
  'use strict';

  var BODY_LIMIT = 30000;
  var DOCUMENT_BODY_LIMIT = 12000;
  var SHADOW_BODY_LIMIT = 3000;
  var NODE_LIMIT = 700;
  var FRAME_DEPTH = 5;
  var SHADOW_DEPTH = 8;
  var SETTING_LABEL = '是否开启即时消息功能';
  var CS_IDS = ['B2CimEntrance', 'sg-im', 'hashframe'];
  var CS_WORD = /(^|[-_])(im|chat|message|msg|session|conversation|dialog)($|[-_])/i;
  var CS_TAGS = ['A', 'BUTTON', 'LI', 'DIV', 'SPAN', 'IMG', 'INPUT', 'TEXTAREA'];
  var SERVICE_WORDS = /客服(会话|消息|聊天|管理|工具|接待|工作台)?|聊天记录|聊天|消息中心|会话|人工客服|发送/;
  var INTERACTIVE_TAGS = ['BUTTON', 'INPUT', 'TEXTAREA', 'IFRAME', 'A'];
  var SELECTOR_ATTRIBUTES = ['data-testid', 'data-id', 'data-msg-id', 'data-message-id', 'name', 'aria-label',
    'placeholder'];
  var REPORTED_ATTRIBUTES = ['href', 'src', 'data-id', 'data-testid', 'data-msg-id', 'data-message-id',
    'aria-label', 'placeholder'];
  var STATE_CLASSES = /^(active|selected|hover|focus|open|show|visible)$/i;
  var PERMISSION_ROUTE = /#\/noPermission(?:$|[?&])/;
  var PERMISSION_WORDS = /无权限|权限申请/;
  var ROUTE_PERMISSION_MESSAGE = '当前美团账号缺少在线联系相关权限，需由总账号在账号管理 - 子账号管理 - 权限编辑中开通';
  var NOTICE_WORD = new RegExp('(^|[-_])(no-?permission|permission|forbidden|no-?auth|unauthori[sz]ed|exception|' +
    'result|notice|alert|tips?|warning|error|empty)($|[-_])', 'i');
  var CHAT_WORD = /(^|[-_])(im|chat|message|msg|session|conversation|bubble|record)($|[-_])/i;
  var ANY_LOGIN_WORD = /验证码|重新发送|拖动滑块|安全验证|请完成验证|行为验证|频繁|上限|失败|异常|稍后|风险|手机号/;
  var SAVE_TEXTS = ['保存', '确定', '提交', '应用'];
  var LOGIN_WORDS = /登录|验证码|扫码/;
  var SMS_WORDS = /发送验证码|获取验证码|重新发送/;
  var CAPTCHA_WORDS = /拖动滑块|安全验证|请完成验证|图形验证码|行为验证/;
  var CAPTCHA_SRC = /captcha|verify|challenge/i;
  var LOGIN_MESSAGE_WORDS = /验证码|频繁|上限|失败|异常|稍后|风险|安全验证|手机号/;
  var XIANYU_HOST = /(^|\.)goofish\.com$/i;
  var INTERRUPTED = /连接中断\s*[，,]?\s*请重连/;

  function collapse(value) {
    return String(value == null ? '' : value).replace(/\s+/g, ' ').trim();
  }

  function clip(value, max) {
    var text = collapse(value);
    return text.length > max ? text.slice(0, max) : text;
  }

  function cut(value, max) {
    var text = String(value == null ? '' : value);
    return text.length > max ? text.slice(0, max) : text;
  }

  // Markup without what an input holds: value attributes go, and so does
  // the content of text areas.
  function safeHtml(html, max) {
    var text = String(html || '')
      .replace(/\svalue="[^"]*"/gi, '')
      .replace(/(<textarea\b[^>]*>)[\s\S]*?(<\/textarea>)/gi, '$1$2');
    return clip(text, max);
  }

  function tagOf(element) {
    return String(element.tagName || '').toUpperCase();
  }

  function isValueField(element) {
    var tag = tagOf(element);
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
  }

  // Password and hidden inputs: nothing of their value is read at all.
  function isSecretField(element) {
    if (tagOf(element) !== 'INPUT') return false;
    var type = String(element.getAttribute('type') || element.type || '').toLowerCase();
    return type === 'password' || type === 'hidden';
  }

  function describeValue(element, target) {
    if (!isValueField(element) || isSecretField(element)) return;
    var length = 0;
    try { length = String(element.value || '').length; } catch (e) { length = 0; }
    target.hasValue = length > 0;
    target.valueLength = length;
  }

  // The page does not change while this script runs, so each element's
  // text is read once (siblings share their parent's as context).
  var textCache = new Map();

  function ownText(element) {
    if (isValueField(element)) return '';
    if (textCache.has(element)) return textCache.get(element);
    var text = '';
    try { text = element.innerText; } catch (e) { text = ''; }
    // A text area's markup content is what it holds: never read through
    // the raw text of an element around it.
    if (!text && !(element.querySelector && element.querySelector('textarea'))) text = element.textContent || '';
    text = collapse(text);
    textCache.set(element, text);
    return text;
  }

  function cssEscape(value) {
    if (typeof CSS !== 'undefined' && CSS.escape) return CSS.escape(value);
    return String(value).replace(/[^a-zA-Z0-9_-]/g, function (c) { return '\\' + c; });
  }

  function attributeValue(value) {
    return '"' + String(value).replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';
  }

  function classTokens(element) {
    var raw = element.getAttribute && element.getAttribute('class');
    return raw ? String(raw).split(/\s+/).filter(Boolean) : [];
  }

  function selectorOf(element) {
    if (element.id) return '#' + cssEscape(element.id);
    var tag = String(element.tagName || '').toLowerCase();
    for (var i = 0; i < SELECTOR_ATTRIBUTES.length; i++) {
      var value = element.getAttribute(SELECTOR_ATTRIBUTES[i]);
      if (value) return tag + '[' + SELECTOR_ATTRIBUTES[i] + '=' + attributeValue(value) + ']';
    }
    var parts = [];
    var current = element;
    for (var level = 0; current && current.nodeType === 1 && level < 7; level++) {
      if (level > 0 && current.id) {
        parts.unshift('#' + cssEscape(current.id));
        break;
      }
      var part = String(current.tagName).toLowerCase();
      var classes = classTokens(current).filter(function (c) { return !STATE_CLASSES.test(c); }).slice(0, 3);
      classes.forEach(function (c) { part += '.' + cssEscape(c); });
      var parent = current.parentElement;
      if (parent) {
        var same = Array.prototype.filter.call(parent.children, function (c) { return c.tagName === current.tagName; });
        if (same.length > 1) part += ':nth-of-type(' + (same.indexOf(current) + 1) + ')';
      }
      parts.unshift(part);
      current = parent;
    }
    return parts.join(' > ');
  }

  function styleOf(element) {
    try {
      var view = element.ownerDocument && element.ownerDocument.defaultView;
      return view ? view.getComputedStyle(element) : null;
    } catch (e) {
      return null;
    }
  }

  function isVisible(element) {
    var rect = element.getBoundingClientRect ? element.getBoundingClientRect() : null;
    if (!rect || rect.width <= 0 || rect.height <= 0) return false;
    var style = styleOf(element);
    if (!style) return true;
    return style.display !== 'none' && style.visibility !== 'hidden' && Number(style.opacity) > 0;
  }

  function rectOf(element) {
    var rect = element.getBoundingClientRect();
    return { x: Math.round(rect.x), y: Math.round(rect.y), width: Math.round(rect.width),
      height: Math.round(rect.height) };
  }

  function hasClickHandler(element) {
    return typeof element.onclick === 'function' || element.hasAttribute('onclick');
  }

  function clickTargetOf(element) {
    var body = element.ownerDocument && element.ownerDocument.body;
    for (var current = element; current && current.nodeType === 1 && current !== body;
      current = current.parentElement) {
      var tag = tagOf(current);
      if (tag === 'A' || tag === 'BUTTON' || current.getAttribute('role') === 'button' || hasClickHandler(current)) {
        return current;
      }
      var style = styleOf(current);
      if (style && style.cursor === 'pointer') return current;
    }
    return null;
  }

  function ancestryOf(element) {
    var parts = [];
    for (var current = element.parentElement; current; current = current.parentElement) {
      var part = String(current.tagName).toLowerCase();
      if (current.id) part += '#' + current.id;
      var classes = classTokens(current).slice(0, 3);
      if (classes.length) part += '.' + classes.join('.');
      parts.unshift(part);
    }
    return clip(parts.join(' > '), 800);
  }

  function isInteractive(element) {
    return INTERACTIVE_TAGS.indexOf(tagOf(element)) >= 0 || element.getAttribute('role') === 'button' ||
      element.getAttribute('contenteditable') === 'true' || element.hasAttribute('data-testid');
  }

  function wordMatches(element, pattern) {
    if (element.id && pattern.test(element.id)) return true;
    return classTokens(element).some(function (c) { return pattern.test(c); });
  }

  // The cheap tests come first: the text is read only for candidates.
  function isCustomerService(element, interactive) {
    if (CS_IDS.indexOf(element.id) >= 0) return true;
    if (element.hasAttribute('data-msg-id') || element.hasAttribute('data-message-id')) return true;
    var children = element.children.length;
    if (children <= 12 && wordMatches(element, CS_WORD) && ownText(element).length <= 300) return true;
    var tag = tagOf(element);
    if (CS_TAGS.indexOf(tag) < 0 || children > 6) return false;
    if (!SERVICE_WORDS.test(element.textContent || '')) return false;
    var text = ownText(element);
    if (text.length > 120 || !SERVICE_WORDS.test(text)) return false;
    return interactive || tag === 'LI' || tag === 'IMG' || !!clickTargetOf(element);
  }

  function describe(element, kind, scope) {
    var text = ownText(element);
    var label = element.getAttribute('aria-label') || element.getAttribute('placeholder') ||
      element.getAttribute('data-testid') || '';
    var attributes = {};
    REPORTED_ATTRIBUTES.forEach(function (name) {
      if (element.hasAttribute(name)) attributes[name] = clip(element.getAttribute(name), 500);
    });
    var target = clickTargetOf(element);
    var node = {
      kind: kind,
      framePath: scope.framePath,
      frameUrl: scope.frameUrl,
      tag: String(element.tagName).toLowerCase(),
      id: element.id || '',
      className: clip(element.getAttribute('class') || '', 420),
      role: element.getAttribute('role') || '',
      name: element.getAttribute('name') || '',
      type: element.getAttribute('type') || '',
      label: clip(label, 220),
      text: clip(text, 420),
      title: clip(element.getAttribute('title') || '', 220),
      contenteditable: element.getAttribute('contenteditable') === 'true',
      visible: isVisible(element),
      selector: selectorOf(element),
      ancestry: ancestryOf(element),
      context: clip(element.parentElement ? ownText(element.parentElement) : '', 700),
      attributes: attributes,
      hasClickHandler: hasClickHandler(element),
      clickTargetSelector: target ? selectorOf(target) : null,
      clickTargetTag: target ? String(target.tagName).toLowerCase() : null,
      clickTargetClassName: target ? clip(target.getAttribute('class') || '', 420) : null,
      clickTargetOuterHtml: target ? safeHtml(target.outerHTML, 1600) : null,
      outerHtml: safeHtml(element.outerHTML, 1200),
      rect: rectOf(element)
    };
    describeValue(element, node);
    if (tagOf(element) === 'IFRAME') node.src = clip(element.getAttribute('src') || '', 700);
    return node;
  }

  // ---- the scan ----------------------------------------------------------

  var documents = [];
  var shadows = [];
  var frameErrors = [];
  var nodes = [];
  var seenNodes = {};
  var scopes = [];

  function addNode(element, scope) {
    if (nodes.length >= NODE_LIMIT) return;
    var interactive = isInteractive(element);
    var service = isCustomerService(element, interactive);
    if (!interactive && !service) return;
    var node = describe(element, service ? 'customer_service' : 'interactive', scope);
    if (!node.label && !node.text && !node.id && !node.contenteditable && node.tag !== 'iframe') return;
    var key = [node.framePath, node.selector, node.kind, node.text, node.label].join('\u0001');
    if (seenNodes[key]) return;
    seenNodes[key] = true;
    nodes.push(node);
  }

  function rootText(root) {
    if (root.body) return ownText(root.body);
    return collapse(Array.prototype.map.call(root.children, function (c) { return ownText(c); }).join(' '));
  }

  function scan(root, scope) {
    scopes.push(scope);
    var elements = root.querySelectorAll('*');
    for (var i = 0; i < elements.length; i++) {
      var element = elements[i];
      addNode(element, scope);
      if (element.shadowRoot && scope.shadowDepth < SHADOW_DEPTH) {
        var hostPath = scope.framePath + ' > ' + selectorOf(element) + '::shadow';
        shadows.push({ framePath: hostPath, hostSelector: selectorOf(element), hostId: element.id || '',
          hostClassName: clip(element.getAttribute('class') || '', 420),
          bodyExcerpt: cut(rootText(element.shadowRoot), SHADOW_BODY_LIMIT), root: element.shadowRoot });
        scan(element.shadowRoot, { framePath: hostPath, frameUrl: scope.frameUrl, doc: scope.doc,
          root: element.shadowRoot,
          docDepth: scope.docDepth, shadowDepth: scope.shadowDepth + 1, shadow: true });
      }
      var tag = tagOf(element);
      if ((tag === 'IFRAME' || tag === 'FRAME') && scope.docDepth < FRAME_DEPTH) {
        var framePath = scope.framePath + ' > ' + selectorOf(element);
        var doc = null;
        var error = 'NO_DOCUMENT';
        try { doc = element.contentDocument; } catch (e) { error = String(e && e.message || e); }
        if (!doc || !doc.documentElement) {
          frameErrors.push({ framePath: framePath, src: clip(element.getAttribute('src') || '', 700), error: error });
          continue;
        }
        scanDocument(doc, framePath, scope.docDepth + 1);
      }
    }
  }

  function scanDocument(doc, framePath, depth) {
    var href = '';
    try { href = String(doc.location.href); } catch (e) { href = ''; }
    var body = doc.body ? ownText(doc.body) : '';
    documents.push({ framePath: framePath, href: href, title: clip(doc.title, 220),
      body: cut(body, DOCUMENT_BODY_LIMIT),
      fullBody: body, doc: doc });
    scan(doc, { framePath: framePath, frameUrl: href, doc: doc, root: doc, docDepth: depth, shadowDepth: 0,
      shadow: false });
  }

  scanDocument(document, 'top', 0);

  // Every element of every scanned document and shadow root.
  function eachElement(visit) {
    scopes.forEach(function (scope) {
      var elements = scope.root.querySelectorAll('*');
      for (var i = 0; i < elements.length; i++) visit(elements[i], scope);
    });
  }

  // ---- the IM area ---------------------------------------------------------

  function findImRoot() {
    var html = document.documentElement;
    if (html && classTokens(html).indexOf('page-im') >= 0) return html;
    return document.querySelector('#ice-container, #sg-im, [class*="workbenchContent"], [class*="chatContainer"]');
  }

  var imRoot = findImRoot();

  // True for chat content: messages, the conversation area and what is typed.
  function inChatContent(element) {
    for (var current = element; current && current.nodeType === 1; current = current.parentElement) {
      if (current === imRoot) return true;
      if (current.hasAttribute('data-msg-id') || current.hasAttribute('data-message-id')) return true;
      if (current.getAttribute('contenteditable') === 'true' || tagOf(current) === 'TEXTAREA') return true;
      if (wordMatches(current, CHAT_WORD)) return true;
    }
    return false;
  }

  function imStatus() {
    var rootText = imRoot ? cut(ownText(imRoot), 12000) : '';
    var composer = null;
    if (imRoot) {
      composer = imRoot.querySelector('textarea[placeholder="请输入消息"]') ||
        imRoot.querySelector('textarea[placeholder*="说点什么"]') || imRoot.querySelector('textarea') ||
        imRoot.querySelector('[contenteditable="true"]');
    }
    var rootVisible = !!imRoot && isVisible(imRoot);
    var composerVisible = !!composer && isVisible(composer);
    var messagingDisabled = rootText.indexOf('你已关闭即时通讯功能') >= 0;
    var interrupted = XIANYU_HOST.test(location.hostname) && INTERRUPTED.test(rootText);
    var settingsEntry = null;
    if (imRoot) {
      var best = null;
      imRoot.querySelectorAll('a, button, [role="button"], span, div').forEach(function (element) {
        if (ownText(element) !== '设置') return;
        if (!best || element.children.length < best.children.length) best = element;
      });
      if (best) {
        var target = clickTargetOf(best);
        settingsEntry = { selector: selectorOf(best), tag: String(best.tagName).toLowerCase(),
          className: clip(best.getAttribute('class') || '', 420), hasClickHandler: hasClickHandler(best),
          clickTargetSelector: target ? selectorOf(target) : null };
      }
    }
    var status = {
      rootPresent: !!imRoot,
      rootVisible: rootVisible,
      conversationUiLoaded: /全部|未读|暂无顾客消息|结束会话|转接/.test(rootText),
      messagingDisabled: messagingDisabled,
      emptyConversationList: rootText.indexOf('暂无顾客消息') >= 0,
      composerPresent: !!composer,
      composerVisible: composerVisible,
      connectionInterrupted: interrupted,
      realtimeReady: rootVisible && composerVisible && !messagingDisabled && !interrupted,
      rootSelector: imRoot ? selectorOf(imRoot) : null,
      composerSelector: composer ? selectorOf(composer) : null,
      settingsEntry: settingsEntry,
      login: loginSummary(),
      settings: settingsSummary()
    };
    status.nextAction = interrupted ? '闲鱼实时连接中断，软件将后台自动重连'
      : messagingDisabled ? '在美团客服设置中打开即时通讯功能'
      : rootVisible && composerVisible ? '校准会话列表、消息字段和发送回执'
      : '继续核对平台客服入口的显示条件';
    return status;
  }

  // ---- the login form ------------------------------------------------------

  function loginSummary() {
    var summary = { pageDetected: false, phoneInputPresent: false, smsControlPresent: false,
      smsControlDisabled: false, smsControlText: '', captchaVisible: false, messages: [], readOnly: true };
    documents.forEach(function (entry) {
      if (LOGIN_WORDS.test(entry.fullBody)) summary.pageDetected = true;
    });
    eachElement(function (element) {
      var tag = tagOf(element);
      if (['BUTTON', 'A', 'INPUT', 'DIV', 'SPAN', 'P', 'IFRAME'].indexOf(tag) < 0) return;
      if (tag === 'INPUT') {
        var type = String(element.getAttribute('type') || '').toLowerCase();
        var placeholder = element.getAttribute('placeholder') || '';
        if (type === 'tel' || placeholder.indexOf('手机') >= 0) summary.phoneInputPresent = true;
        return;
      }
      if (tag === 'IFRAME') {
        if (CAPTCHA_SRC.test(element.getAttribute('src') || '')) summary.captchaVisible = true;
        return;
      }
      if (!ANY_LOGIN_WORD.test(element.textContent || '') || !isVisible(element)) return;
      var text = ownText(element);
      if (!summary.smsControlPresent && SMS_WORDS.test(text) && text.length <= 40) {
        summary.smsControlPresent = true;
        summary.smsControlText = clip(text, 120);
        summary.smsControlDisabled = !!element.disabled || element.getAttribute('aria-disabled') === 'true' ||
          String(element.getAttribute('class') || '').indexOf('disabled') >= 0;
      }
      if (CAPTCHA_WORDS.test(text) && text.length <= 120) summary.captchaVisible = true;
      if (element.children.length <= 2 && text && text.length <= 120 && LOGIN_MESSAGE_WORDS.test(text) &&
          summary.messages.length < 20 && summary.messages.indexOf(text) < 0) {
        summary.messages.push(text);
      }
    });
    return summary;
  }

  // ---- the IM settings -----------------------------------------------------

  function isControl(element) {
    var tag = tagOf(element);
    var role = element.getAttribute('role') || '';
    return tag === 'INPUT' || tag === 'BUTTON' || role === 'switch' || role === 'checkbox' || role === 'radio' ||
      element.hasAttribute('aria-checked') || /switch|radio|checkbox/i.test(element.getAttribute('class') || '');
  }

  function describeControl(element) {
    var control = {
      selector: selectorOf(element),
      tag: String(element.tagName).toLowerCase(),
      type: element.getAttribute('type') || '',
      role: element.getAttribute('role') || '',
      className: clip(element.getAttribute('class') || '', 420),
      text: clip(ownText(element), 120),
      checked: typeof element.checked === 'boolean' ? element.checked : null,
      ariaChecked: element.getAttribute('aria-checked'),
      disabled: !!element.disabled || element.getAttribute('aria-disabled') === 'true',
      outerHtml: safeHtml(element.outerHTML, 600)
    };
    describeValue(element, control);
    return control;
  }

  function controlState(element) {
    var type = String(element.getAttribute('type') || '').toLowerCase();
    if (tagOf(element) === 'INPUT' && type === 'checkbox') return element.checked;
    if (tagOf(element) === 'INPUT' && type === 'radio' && element.checked) {
      var around = ownText(element.parentElement || element);
      if (/关闭|否|不开启/.test(around)) return false;
      if (/开启|是|打开/.test(around)) return true;
    }
    var aria = element.getAttribute('aria-checked');
    if (aria === 'true') return true;
    if (aria === 'false') return false;
    var words = classTokens(element).join(' ').toLowerCase().split(/[\s_-]+/);
    if (words.some(function (w) { return ['unchecked', 'off', 'close', 'closed', 'disabled'].indexOf(w) >= 0; })) {
      return false;
    }
    if (words.some(function (w) { return ['checked', 'active', 'on', 'open', 'enabled'].indexOf(w) >= 0; })) {
      return true;
    }
    return null;
  }

  // The shown text of an area without its chat content (messages, the
  // conversation area, what is typed) and without scripts or styles.
  function textOutsideChat(area) {
    if (inChatContent(area)) return '';
    var parts = [];
    var walker = area.ownerDocument.createTreeWalker(area, NodeFilter.SHOW_TEXT);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      var parent = node.parentElement;
      if (!parent || /^(SCRIPT|STYLE|NOSCRIPT|TEMPLATE)$/.test(tagOf(parent))) continue;
      if (parent !== area && inChatContent(parent)) continue;
      if (!isVisible(parent)) continue;
      parts.push(node.nodeValue);
    }
    return collapse(parts.join(' '));
  }

  function permissionNotice() {
    var found = false;
    documents.forEach(function (entry) {
      if (PERMISSION_WORDS.test(entry.doc.title || '')) found = true;
    });
    if (found) return true;
    eachElement(function (element) {
      if (found) return;
      var role = element.getAttribute('role') || '';
      if (role !== 'alert' && role !== 'status' && !wordMatches(element, NOTICE_WORD)) return;
      if (!PERMISSION_WORDS.test(element.textContent || '')) return;
      var text = textOutsideChat(element);
      if (text.length <= 300 && PERMISSION_WORDS.test(text)) found = true;
    });
    return found;
  }

  function settingsSummary() {
    var labels = [];
    var controls = [];
    var seenControls = [];
    var saveActions = [];
    var areaDenied = false;
    var enabled = null;
    eachElement(function (element) {
      if (labels.length >= 12 || element.children.length > 3) return;
      if ((element.textContent || '').indexOf(SETTING_LABEL) < 0 || ownText(element) !== SETTING_LABEL) return;
      // The innermost element with the label's text stands for it.
      var inner = Array.prototype.some.call(element.children, function (child) {
        return ownText(child) === SETTING_LABEL;
      });
      if (inner) return;
      labels.push({ selector: selectorOf(element), tag: String(element.tagName).toLowerCase(),
        className: clip(element.getAttribute('class') || '', 420) });
      var area = element;
      for (var level = 0; level < 6 && area.parentElement; level++) {
        area = area.parentElement;
        if (!areaDenied && PERMISSION_WORDS.test(textOutsideChat(area))) areaDenied = true;
        area.querySelectorAll('*').forEach(function (candidate) {
          if (controls.length >= 30 || seenControls.indexOf(candidate) >= 0 || !isControl(candidate)) return;
          seenControls.push(candidate);
          controls.push(describeControl(candidate));
          if (enabled === null) enabled = controlState(candidate);
        });
      }
    });
    eachElement(function (element) {
      var tag = tagOf(element);
      if (saveActions.length >= 20 || (tag !== 'BUTTON' && tag !== 'A')) return;
      if (SAVE_TEXTS.indexOf(ownText(element)) < 0) return;
      saveActions.push({ selector: selectorOf(element), tag: tag.toLowerCase(), text: ownText(element),
        visible: isVisible(element), disabled: !!element.disabled });
    });
    var route = documents.some(function (entry) { return PERMISSION_ROUTE.test(entry.href); });
    var notice = !route && permissionNotice();
    var pageDetected = documents.some(function (entry) { return entry.fullBody.indexOf(SETTING_LABEL) >= 0; });
    var migrated = documents.some(function (entry) {
      var path = '';
      try { path = entry.doc.location.pathname + entry.doc.location.hash; } catch (e) { path = ''; }
      return path.indexOf('/imworkbench/') >= 0 || entry.fullBody.indexOf('聊天设置功能搬家啦') >= 0;
    });
    return {
      pageDetected: pageDetected,
      enabled: enabled,
      stateSource: enabled === null ? 'UNRESOLVED' : 'CONTROL_STATE',
      permissionDenied: route || notice || areaDenied,
      permissionSource: route ? 'ROUTE' : notice ? 'NOTICE' : areaDenied ? 'SETTINGS' : null,
      permissionMessage: route ? ROUTE_PERMISSION_MESSAGE : '',
      migratedWorkbench: migrated,
      labelCandidates: labels,
      controls: controls,
      saveActions: saveActions,
      documents: documents.map(function (entry) {
        return { framePath: entry.framePath, href: entry.href, title: entry.title, bodyLength: entry.fullBody.length,
          hasSettingLabel: entry.fullBody.indexOf(SETTING_LABEL) >= 0 };
      }),
      frameErrors: frameErrors
    };
  }

  // ---- the answer ----------------------------------------------------------

  var blocks = documents
    .map(function (entry) { return '[' + entry.framePath + '] ' + entry.title + '\n' + entry.fullBody; })
    .concat(shadows.map(function (entry) { return '[' + entry.framePath + '] Shadow DOM\n' + rootText(entry.root); }));

  return {
    href: String(location.href),
    title: String(document.title || ''),
    body: cut(blocks.join('\n\n'), BODY_LIMIT),
    nodes: nodes,
    documents: documents.map(function (entry) {
      return { framePath: entry.framePath, href: entry.href, title: entry.title, body: entry.body };
    }),
    shadowRoots: shadows.map(function (entry) {
      return { framePath: entry.framePath, hostSelector: entry.hostSelector, hostId: entry.hostId,
        hostClassName: entry.hostClassName, bodyExcerpt: entry.bodyExcerpt };
    }),
    frameErrors: frameErrors,
    imStatus: imStatus()
  };
})()
