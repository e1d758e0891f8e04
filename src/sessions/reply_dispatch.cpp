#include "sessions/reply_dispatch.h"

namespace lumora::sessions {

void dispatch_queued_reply(db::DbConnection& connection, conversations::PageReplySender& sender,
                           const ReplyDispatchTarget& target, const Pause& wait) {
  attempt_queued_reply(
      connection, kPageReplyChannel, target,
      [&sender](const conversations::PageReplyTarget& page_target, std::string_view reply) {
        return sender.send(page_target, reply);
      },
      wait);
}

}  // namespace lumora::sessions
