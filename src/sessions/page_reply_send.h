// Sending one reply through an account's session window: select the
// buyer's conversation, fill the reply box, trigger the send once, and
// look for the reply on the page. Composer and send-button selectors of the
// account's selector profile are tried before the built-in ones; a composer
// that worked is learnt, one that could not be filled is recorded as a
// mismatch (composer_selector.h).
//
// A reply goes only into its own conversation: the select step is ready
// only when the page reader sees the target conversation open, and the
// fill and send scripts check it again; when they find another one open,
// nothing is typed or clicked and the answer is "not clicked" (the reply
// stays queued; no mismatch is recorded). Nor is a box clicked that no
// longer holds the reply when the send comes (the page reloaded or
// replaced it since the fill): "not clicked" with "COMPOSER_REPLY_LOST".
// A reply typed but not sent (not clicked, or refused by before_send) is
// taken out of the box again while the box still holds exactly it, so the
// customer the page shows now never gets it from a later click.
//
// A reply is never sent twice: the target's before_send runs right before
// the send script is issued (nothing is sent when it fails), and once the
// send script was issued every later failure (its time-out, a runner error,
// an answer of nothing, a failed receipt check) answers clicked and
// unconfirmed, never an error.
//
// Outcome detail (PageSendResult::receipt), by how far the send got:
//   composer not filled   "fill", "selectorReason"
//   send not triggered    "fill", "send", "clear"
//   send script failed    "fill", "sendError"                       (clicked)
//   receipt check failed  "fill", "send", "verifyError", plan       (clicked)
//   receipt checks done   "fill", "send", "verify", plan            (clicked)
// where the plan is "receiptChecks" and "receiptPollIntervalMs".
//
// Thread-safety: blocks the calling thread for its waits and script
// time-outs; call it from worker threads, never a shell thread. The
// window's lock (window_locks.h) is held for the whole page work; a thread
// that already holds it (the cycle's reply step) takes it again.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/pause.h"
#include "common/result.h"
#include "conversations/page_send.h"
#include "desktop/window_locks.h"
#include "shell/window_shell.h"

namespace lumora::sessions {

inline constexpr std::string_view kSessionWindowMissingText = "平台后台会话窗口不存在";
inline constexpr std::string_view kReplyConversationUnavailableText = "平台聊天页面或目标会话当前不可用";
inline constexpr std::string_view kSessionWindowBusyText =
    "平台窗口正忙：后台正在处理该店铺的会话，本次回复未发送，请稍后再发送";

// The longest a send waits for its window while other page work holds it
// (the background cycle may hold it through a model call); well under the
// front end's own limit for a command, so the seller gets this answer and
// not a time-out with the send still pending.
inline constexpr std::chrono::milliseconds kSessionWindowLockWait{15'000};

// The fill answer's reason when the open conversation is not the target.
inline constexpr std::string_view kTargetNotOpenReason = "TARGET_CONVERSATION_NOT_OPEN";
// The fill answer's reason when the reply box holds a text of the seller's:
// nothing is typed, and the reply waits for the box to be free.
inline constexpr std::string_view kComposerHoldsSellerTextReason = "COMPOSER_HOLDS_SELLER_TEXT";

inline constexpr std::chrono::seconds kReplySendScriptTimeout{4};
inline constexpr std::chrono::milliseconds kAfterSelectPause{450};
// After a click on the target's row, the looks for its chat
// (conversation_activation_answer.h) begin after kAfterSelectPause.
inline constexpr std::chrono::milliseconds kAfterFillPause{260};

// How often the receipt is looked for and the wait before each look.
struct ReceiptPollPlan {
  int checks = 1;
  std::chrono::milliseconds interval{1200};
};

// Pinduoduo (by canonical_platform_name): 8 looks 450 ms apart; every
// other platform, known or not: 1 look after 1200 ms.
ReceiptPollPlan receipt_poll_plan(std::string_view platform);

// "^(?:发送|继续发送|确认发送|确定发送|仍然发送|仍要发送|继续|确认|确定)$": the
// labels of the duplicate-content dialog's button that confirms a send.
std::string send_confirmation_label_pattern();


struct PageReplySendContext {
  shell::WindowShell& shell;
  desktop::WindowLocks& locks;
  std::filesystem::path database_path;
  // The waits between the steps; tests pass one that records them.
  Pause wait = sleep_pause;
  std::chrono::milliseconds lock_wait = kSessionWindowLockWait;
};

// Sends `reply` to the target conversation in the account's session
// window (its label as claim_session_window_label gives it). Errors, all
// before anything was clicked: the database's or the label claim's text,
// kSessionWindowMissingText, kSessionWindowBusyText (the window stayed
// taken by other page work for the context's lock_wait),
// kReplyConversationUnavailableText, the runner's text of the select or
// fill script, or before_send's text.
Result<conversations::PageSendResult> send_reply_in_session_window(const PageReplySendContext& context,
                                                                   const conversations::PageReplyTarget& target,
                                                                   std::string_view reply);

}  // namespace lumora::sessions
