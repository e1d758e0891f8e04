/*
 * Runs one queued JD reply through the shared attempt in conversations::attempt_queued_reply,
 * which calls back into the sender given here. The sender defaults to send_through_jd_client,
 * which ends in send_jd_reply.
 */
#include "jd_client/jd_reply_dispatch.h"

#include <string>

#include "jd_client/jd_reply_send.h"

namespace lumora::jd_client {

Result<conversations::PageSendResult> send_through_jd_client(std::string_view session_id, std::string_view reply,
                                                             const std::function<Status()>& before_send) {
  return send_jd_reply(session_id, reply, before_send);
}

void dispatch_jd_reply(db::DbConnection& connection, std::string_view account_id, std::string_view conversation_id,
                       std::string_view external_conversation_id, const JdReplySender& send) {
  const conversations::ReplyDispatchTarget target{.account_id = std::string(account_id),
                                             .platform = "京东",
                                             .conversation_id = std::string(conversation_id),
                                             .external_conversation_id = std::string(external_conversation_id),
                                             .customer_ref = {}};
  // The lambda holds `send` by reference, so it is valid only until this function returns. It
  // passes on the attempt's own before_send hook; dropping that would let the client send without
  // the step the attempt wants done first.
  conversations::attempt_queued_reply(
      connection, conversations::kJdClientReplyChannel, target,
      [&send](const conversations::PageReplyTarget& page_target, std::string_view reply) {
        return send(page_target.external_conversation_id, reply, page_target.before_send);
      });
}

}  // namespace lumora::jd_client
