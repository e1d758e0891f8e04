#include "sessions/page_send_roads.h"

#include <functional>

#include "db/connection.h"
#include "desktop/desktop_access.h"
#include "domain/jd_platform_names.h"
#include "jd_client/jd_reply_send.h"
#include "jd_client/jd_seller_check.h"
#include "sessions/page_reply_send.h"

namespace lumora::sessions {

Result<PageSendResult> send_reply_through_page(desktop::DesktopAccess* handle, const PageReplyTarget& target,
                                               std::string_view reply, const std::filesystem::path& database_path) {
  // JD stores are served through the seller's JD merchant client, not an
  // in-app window.
  if (domain::is_jd_platform(target.platform)) {
    if (database_path.empty()) {
      return jd_client::send_jd_reply(target.external_conversation_id, reply, target.before_send,
                                      jd_client::JdDevToolsEndpoint::from_config());
    }
    const auto endpoint = jd_client::JdDevToolsEndpoint::from_config().with_lock_folder(database_path.parent_path());
    // Right before the send is triggered, with the client's pages held: the
    // client must still show the seller bound to the account.
    auto connection = LUMORA_TRY(db::open_database(database_path));
    const std::function<Status()> checked = [&]() -> Status {
      LUMORA_TRY(jd_client::check_jd_client_seller(connection, target.platform_account_id, endpoint));
      return target.before_send ? target.before_send() : Status{};
    };
    return jd_client::send_jd_reply(target.external_conversation_id, reply, checked, endpoint);
  }
  if (handle == nullptr) return fail(std::string(conversations::kPageSendUnavailableText));
  const PageReplySendContext context{
      .shell = handle->shell(), .locks = handle->window_locks(), .database_path = handle->database_path()};
  return send_reply_in_session_window(context, target, reply);
}

}  // namespace lumora::sessions
