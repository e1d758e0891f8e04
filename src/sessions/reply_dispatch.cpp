/*
 * Runs the reply step by giving attempt_queued_reply a callback that passes the page target and
 * reply text to the caller's sender and returns its answer unchanged.
 */
#include "sessions/reply_dispatch.h"

namespace lumora::sessions {

void dispatch_queued_reply(db::DbConnection& connection, conversations::PageReplySender& sender,
                           const conversations::ReplyDispatchTarget& target, const Pause& wait) {
  conversations::attempt_queued_reply(
      connection, conversations::kPageReplyChannel, target,
      [&sender](const conversations::PageReplyTarget& page_target, std::string_view reply) {
        return sender.send(page_target, reply);
      },
      wait);
}

}  // namespace lumora::sessions
