// Clicks a platform's customer-service menu entry (the element whose
// labelpaths attribute names the menu path) in the page or one of its
// same-origin frames, and answers what it found: the entry, the element it
// clicked, their ancestors and event handlers, and every window the click
// asked to open. The page's own window.open still runs; it is only watched
// during the click. Runs as an expression with `route` in scope (surface,
// selector, missing/dispatched codes and messages).
(function openCustomerServiceEntry(route) {
  'use strict';

  var MAX_FRAME_DEPTH = 5;
  var MAX_LEVELS = 6;
  var REACT_PROP_NAMES = /^(href|to|url|target|path)$/i;

  // A value as one line of text of at most `limit` code units.
  function clip(value, limit) {
    var text = value === null || value === undefined ? '' : String(value);
    text = text.replace(/\s+/g, ' ').trim();
    return text.length > limit ? text.slice(0, limit) : text;
  }

  function cssEscape(node, text) {
    var view = (node && node.ownerDocument && node.ownerDocument.defaultView) || window;
    if (view.CSS && typeof view.CSS.escape === 'function') return view.CSS.escape(text);
    return String(text).replace(/[^A-Za-z0-9_-]/g, function (character) { return '\\' + character; });
  }

  function classesOf(node) {
    var value = node.getAttribute ? node.getAttribute('class') : '';
    return value ? value.split(/\s+/).filter(Boolean) : [];
  }

  function selectorOf(node) {
    if (node.id) return '#' + cssEscape(node, node.id);
    var steps = [];
    for (var at = node; at && at.nodeType === 1 && steps.length < MAX_LEVELS; at = at.parentElement) {
      var step = at.tagName.toLowerCase();
      classesOf(at).slice(0, 3).forEach(function (name) { step += '.' + cssEscape(at, name); });
      steps.unshift(step);
    }
    return steps.join(' > ');
  }

  // The top document, then every readable iframe document depth first.
  function collectDocuments() {
    var documents = [];
    var seen = [];
    function visit(doc, path, depth) {
      if (!doc || seen.indexOf(doc) >= 0) return;
      seen.push(doc);
      documents.push({ doc: doc, path: path, url: clip(doc.URL || (doc.location && doc.location.href), 1000) });
      if (depth >= MAX_FRAME_DEPTH) return;
      var frames = doc.querySelectorAll('iframe');
      for (var i = 0; i < frames.length; i++) {
        var inner = null;
        try {
          inner = frames[i].contentDocument;
        } catch (error) {
          inner = null;  // another origin
        }
        if (inner) visit(inner, path + ' > ' + selectorOf(frames[i]), depth + 1);
      }
    }
    visit(document, 'top', 0);
    return documents;
  }

  function findEntry(documents) {
    for (var i = 0; i < documents.length; i++) {
      var entry = null;
      try {
        entry = documents[i].doc.querySelector(route.selector);
      } catch (error) {
        entry = null;
      }
      if (entry) return { entry: entry, frame: documents[i] };
    }
    return null;
  }

  function clickable(node) {
    var tag = node.tagName;
    if (tag === 'A' || tag === 'BUTTON') return true;
    if (node.getAttribute('role') === 'button') return true;
    if (typeof node.onclick === 'function' || node.hasAttribute('onclick')) return true;
    var view = node.ownerDocument.defaultView;
    try {
      return !!view && view.getComputedStyle(node).cursor === 'pointer';
    } catch (error) {
      return false;
    }
  }

  function clickTarget(entry) {
    var body = entry.ownerDocument.body;
    for (var node = entry; node && node.nodeType === 1 && node !== body; node = node.parentElement) {
      if (clickable(node)) return node;
    }
    return entry;
  }

  function reactHandlers(node, level, handlers) {
    Object.getOwnPropertyNames(node).forEach(function (key) {
      if (key.indexOf('__reactProps$') !== 0) return;
      var props = node[key];
      if (!props || typeof props !== 'object') return;
      Object.keys(props).forEach(function (name) {
        var value = props[name];
        if (/^on[A-Z]/.test(name) && typeof value === 'function') {
          handlers.push({ level: level, source: 'react', name: name, code: clip(String(value), 5000) });
        } else if (REACT_PROP_NAMES.test(name) &&
                   (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean')) {
          handlers.push({ level: level, source: 'react-prop', name: name, value: clip(value, 2000) });
        }
      });
    });
  }

  function describeChain(entry) {
    var ancestors = [];
    var handlers = [];
    var node = entry;
    for (var level = 0; node && node.nodeType === 1 && level < MAX_LEVELS; level++, node = node.parentElement) {
      ancestors.push({
        level: level,
        tag: node.tagName.toLowerCase(),
        id: node.id || '',
        className: clip(node.getAttribute('class'), 500),
        selector: selectorOf(node),
        outerHtml: clip(node.outerHTML, 3000)
      });
      if (typeof node.onclick === 'function') {
        handlers.push({ level: level, source: 'onclick', name: 'onclick', code: clip(String(node.onclick), 5000) });
      }
      reactHandlers(node, level, handlers);
    }
    return { ancestors: ancestors, handlers: handlers };
  }

  var found = findEntry(collectDocuments());
  if (!found) {
    return { opened: false, code: route.missingCode, surface: route.surface, message: route.missingMessage };
  }
  var entry = found.entry;
  var target = clickTarget(entry);
  var chain = describeChain(entry);
  var attemptedWindows = [];
  var answer = {
    opened: true,
    code: route.dispatchedCode,
    surface: route.surface,
    framePath: found.frame.path,
    frameUrl: found.frame.url,
    entrySelector: selectorOf(entry),
    targetSelector: selectorOf(target),
    targetTag: target.tagName.toLowerCase(),
    targetClassName: clip(target.getAttribute('class'), 500),
    entryOuterHtml: clip(entry.outerHTML, 3000),
    ancestorChain: chain.ancestors,
    eventHandlers: chain.handlers,
    attemptedWindows: attemptedWindows,
    message: route.dispatchedMessage
  };

  // Watch the entry window's window.open for the click only; the page's
  // own function still opens the window.
  var view = entry.ownerDocument.defaultView || window;
  var previousOpen = view.open;
  view.open = function (url, name, features) {
    attemptedWindows.push({ url: clip(url, 2000), target: clip(name, 500), features: clip(features, 1000) });
    return previousOpen.apply(view, arguments);
  };
  try {
    target.click();
  } finally {
    view.open = previousOpen;
  }
  return answer;
})(route)
