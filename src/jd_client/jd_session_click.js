// Opens one session in the chat page by clicking its row ("u_<session id>");
// a laid-out row is preferred over a hidden copy of it.
(function jdSessionClick(sessionId) {
  'use strict';

  var rowId = 'u_' + sessionId;
  var rows = Array.prototype.filter.call(document.querySelectorAll('.alluser-item'), function (row) {
    return row.id === rowId;
  });
  if (rows.length === 0) return {clicked: false};
  var shown = rows.filter(function (row) {
    return row.getBoundingClientRect().width > 0;
  });
  (shown[0] || rows[0]).click();
  return {clicked: true};
})
