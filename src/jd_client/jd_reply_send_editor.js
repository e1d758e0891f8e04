// Writes the reply into the chat page's editor, but only while the page has
// the target session open and the editor holds no words of the seller's: a
// reply is never typed into another buyer's conversation, nor over a draft.
// The editor's component (found up its component chain by its
// editorInsertText function) is told of the change; after a moment the
// text the editor shows and the component's content are read back and must
// both equal the reply, compared with white-space runs collapsed and
// trimmed, as the page shows them.
(function jdReplySendEditor(page, currentSession, sessionId, reply) {
  'use strict';

  var opened = currentSession(page);
  if (opened !== sessionId) {
    return {prepared: false, written: '', componentContent: '', reason: 'JD_SESSION_NOT_ACTIVE',
      expectedSession: sessionId, currentSession: opened};
  }
  var editor = page.chatEditor();
  if (!editor) return {prepared: false, written: '', componentContent: '', reason: 'JD_EDITOR_NOT_READY'};

  // Words the seller is typing to this buyer by hand are theirs: the reply
  // neither replaces them nor goes out in their stead. A copy of this very
  // reply an earlier try left behind is written over.
  var drafted = page.normalise(editor.innerText || editor.textContent);
  if (drafted && drafted !== page.normalise(reply)) {
    return {prepared: false, written: '', componentContent: '', reason: 'JD_EDITOR_HOLDS_SELLER_TEXT'};
  }

  var component = page.editorComponent(editor);
  if (!component) return {prepared: false, written: '', componentContent: '', reason: 'JD_EDITOR_COMPONENT_NOT_FOUND'};

  editor.innerHTML = '';
  editor.textContent = reply;
  editor.focus();
  var range = document.createRange();
  range.selectNodeContents(editor);
  range.collapse(false);
  var selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  if (typeof component.editorChange === 'function') component.editorChange(false);

  return new Promise(function (resolve) {
    setTimeout(function () {
      var written = (editor.innerText || editor.textContent || '').trim();
      var content = typeof component.getContent === 'function' ? page.text(component.getContent()).trim() : '';
      var wanted = page.normalise(reply);
      var prepared = wanted !== '' && page.normalise(written) === wanted && page.normalise(content) === wanted;
      resolve({prepared: prepared, written: written, componentContent: content,
        reason: prepared ? null : 'JD_EDITOR_WRITE_FAILED'});
    }, 420);
  });
})
