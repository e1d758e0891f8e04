// Clicks the chat page's send button group, once the editor holds exactly
// the reply (white-space runs collapsed, as the page shows it) and the
// target session is still the open one: an editor that another flow
// rewrote since the reply was typed is never sent.
(function jdReplySendClick(page, currentSession, sessionId, reply) {
  'use strict';

  var button = document.querySelector('.SendButtonGroup');
  if (!button) return {clicked: false, reason: 'JD_SEND_BUTTON_NOT_READY'};
  var editor = page.chatEditor();
  var text = editor ? (editor.innerText || editor.textContent || '').trim() : '';
  if (!text) return {clicked: false, reason: 'JD_EDITOR_EMPTY_BEFORE_SEND'};
  var opened = currentSession(page);
  if (opened !== sessionId) {
    return {clicked: false, reason: 'JD_SESSION_NOT_ACTIVE', expectedSession: sessionId, currentSession: opened};
  }
  if (page.normalise(text) !== page.normalise(reply)) {
    return {clicked: false, reason: 'JD_EDITOR_TEXT_NOT_REPLY'};
  }
  button.click();
  return {clicked: true};
})
