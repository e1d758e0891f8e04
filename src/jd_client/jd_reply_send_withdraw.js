// Takes a reply that was typed but not sent back out of the chat page's
// editor, whichever session the page has open by now: the seller may have
// opened another buyer's conversation since, and the next Enter there must
// not send this buyer's reply to that one. Only an editor that still holds
// exactly the reply (white-space runs collapsed, as the page shows it) is
// emptied; text anyone else wrote there stays.
(function jdReplySendWithdraw(page, reply) {
  'use strict';

  var editor = page.chatEditor();
  if (!editor) return {emptied: false, reason: 'JD_EDITOR_NOT_READY'};
  var wanted = page.normalise(reply);
  if (!wanted || page.normalise(editor.innerText || editor.textContent) !== wanted) {
    return {emptied: false, reason: 'JD_EDITOR_HOLDS_OTHER_TEXT'};
  }
  var component = page.editorComponent(editor);
  editor.innerHTML = '';
  editor.textContent = '';
  if (component && typeof component.editorChange === 'function') component.editorChange(false);
  return {emptied: true};
})
