// The one road a reply takes to the buyer: JD stores through the seller's
// JD merchant client, every other platform through the account's session
// window in the desktop program.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "conversations/page_send.h"

namespace lumora::desktop {
class DesktopAccess;
}  // namespace lumora::desktop

namespace lumora::sessions {

using conversations::PageReplySender;
using conversations::PageReplyTarget;
using conversations::PageSendResult;

// Puts the reply into the target conversation through the account's session
// page (or the JD client) and reports the attempt; an error text when
// nothing could be sent. `handle` is null where there is no desktop program.
// Writes no conversation or message rows (a composer that could not be
// filled is recorded on the account and hands its conversation to a
// person, see sessions/page_reply_send.h). Without a handle it fails with
// kPageSendUnavailableText; JD accounts, handle or not, go through the
// seller's JD merchant client (jd_client::send_jd_reply), and only while
// the client shows the seller bound to the account
// (jd_client/jd_seller_check.h): another shop signed in there gets nothing.
// `database_path` is the database whose account binding is checked and in
// whose data folder the JD client lock is taken (empty: neither, for tests
// of the page step alone).
Result<PageSendResult> send_reply_through_page(desktop::DesktopAccess* handle, const PageReplyTarget& target,
                                               std::string_view reply,
                                               const std::filesystem::path& database_path = {});

// send_reply_through_page with the desktop program's handle (or none) and
// the data folder's database.
class HandlePageReplySender final : public PageReplySender {
 public:
  HandlePageReplySender(desktop::DesktopAccess* handle, std::filesystem::path database_path)
      : handle_(handle), database_path_(std::move(database_path)) {}
  Result<PageSendResult> send(const PageReplyTarget& target, std::string_view reply) override {
    return send_reply_through_page(handle_, target, reply, database_path_);
  }

 private:
  desktop::DesktopAccess* handle_;
  std::filesystem::path database_path_;
};

}  // namespace lumora::sessions
