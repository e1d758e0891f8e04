// The small DOM helpers the page scripts share: white-space clipping, the
// text and class of an element, selector matches that never throw, whether
// an element is shown, the documents of the page (frames included), and
// whether a customer's avatar or nickname names more than one customer,
// and the marks of bubbles shown before a click on another customer.
// The back end calls this function with no arguments and passes the object
// it returns to the helper scripts that need it (see page_dom.cpp).
//
// Lengths and cuts count UTF-16 code units, as the page does.
(function pageDom() {
  'use strict';

  // White-space runs joined by one blank, trimmed, cut to `max` when given.
  function clip(value, max) {
    var text = value === null || value === undefined ? '' : String(value);
    text = text.replace(/\s+/g, ' ').trim();
    return max !== undefined && text.length > max ? text.slice(0, max) : text;
  }

  // The element's rendered text (its text content where the page renders
  // none), as it stands.
  function rawText(node) {
    if (!node) return '';
    var text = node.innerText;
    return typeof text === 'string' ? text : node.textContent || '';
  }

  // The element's text, clipped (and cut to `max` when given).
  function textOf(node, max) {
    return clip(rawText(node), max);
  }

  function classOf(node) {
    return node && node.getAttribute ? node.getAttribute('class') || '' : '';
  }

  function hasWord(text, word) {
    return new RegExp('\\b' + word + '\\b').test(text);
  }

  // Matches of `selector` in `scope`; an invalid selector, or no scope,
  // matches nothing.
  function all(scope, selector) {
    try {
      return Array.prototype.slice.call(scope.querySelectorAll(selector));
    } catch (error) {
      return [];
    }
  }

  function styleOf(node) {
    var view = node.ownerDocument && node.ownerDocument.defaultView;
    return view ? view.getComputedStyle(node) : null;
  }

  // Positive size, not display:none nor visibility:hidden, and (only when
  // `opaque` is true) not fully transparent. Anything but true counts as
  // false, so the function can be handed to filter and some as it is.
  function visible(node, opaque) {
    if (!node || !node.getBoundingClientRect) return false;
    var box = node.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return false;
    var style = styleOf(node);
    if (!style) return true;
    if (style.display === 'none' || style.visibility === 'hidden') return false;
    if (opaque !== true) return true;
    var opacity = parseFloat(style.opacity);
    return isNaN(opacity) || opacity > 0;
  }

  // The first match of `selector` in `scope` that is visible (as above).
  function firstVisible(scope, selector, opaque) {
    var nodes = all(scope, selector);
    for (var i = 0; i < nodes.length; i++) {
      if (visible(nodes[i], opaque)) return nodes[i];
    }
    return null;
  }

  // Whether `host` is `domain` or one of its subdomains.
  function onDomain(host, domain) {
    return !!domain && (host === domain || host.slice(-(domain.length + 1)) === '.' + domain);
  }

  // The page's document, then, depth first, every frame document that can
  // be read, frames of frames included; with `maxDepth`, none more than
  // that many frame levels below the page.
  function documents(maxDepth) {
    var found = [];
    function visit(doc, depth) {
      if (!doc || found.indexOf(doc) >= 0) return;
      if (maxDepth !== undefined && depth > maxDepth) return;
      found.push(doc);
      all(doc, 'iframe,frame').forEach(function (frame) {
        var inner = null;
        try {
          inner = frame.contentDocument;
        } catch (error) {
          inner = null;
        }
        visit(inner, depth + 1);
      });
    }
    visit(document, 0);
    return found;
  }

  // Whether `text` reads as Xianyu's chat header: the buyer's nickname and
  // the masked name in brackets ("小明 (张**)"), as a contact or a message
  // never does.
  function isXianyuHeader(text) {
    // The nickname may take whatever the caller's clip leaves before the
    // bracket: a buyer with a long nickname is still named.
    return /^.+?\s*[（(][^()（）]{1,50}[）)]$/.test(text) && text.indexOf('*') >= 0;
  }

  // Whether more than one of the Pinduoduo customer rows `doc` shows has
  // `avatar` as its picture. Those rows carry no ids, so a conversation is
  // named by its customer's avatar; one that several customers show (the
  // platform's default picture) does not tell which of them it is.
  function sharedAvatar(doc, avatar) {
    var wanted = String(avatar);
    return all(doc, '.chat-item > .chat-item-box').filter(function (row) {
      var image = row.querySelector('img');
      return !!image && image.getAttribute('src') === wanted && visible(row);
    }).length > 1;
  }

  // Whether more than one of the Xianyu contacts `doc` lists is called
  // `name`, `scope` being the open chat's message list. Xianyu's chats
  // carry no ids, so a conversation is named by its buyer's nickname; one
  // that several buyers use does not tell which of them it is. A contact is
  // an innermost element whose text is the name, or the name and a blank
  // before the rest (its time, its last message), in the contact list,
  // which lies left of the open chat; the open chat's header (the element
  // the page calls so, a text of its form, or the nickname alone above the
  // chat), a side panel beside the chat naming the buyer, and the chat's
  // messages are no contacts.
  function sharedName(doc, scope, name) {
    var wanted = clip(name);
    if (wanted === '') return false;
    // A chat column not laid out (no width) tells nothing of where the
    // contact list lies.
    var chatBox = scope.getBoundingClientRect();
    var laidOut = chatBox.width > 0;
    var holders = all(doc, 'div,span,strong,p,li,a').filter(function (node) {
      if (!visible(node) || scope.contains(node) || node.contains(scope)) return false;
      if (node.closest('[class*="chat-header"],[class*="chatHeader"]')) return false;
      if (laidOut && node.getBoundingClientRect().left >= chatBox.left - 1) return false;
      var text = textOf(node);
      if (text !== wanted && text.indexOf(wanted + ' ') !== 0) return false;
      return !isXianyuHeader(text.slice(0, 120));
    });
    return holders.filter(function (node) {
      return !holders.some(function (other) { return other !== node && node.contains(other); });
    }).length > 1;
  }

  // Bubbles a click on another customer's row leaves shown until the page
  // has drawn that customer's chat: before the click each bubble is marked
  // with the conversation it was shown for and its text. While every marked
  // bubble the list still holds shows its text, under another conversation,
  // the list is the earlier customer's, whatever the page added to it (the
  // earlier customer writing on), however long the page takes; a bubble the
  // page drew anew, or filled with other words, is the new chat's. The marks
  // go once the conversation they name is the open one again, or when the
  // switch is seen (clearShownFor).
  var SHOWN_FOR = '__lumoraShownFor';

  function markShownFor(nodes, conversation) {
    nodes.forEach(function (node) {
      node[SHOWN_FOR] = { conversation: String(conversation), text: textOf(node) };
    });
  }

  function clearShownFor(nodes) {
    nodes.forEach(function (node) { delete node[SHOWN_FOR]; });
  }

  // Whether `nodes` (bubbles as marked by markShownFor) are still those
  // shown for a conversation other than `conversation`.
  function shownForOther(nodes, conversation) {
    var marked = 0;
    for (var i = 0; i < nodes.length; i++) {
      var mark = nodes[i][SHOWN_FOR];
      if (!mark) continue;
      if (mark.conversation === String(conversation)) {
        // Back on the conversation the bubbles were shown for, after
        // another one was open: the marks have done their part.
        if (mark.away === true) clearShownFor(nodes);
        return false;
      }
      if (textOf(nodes[i]) !== mark.text) return false;
      marked += 1;
    }
    for (var j = 0; marked > 0 && j < nodes.length; j++) {
      if (nodes[j][SHOWN_FOR]) nodes[j][SHOWN_FOR].away = true;
    }
    return marked > 0;
  }

  // The bubbles whose marks tell the chat before a click from the clicked
  // customer's: Pinduoduo's message boxes and the pharmacy IM's bubbles.
  var SWITCH_BUBBLES = 'li.onemsg .msg-content-box,[class*="bubbleItem"]';

  function switchBubbles(scope) {
    return all(scope, SWITCH_BUBBLES);
  }

  // Before a click on the customer row `row`: the bubbles in `scope` are
  // marked as shown for `open` (the conversation the reader sees open,
  // null for none). A chat known only by its buyer's name that the row
  // names too shows that buyer's own bubbles: nothing is marked. While an
  // earlier click's switch is still pending, the bubbles are those of the
  // chat open before that click, not `open`'s: their marks stay, and a
  // bubble the page added since is marked as theirs. Returns `open`'s
  // conversation, or null when nothing was marked.
  function markShownBeforeClick(scope, open, row) {
    var conversation = open ? String(open.conversationId || '') : '';
    if (open && conversation !== '' && conversation === String(open.customerName || '') && row) {
      var rowName = clip(row.getAttribute('data-customer-name')) || textOf(row).split(' ')[0];
      if (rowName === conversation) return null;
    }
    var nodes = switchBubbles(scope);
    var earlier = null;
    if (open && open.switchPending === true) {
      nodes.forEach(function (node) {
        if (!earlier && node[SHOWN_FOR]) earlier = node[SHOWN_FOR].conversation;
      });
    }
    if (earlier === null) {
      markShownFor(nodes, conversation);
    } else {
      markShownFor(nodes.filter(function (node) { return !node[SHOWN_FOR]; }), earlier);
    }
    return conversation;
  }

  return {
    switchBubbles: switchBubbles,
    markShownBeforeClick: markShownBeforeClick,
    markShownFor: markShownFor,
    clearShownFor: clearShownFor,
    shownForOther: shownForOther,
    clip: clip,
    rawText: rawText,
    textOf: textOf,
    classOf: classOf,
    hasWord: hasWord,
    all: all,
    styleOf: styleOf,
    visible: visible,
    firstVisible: firstVisible,
    onDomain: onDomain,
    documents: documents,
    isXianyuHeader: isXianyuHeader,
    sharedAvatar: sharedAvatar,
    sharedName: sharedName
  };
})
