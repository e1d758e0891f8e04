// The reception page's one conversation and the signed-in seller. The
// seller context (a waiter with its customer) sits somewhere in the
// component tree's props; the messages come from the page's store.
(function jdReceptionProbe(page) {
  'use strict';

  var ELEMENT_LIMIT = 5000;
  var DEPTH_LIMIT = 8;
  var STORE_COMPONENT_LIMIT = 12;
  var elements = Array.prototype.slice.call(document.getElementsByTagName('*'), 0, ELEMENT_LIMIT);

  function read(object, key) {
    try {
      return object[key];
    } catch (error) {
      return undefined;
    }
  }

  // The last context found wins.
  var waiter = null;
  var customer = null;
  var visited = new WeakSet();

  function inspect(object) {
    var pending = read(object, 'pendingProps');
    var candidates = [pending && read(pending, 'userInfo'), read(object, 'userInfo'), pending && read(pending, 'value')];
    for (var i = 0; i < candidates.length; i += 1) {
      var candidate = candidates[i];
      if (!candidate || typeof candidate !== 'object') continue;
      var found = read(candidate, 'waiter');
      if (found === null || found === undefined || found === '') continue;
      if (typeof found === 'object' || typeof found === 'string') {
        waiter = found;
        customer = read(candidate, 'customer') || null;
      }
      return;
    }
  }

  function search(value, depth) {
    if (!value || typeof value !== 'object' || visited.has(value)) return;
    visited.add(value);
    inspect(value);
    if (depth >= DEPTH_LIMIT) return;
    var keys;
    try {
      keys = Object.keys(value);
    } catch (error) {
      return;
    }
    for (var i = 0; i < keys.length; i += 1) search(read(value, keys[i]), depth + 1);
  }

  elements.forEach(function (element) {
    Object.keys(element).forEach(function (key) {
      if (key.indexOf('__reactFiber') === 0 || key.indexOf('__reactProps') === 0) search(element[key], 0);
    });
  });

  var store = null;
  for (var i = 0; i < elements.length && !store; i += 1) {
    if (page.ownKey(elements[i], '__reactFiber')) store = page.storeAbove(elements[i], STORE_COMPONENT_LIMIT);
  }
  var messages = store ? page.storeMessages(store) : [];
  var latestInbound = null;
  var latestTime = 0;
  var chatSid = '';
  messages.forEach(function (message) {
    if (message.side === 'LEFT') latestInbound = message;
    var time = message.time !== null && message.time !== undefined ? message.time : message.timestamp;
    if (typeof time === 'number' && isFinite(time) && time > latestTime) latestTime = time;
    var chatinfo = message.chatinfo;
    if (!chatSid && chatinfo && page.text(chatinfo.sid)) chatSid = page.text(chatinfo.sid);
  });

  var customerSid = customer ? page.text(customer.sid) : '';
  // The newest inbound message decides: the selected customer can lag behind it.
  var customerPin = page.text(latestInbound && latestInbound.pin).trim() ||
    page.text(customer && customer.pin).trim();
  var currentId = customerSid || chatSid;
  var waiterIsText = typeof waiter === 'string';
  var merchantPin = waiterIsText ? waiter.trim() :
    page.text(waiter && page.first(waiter.pin, waiter.name)).trim();
  var merchantApp = waiterIsText ? 'im.waiter' : page.text(waiter && waiter.app).trim();
  var venderId = waiter && !waiterIsText ? page.text(waiter.venderId).trim() :
    customerSid.split(':').pop().trim();

  var ready = !!(merchantPin && merchantApp && venderId && customerPin && messages.length > 0);
  return {
    ready: ready,
    sessions: ready ? [{
      id: currentId || 'reception:' + customerPin,
      customerRef: customerPin,
      newmsg: 0,
      timestamp: latestTime,
      sessionType: 0,
      app: 'im.customer',
      customer: true
    }] : [],
    currentId: currentId,
    editorReady: !!document.querySelector('.EditorContent[contenteditable="true"]'),
    sendReady: false,
    merchantPin: merchantPin,
    merchantApp: merchantApp,
    venderId: venderId
  };
})
