// Asks the chat page's session object for the direct session between a
// buyer and the signed-in seller, and accepts the id only in the shape
// "<buyer>:im.customer:…:<vendor id>". The client is only observed: a
// dropped connection is reported, never reconnected from here.
(function jdDirectSessionResolve(customerRef) {
  'use strict';

  var CUSTOMER_APP = 'im.customer';
  var session = window.session;
  if (!session) return {ready: false, reason: 'JD_SESSION_API_NOT_READY'};

  function text(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  var merchantPin = text(session.pin);
  var merchantApp = text(session.app);
  var venderId = text(session.venderId);
  var sessionStatus = session.sessionStatus === undefined ? null : session.sessionStatus;
  var socketReady = typeof session.readyState === 'function' ? session.readyState() : 0;
  var answer = {
    ready: false,
    reason: null,
    directSessionId: '',
    customerApp: CUSTOMER_APP,
    sessionStatus: sessionStatus,
    socketReady: socketReady,
    reconnectAttempted: false
  };

  if (session.sessionStatus !== 2 || socketReady !== 1) {
    answer.reason = 'JD_SESSION_TRANSPORT_NOT_READY_PASSTHROUGH';
    return answer;
  }
  if (!customerRef || !merchantPin || !merchantApp || !venderId || typeof session.getSessionId !== 'function') {
    answer.reason = 'JD_DIRECT_SESSION_CONTEXT_INCOMPLETE';
    return answer;
  }

  var id = session.getSessionId({pin: customerRef, app: CUSTOMER_APP}, {pin: merchantPin, app: merchantApp},
    {venderId: venderId});
  var lower = typeof id === 'string' ? id.toLowerCase() : '';
  var expectedStart = (customerRef + ':' + CUSTOMER_APP + ':').toLowerCase();
  if (typeof id === 'string' && lower.indexOf(expectedStart) === 0 && id.endsWith(':' + venderId)) {
    answer.ready = true;
    answer.directSessionId = id;
  } else {
    answer.reason = 'JD_DIRECT_SESSION_ID_MISMATCH';
  }
  return answer;
})
