// The chat page's sessions and the signed-in seller, read from the page's
// store (found up the component chain of the first session row, else of
// "#root") and from window.session. Without a store the page is not ready.
(function jdChatProbe(page) {
  'use strict';

  var merchant = window.session || {};
  var answer = {
    ready: false,
    sessions: [],
    currentId: '',
    editorReady: !!document.querySelector('.EditorContent[contenteditable="true"]'),
    sendReady: !!document.querySelector('.send-button'),
    merchantPin: page.text(merchant.pin),
    merchantApp: page.text(merchant.app),
    venderId: page.text(merchant.venderId)
  };

  var anchor = document.querySelector('.alluser-item') || document.querySelector('#root');
  var store = page.storeAbove(anchor);
  if (!store) {
    return {ready: false, sessions: [], currentId: '', editorReady: false, sendReady: false,
      merchantPin: '', merchantApp: '', venderId: ''};
  }

  var state = page.plain(store.getState()) || {};
  var session = page.plain(state.session) || {};
  var details = {};
  page.values(session.allList).forEach(function (entry) {
    entry = page.plain(entry);
    if (!entry) return;
    var id = page.text(entry.id);
    if (id) details[id] = entry;
  });

  function number(value) {
    var parsed = Number(value);
    return isFinite(parsed) ? parsed : 0;
  }

  // Internal waiter, official and group sessions are no buyer conversations.
  function isCustomer(id, app, sessionType, customerRef) {
    if (!id) return false;
    if (app.toLowerCase() === 'im.waiter' || id.indexOf(':im.waiter:') >= 0) return false;
    if (sessionType === 10 || customerRef.indexOf('京东商家') === 0) return false;
    return sessionType !== 2;
  }

  page.values(session.sessionList).forEach(function (entry) {
    entry = page.plain(entry);
    if (!entry) return;
    var detail = details[page.text(entry.id)] || entry;
    var id = page.text(page.first(entry.id, detail.id));
    var app = page.text(page.first(detail.app, entry.app));
    var customerRef = page.text(page.first(detail.pin, detail.name, id));
    var sessionType = number(page.first(entry.sessionType, detail.sessionType, 0));
    answer.sessions.push({
      id: id,
      customerRef: customerRef,
      newmsg: number(page.first(entry.newmsg, detail.newmsg, 0)),
      timestamp: number(page.first(entry.timestamp, detail.timestamp, 0)),
      sessionType: sessionType,
      app: app,
      customer: isCustomer(id, app, sessionType, customerRef)
    });
  });

  answer.ready = true;
  answer.currentId = typeof session.currentId === 'string' ? session.currentId : '';
  return answer;
})
