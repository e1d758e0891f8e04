// The session the chat page has open: the store's current session id, else
// the id of the page's session object's customer; empty when the page tells
// neither.
(function jdReplySendSession(page) {
  'use strict';

  var anchor = document.querySelector('.alluser-item') || document.querySelector('#root');
  var store = page.storeAbove(anchor);
  if (store) {
    var state = page.plain(store.getState()) || {};
    var session = page.plain(state.session) || {};
    if (typeof session.currentId === 'string' && session.currentId) return session.currentId;
  }
  var customer = window.session && window.session.customer;
  return page.text(customer && customer.id);
})
