// Looks for the sent reply on the page: one more copy than before the send
// (on Xianyu and Pinduoduo one more of the seller's own, with the reply box
// emptied), while the reply's conversation is still the open one and the
// page shows no notice of a failed send that was not there before.
(function checkReplyReceipt(page, args) {
  'use strict';

  var reply = page.clip(args.reply);
  var answer = { exactAfter: 0, outboundAfter: 0, composerCleared: false, isXianyu: false, isPinduoduo: false };
  page.chatRoots().forEach(function (place) {
    if (place.xianyu && place.interrupted) return;
    var counts = page.replyCounts(place, reply);
    answer.exactAfter += counts.exact;
    answer.isXianyu = answer.isXianyu || place.xianyu;
    answer.isPinduoduo = answer.isPinduoduo || place.pinduoduo;
    if (!place.xianyu && !place.pinduoduo) return;
    answer.outboundAfter += counts.outbound;
    var box = place.root.querySelector(place.xianyu ? 'textarea,[contenteditable="true"]'
      : '#replyTextarea,textarea,[contenteditable="true"]');
    if (!box || page.valueOf(box).trim() === '') answer.composerCleared = true;
  });
  answer.targetOpen = page.targetOpen(args.conversation);
  answer.failuresAfter = page.sendFailureNotices(reply);
  answer.sendFailureShown = answer.failuresAfter > Number(args.failuresBefore);
  var arrived = answer.isXianyu || answer.isPinduoduo
    ? answer.composerCleared && answer.outboundAfter > Number(args.outboundBefore)
    : answer.exactAfter > Number(args.exactBefore);
  answer.verified = arrived && answer.targetOpen && !answer.sendFailureShown;
  return answer;
})
