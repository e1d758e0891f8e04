// Triggers the send of the filled reply box, once, only while the open
// conversation is still the reply's target and the box still holds the
// reply: the account's send button, the platform's own control,
// Pinduoduo's chat component (with the duplicate-content dialog confirmed
// by its label only), or Enter on Xianyu. The answer comes before a scheduled Pinduoduo send has run.
(function clickReplySend(page, args) {
  'use strict';

  var BUTTONISH = 'button,[role="button"],input[type="submit"]';

  function labelOf(node) {
    return page.clip(page.textOf(node) || node.value || node.getAttribute('aria-label') ||
      node.getAttribute('title') || '');
  }

  function sendLabelled(node) {
    var label = labelOf(node).toLowerCase();
    return label === '发送' || label === 'send';
  }

  function enabled(node) {
    return !page.disabled(node);
  }

  // Whether an account's selector may name `node` as the send control: a
  // control labelled as sending (blanks aside, with or without its key hint
  // such as "(Enter)"), or one without any label (an icon without a title).
  // One the page labels otherwise ("结束会话", "转接给同事" after a redesign
  // moved the selector onto it) would end or hand over the buyer's
  // conversation, and "发送商品链接" or "发送优惠券" would send something else.
  var SEND_LABEL = /^(?:发送|send)(?:[(（\[][a-z0-9+\-]{1,20}[)）\]])?$/;
  function sendOrUnlabelled(node) {
    var label = labelOf(node).replace(/\s+/g, '').toLowerCase();
    return label === '' || SEND_LABEL.test(label);
  }

  // Clicks the duplicate-content dialog's confirming button when it shows:
  // from 80 ms on, up to 5 looks 80 ms apart.
  function confirmRepeatDialog(doc, pattern) {
    var looks = 0;
    function look() {
      looks += 1;
      var popup = page.firstVisible(doc, '.repeat-interceptor-popup');
      var button = popup ? page.all(popup, BUTTONISH + ',div,span').filter(function (node) {
        return page.visible(node) && pattern.test(labelOf(node).replace(/\s+/g, ''));
      })[0] : null;
      if (button) {
        (button.closest(BUTTONISH) || button).click();
        return;
      }
      if (looks < 5) setTimeout(look, 80);
    }
    setTimeout(look, 80);
  }

  try {
    var place = page.chatRoots()[0];
    if (!place) return { clicked: false, reason: 'CHAT_SURFACE_NOT_FOUND', method: 'UNKNOWN' };
    if (place.interrupted) return { clicked: false, reason: 'XIAN_YU_CONNECTION_INTERRUPTED', method: 'UNKNOWN' };
    if (!page.targetOpen(args.conversation)) {
      return { clicked: false, reason: 'TARGET_CONVERSATION_NOT_OPEN', method: 'UNKNOWN',
        openConversation: page.openConversation() };
    }
    var found = page.composer(place.root, args.composers || []);
    if (!found) return { clicked: false, reason: 'COMPOSER_NOT_VISIBLE', method: 'UNKNOWN' };
    // A box that no longer holds the reply (the page reloaded, or put
    // something else there, since it was typed) is not sent: the click
    // would carry nothing, or another text.
    if (page.clip(page.valueOf(found.node)) !== page.clip(args.reply)) {
      return { clicked: false, reason: 'COMPOSER_REPLY_LOST', method: 'UNKNOWN' };
    }

    // The reply's copies and the notices of a failed send the page shows
    // right before the click: the receipt needs what the send adds to them,
    // and older messages the page loaded since the selection are no part
    // of that.
    var reply = page.clip(args.reply);
    var counts = page.pageReplyCounts(reply);
    var before = { exactBefore: counts.exact, outboundBefore: counts.outbound,
      failuresBefore: page.sendFailureNotices(reply) };
    function clickedAnswer(answer) {
      Object.keys(before).forEach(function (key) { answer[key] = before[key]; });
      return answer;
    }

    var control = null;
    var method = 'UNKNOWN';
    var accountSelectors = args.sendButtons || [];
    for (var i = 0; i < accountSelectors.length && !control; i++) {
      var selector = typeof accountSelectors[i] === 'string' ? accountSelectors[i].trim() : '';
      if (!selector) continue;
      control = page.all(place.root, selector).filter(function (node) {
        return page.visible(node) && enabled(node) && sendOrUnlabelled(node);
      })[0] || null;
      if (control) method = 'ACCOUNT_SEND_SELECTOR';
    }
    if (!control && place.pinduoduo) {
      control = page.all(place.root, '.send-btn').filter(function (node) {
        return page.visible(node) && sendLabelled(node);
      })[0] || null;
      if (control) method = 'PINDUODUO_SEND_BUTTON';
    } else if (!control && place.xianyu) {
      var bottom = place.root.querySelector('[class*="sendbox-bottom"]');
      var labelled = bottom ? page.all(bottom, BUTTONISH + ',div,span').filter(function (node) {
        return page.visible(node) && sendLabelled(node);
      }) : [];
      labelled.sort(function (a, b) { return a.children.length - b.children.length; });
      if (labelled.length) {
        control = labelled[0].closest(BUTTONISH) || labelled[0];
        method = 'XIAN_YU_SEND_BUTTON';
      }
    } else if (!control) {
      control = page.all(place.root, 'button,a,[role="button"],input[type="submit"]').filter(function (node) {
        return page.visible(node) && sendLabelled(node);
      })[0] || page.all(place.root, '[class*="send"]').filter(function (node) {
        return page.visible(node) && node.tagName !== 'TEXTAREA' && node.tagName !== 'INPUT';
      })[0] || null;
      if (control) method = 'LABELED_SEND_CONTROL';
    }

    var sendTag = control ? control.tagName.toLowerCase() : '';
    var sendClass = control ? page.classOf(control).slice(0, 300) : '';
    var blocked = !!control && page.disabled(control.closest('button,[aria-disabled="true"]') || control);

    if (place.pinduoduo && !blocked) {
      var sender = page.pinduoduoSender(found.node);
      if (!sender) return { clicked: false, reason: 'PINDUODUO_VUE_SEND_HANDLER_NOT_FOUND', method: method };
      var current = page.valueOf(found.node);
      if (sender.component.replyContentInput !== current) sender.component.replyContentInput = current;
      var pattern = new RegExp(args.labelPattern);
      var send = function () {
        sender.component[sender.key]();
        confirmRepeatDialog(place.doc, pattern);
      };
      var onTick = typeof sender.component.$nextTick === 'function';
      var handlerError = null;
      if (onTick) {
        sender.component.$nextTick(send);
      } else {
        // The handler was called: whatever it throws, it may have sent the
        // reply first, so the answer is "clicked" and the receipt decides.
        try {
          send();
        } catch (error) {
          handlerError = String(error && error.message || error);
        }
      }
      var answer = { clicked: true, method: onTick ? 'PINDUODUO_VUE_NEXT_TICK' : 'PINDUODUO_VUE_NATIVE_HANDLER',
        sendMethod: sender.key, sendTag: sendTag, sendClass: sendClass,
        repeatConfirmationScheduled: onTick || handlerError === null };
      if (handlerError !== null) answer.handlerError = handlerError;
      return clickedAnswer(answer);
    }
    if (control && !blocked) {
      control.click();
      return clickedAnswer({ clicked: true, method: method, sendTag: sendTag, sendClass: sendClass });
    }
    if (place.xianyu && !control) {
      var box = found.node;
      box.focus();
      ['keydown', 'keyup'].forEach(function (type) {
        box.dispatchEvent(new KeyboardEvent(type, { key: 'Enter', code: 'Enter', keyCode: 13, which: 13,
          bubbles: true, cancelable: true }));
      });
      return clickedAnswer({ clicked: true, method: 'XIAN_YU_ENTER_FALLBACK', sendTag: box.tagName.toLowerCase(),
        sendClass: page.classOf(box).slice(0, 300) });
    }
    return { clicked: false, reason: blocked ? 'SEND_CONTROL_DISABLED' : 'SEND_CONTROL_NOT_FOUND', method: method,
      sendTag: sendTag, sendClass: sendClass };
  } catch (error) {
    return { clicked: false, reason: 'SEND_SCRIPT_ERROR', message: String(error && error.message || error),
      method: 'UNKNOWN' };
  }
})
