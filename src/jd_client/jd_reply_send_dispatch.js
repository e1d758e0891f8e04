// Hands the reply to the reception page's native send function, for the
// expected buyer only: the buyer the page shows (the newest inbound
// message's pin, else the session object's customer) must be the expected
// one, ignoring letter case, and the conversation context is taken from
// that buyer's newest message. A promise the function returns is not
// waited for (the client settles it late); the transcript decides whether
// the reply went out.
(function jdReplySendDispatch(page, expectedCustomer, reply) {
  'use strict';

  function cut(value) {
    return page.text(value).substring(0, 300);
  }

  if (!page.normalise(reply)) return {dispatched: false, reason: 'JD_REPLY_EMPTY'};
  if (!window.FrameApi || typeof window.FrameApi.send !== 'function') {
    return {dispatched: false, reason: 'JD_RECEPTION_FRAME_API_NOT_READY'};
  }

  var store = null;
  var elements = page.pageElements();
  for (var i = 0; i < elements.length && !store; i += 1) store = page.storeAbove(elements[i], 12);
  var messages = store ? page.storeMessages(store) : [];
  var lastInbound = null;
  messages.forEach(function (message) {
    if (message.side === 'LEFT') lastInbound = message;
  });
  var sessionCustomer = window.session && window.session.customer;
  var active = page.normalise(lastInbound && lastInbound.pin) || page.normalise(sessionCustomer && sessionCustomer.pin);
  var expected = page.normalise(expectedCustomer);
  if (!active || active.toLowerCase() !== expected.toLowerCase()) {
    return {dispatched: false, reason: 'JD_RECEPTION_CUSTOMER_MISMATCH', expectedCustomer: expectedCustomer,
      activeCustomer: active};
  }

  var chatinfo = lastInbound && page.plain(lastInbound.chatinfo);
  var sid = chatinfo ? page.text(chatinfo.sid) : '';
  if (!sid) return {dispatched: false, reason: 'JD_RECEPTION_CHATINFO_MISSING'};

  var ack;
  try {
    ack = window.FrameApi.send({chatinfo: JSON.stringify(chatinfo), content: reply, type: 'text'}, 'send_out_msg');
  } catch (error) {
    return {dispatched: false, reason: 'JD_RECEPTION_FRAME_SEND_EXCEPTION', sid: sid,
      message: cut(error && error.message !== undefined ? error.message : error)};
  }
  if (ack === false) return {dispatched: false, reason: 'JD_RECEPTION_FRAME_SEND_REJECTED', sid: sid};
  if (ack && typeof ack.then === 'function') {
    // A late rejection is the client's business; keep it out of the console.
    ack.then(null, function () {});
    return {dispatched: true, source: 'JD_RECEPTION_FRAME_API', sid: sid, ack: {type: 'promise', pending: true}};
  }
  var described;
  if (ack && typeof ack === 'object') {
    var inner = ack.msg && typeof ack.msg === 'object' ? ack.msg : {};
    described = {
      type: page.present(ack.type) ? ack.type : null,
      code: page.present(ack.code) ? ack.code : page.present(inner.code) ? inner.code : null,
      message: cut(page.first(ack.message, inner.msg))
    };
  } else {
    described = {type: typeof ack, value: ack === undefined ? null : ack};
  }
  return {dispatched: true, source: 'JD_RECEPTION_FRAME_API', sid: sid, ack: described};
})
