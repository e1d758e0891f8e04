// Looks for the sent reply on the page: one more copy than before the send
// (on Xianyu and Pinduoduo one more of the seller's own, with the reply box
// emptied), while the reply's conversation is still the open one and the
// page shows no notice of a failed send that was not there before.
(function checkReplyReceipt(page, args) {
  'use strict';

  var reply = page.clip(args.reply);
  // Counted where the selection counted the copies before the send.
  var counts = page.pageReplyCounts(reply);
  var answer = { exactAfter: counts.exact, outboundAfter: counts.outbound,
    composerCleared: false, isXianyu: false, isPinduoduo: false };
  page.chatRoots().forEach(function (place) {
    if (place.xianyu && place.interrupted) return;
    answer.isXianyu = answer.isXianyu || place.xianyu;
    answer.isPinduoduo = answer.isPinduoduo || place.pinduoduo;
    if (!place.xianyu && !place.pinduoduo) return;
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
