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

#include <functional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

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

// The page send as the manual reply uses it.
class PageReplySender {
 public:
  virtual ~PageReplySender() = default;
  virtual Result<PageSendResult> send(const PageReplyTarget& target, std::string_view reply) = 0;
};

}  // namespace lumora::conversations
