// Handing one reply to a buyer's conversation on a platform page: the
// target, what the page reports about the attempt, and the sender interface
// that the seller's manual reply goes through.
//
// send_reply_through_page is the one operation that reaches the platform; it
// blocks the calling thread within its own time limits, so its callers run
// on the outside command lane. The seller's manual reply takes a
// PageReplySender rather than calling it directly, so tests can script what
// the page answers; the desktop program uses HandlePageReplySender.
//
// Thread-safety: the records are plain values; a sender is used by one
// command at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace lumora::desktop {
class DesktopAccess;
}  // namespace lumora::desktop

namespace lumora::conversations {

// Where a reply goes: the account's platform, the account, the page's id of
// the buyer's conversation and the buyer as the page names them.
struct PageReplyTarget {
  std::string platform;
  std::string platform_account_id;
  std::string external_conversation_id;
  std::string customer_ref;
  // When set, a sender calls it once right before it triggers the send in
  // the page, and triggers nothing when it fails (the caller records the
  // attempt there, so a send that may have happened is never without a
  // record). An error text returned after it ran means the send may have
  // reached the buyer.
  std::function<Status()> before_send;
};

// What the page send reports.
struct PageSendResult {
  json::Value receipt;    // what the page or client reported, kept as it came
  bool clicked = false;   // the send control was operated
  bool verified = false;  // the reply was seen on the platform afterwards
};

// The answer where no desktop program's windows can be reached.
inline constexpr std::string_view kPageSendUnavailableText = "平台页面发送尚未接入，无法发送到平台会话";

// Puts the reply into the target conversation through the account's session
// page (or the JD client) and reports the attempt; an error text when
// nothing could be sent. `handle` is null where there is no desktop program.
// Writes no conversation or message rows (a composer that could not be
// filled is recorded on the account and hands its conversation to a
// person, see sessions/page_reply_send.h). Without a handle it fails with
// kPageSendUnavailableText; JD accounts, handle or not, go through the
// seller's JD merchant client (jd_client::send_jd_reply).
// `database_path` names the data folder whose JD client lock the send takes
// (empty: none).
Result<PageSendResult> send_reply_through_page(desktop::DesktopAccess* handle, const PageReplyTarget& target,
                                               std::string_view reply,
                                               const std::filesystem::path& database_path = {});

// The page send as the manual reply uses it.
class PageReplySender {
 public:
  virtual ~PageReplySender() = default;
  virtual Result<PageSendResult> send(const PageReplyTarget& target, std::string_view reply) = 0;
};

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

}  // namespace lumora::conversations
