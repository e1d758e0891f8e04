// Clicks the chat page's send button group, once the editor holds text and
// the target session is still the open one.
(function jdReplySendClick(page, currentSession, sessionId) {
  'use strict';

  var button = document.querySelector('.SendButtonGroup');
  if (!button) return {clicked: false, reason: 'JD_SEND_BUTTON_NOT_READY'};
  var editor = document.querySelector('.EditorContent[contenteditable="true"]');
  var text = editor ? (editor.innerText || editor.textContent || '').trim() : '';
  if (!text) return {clicked: false, reason: 'JD_EDITOR_EMPTY_BEFORE_SEND'};
  var opened = currentSession(page);
  if (opened !== sessionId) {
    return {clicked: false, reason: 'JD_SESSION_NOT_ACTIVE', expectedSession: sessionId, currentSession: opened};
  }
  button.click();
  return {clicked: true};
})
