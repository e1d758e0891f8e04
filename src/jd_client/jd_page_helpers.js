// Reading the JD merchant client's page internals, shared by its page
// scripts: the component tree the page framework hangs on DOM elements
// (own properties named "__reactFiber…" / "__reactProps…"), the page's
// state store (memoizedProps.store with getState) and its collections,
// which may be immutable containers (converted with their toJS) or plain
// objects (read as the list of their member values).
(function jdPageHelpers() {
  'use strict';

  function plain(value) {
    if (value && typeof value.toJS === 'function') {
      try {
        return value.toJS();
      } catch (error) {
        return value;
      }
    }
    return value;
  }

  function values(collection) {
    var value = plain(collection);
    if (value === null || value === undefined) return [];
    if (Array.isArray(value)) return value;
    if (typeof value === 'object') {
      return Object.keys(value).map(function (key) {
        return value[key];
      });
    }
    return [];
  }

  function present(value) {
    return value !== null && value !== undefined && value !== '';
  }

  // The first argument that is neither null, undefined nor empty text.
  function first() {
    for (var i = 0; i < arguments.length; i += 1) {
      if (present(arguments[i])) return arguments[i];
    }
    return undefined;
  }

  function text(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  function normalise(value) {
    return text(value).replace(/\s+/g, ' ').trim();
  }

  function ownKey(element, prefix) {
    var keys = Object.keys(element);
    for (var i = 0; i < keys.length; i += 1) {
      if (keys[i].indexOf(prefix) === 0) return keys[i];
    }
    return null;
  }

  function fiberOf(element) {
    var key = element ? ownKey(element, '__reactFiber') : null;
    return key ? element[key] : null;
  }

  // The chat page's editor, while it takes text.
  function chatEditor() {
    return document.querySelector('.EditorContent[contenteditable="true"]');
  }

  // The editor's component: the first up its component chain with an
  // editorInsertText function; null when there is none.
  function editorComponent(editor) {
    for (var fiber = fiberOf(editor); fiber; fiber = fiber.return) {
      var instance = fiber.stateNode;
      if (instance && typeof instance.editorInsertText === 'function') return instance;
    }
    return null;
  }

  function storeOf(fiber) {
    var props = fiber && fiber.memoizedProps;
    var store = props && props.store;
    return store && typeof store.getState === 'function' ? store : null;
  }

  // The store on the element's own component or one above it, looking at
  // no more than `limit` components (the whole chain without one).
  function storeAbove(element, limit) {
    var fiber = fiberOf(element);
    for (var seen = 0; fiber && (limit === undefined || seen < limit); seen += 1) {
      var store = storeOf(fiber);
      if (store) return store;
      fiber = fiber.return;
    }
    return null;
  }

  // "#root" and every element under body, in that order.
  function pageElements() {
    var root = document.querySelector('#root');
    var all = Array.prototype.slice.call(document.querySelectorAll('body *'));
    return root ? [root].concat(all) : all;
  }

  function storeInPage() {
    var elements = pageElements();
    for (var i = 0; i < elements.length; i += 1) {
      var store = storeAbove(elements[i]);
      if (store) return store;
    }
    return null;
  }

  // The store's messages from the buyer ("LEFT") and the seller ("RIGHT"),
  // older ones first.
  function storeMessages(store) {
    var state = plain(store.getState()) || {};
    var messages = plain(state.messages) || {};
    return values(messages.oldMessages).concat(values(messages.newMessages)).map(plain).filter(function (message) {
      return message && (message.side === 'LEFT' || message.side === 'RIGHT');
    });
  }

  return {
    plain: plain,
    values: values,
    present: present,
    first: first,
    text: text,
    normalise: normalise,
    ownKey: ownKey,
    fiberOf: fiberOf,
    chatEditor: chatEditor,
    editorComponent: editorComponent,
    storeOf: storeOf,
    storeAbove: storeAbove,
    pageElements: pageElements,
    storeInPage: storeInPage,
    storeMessages: storeMessages
  };
})
