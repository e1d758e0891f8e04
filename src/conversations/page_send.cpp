#include "conversations/page_send.h"

namespace lumora::conversations {

// The platform-session page send replaces this body; until then a bound
// conversation is refused before anything is clicked.
Result<PageSendResult> send_reply_through_page(app::ApplicationHandle* /*handle*/, const PageReplyTarget& /*target*/,
                                               std::string_view /*reply*/) {
  return fail(std::string(kPageSendUnavailableText));
}

}  // namespace lumora::conversations
