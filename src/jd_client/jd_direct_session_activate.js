// Makes a buyer's direct session the active one in the chat page through
// the page's own session manager (a component with onCustomerManageChat and
// checkUserItem), then looks up to 30 times, 100 ms apart (the first look at
// once), whether it became active. Runs as an async call: the caller's
// evaluation awaits it.
(async function jdDirectSessionActivate(page, customerRef, directSessionId) {
  'use strict';

  var LOOKS = 30;
  var LOOK_INTERVAL_MS = 100;

  function activeId() {
    var customer = window.session && window.session.customer;
    return customer ? customer.id : undefined;
  }

  if (activeId() === directSessionId) {
    return {activated: true, alreadyActive: true, directSessionId: directSessionId};
  }

  var manager = null;
  var elements = page.pageElements();
  for (var i = 0; i < elements.length && !manager; i += 1) {
    for (var fiber = page.fiberOf(elements[i]); fiber; fiber = fiber.return) {
      var instance = fiber.stateNode;
      if (instance && typeof instance.onCustomerManageChat === 'function' &&
          typeof instance.checkUserItem === 'function') {
        manager = instance;
        break;
      }
    }
  }
  if (!manager) return {activated: false, reason: 'JD_SESSION_MANAGER_NOT_FOUND'};

  manager.onCustomerManageChat(customerRef);
  // The first look comes at once: a manager that switches synchronously
  // costs no wait.
  for (var attempt = 1; attempt <= LOOKS; attempt += 1) {
    if (attempt > 1) {
      await new Promise(function (resolve) {
        setTimeout(resolve, LOOK_INTERVAL_MS);
      });
    }
    if (activeId() === directSessionId) {
      return {activated: true, alreadyActive: false, directSessionId: directSessionId, attempts: attempt};
    }
  }
  var active = activeId();
  return {
    activated: false,
    reason: 'JD_CUSTOMER_SESSION_ACTIVATION_TIMEOUT',
    expectedSessionId: directSessionId,
    activeSessionId: active === undefined ? null : active
  };
})
