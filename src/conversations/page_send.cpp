/*
 * Refuses a reply that no session window can carry, otherwise passes the desktop handle's shell,
 * window locks and database path to the sessions layer and returns its result unchanged.
 */
#include "conversations/page_send.h"

#include "app/application_handle.h"
#include "jd_client/jd_platform_names.h"
#include "sessions/page_reply_send.h"

namespace lumora::conversations {

Result<PageSendResult> send_reply_through_page(app::ApplicationHandle* handle, const PageReplyTarget& target,
                                               std::string_view reply) {
  // JD stores are served through JD's desktop client, which this build does
  // not drive.
  if (jd_client::is_jd_platform(target.platform)) return fail(std::string(sessions::kJdReplyUnavailableText));
  // Tested after the platform, so a JD target gets the JD text even with a null handle. Both
  // refusals return before target.before_send can run, so no attempt is recorded.
  if (handle == nullptr) return fail(std::string(kPageSendUnavailableText));
  const sessions::PageReplySendContext context{
      .shell = handle->shell(), .locks = handle->window_locks(), .database_path = handle->database_path()};
  return sessions::send_reply_in_session_window(context, target, reply);
}

}  // namespace lumora::conversations
