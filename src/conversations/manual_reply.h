// The seller's own reply to a buyer from the inbox. The typed text passes
// the outgoing replacement rules, goes to the buyer through the platform
// page when the conversation is bound to a platform account, and is recorded
// as an outbound "MANUAL" message; the conversation then belongs to the
// seller (mode HUMAN; a SEMI_AUTO conversation keeps its mode). The AI's
// suggestions still waiting ("DRAFT") are superseded by it, so none is
// offered again as the conversation's draft.
//
// Recording a reply that reaches a platform: before the page is reached
// (its window may be busy with another send) only a
// "message.manual_send_requested" event is written, so that from then on
// the reply overrules the conversation's automatic ones; no message row
// claims anything yet. Right
// before the send is triggered, the message row is written as
// "SEND_UNCONFIRMED" with a "platform.reply_send_started" event, so a reply
// that may have reached the buyer is never without a record; a process
// that ends during the send leaves both, and the next start hands the
// conversation to a person (hand_over_sends_interrupted_before). One that
// ends while the page is still reached leaves the request alone, and the
// next start closes it as failed: the reply never went out.
// Afterwards one transaction stores the outcome with the conversation
// change and the audit event; a send that clicked nothing removes the row
// again, and an error after the trigger is stored as an unconfirmed send.
// That transaction is tried again when it fails (a busy or full database
// often lets the next try through); if every try fails, the row stays
// "SEND_UNCONFIRMED" (it is never sent again automatically), a separate
// audit event on a fresh connection says so, and the command's error says
// the reply was sent and must not be sent again, with the database's
// cause. A local conversation (no platform account) is written in one
// transaction.
//
// A buyer message the intake stored while the page sent the reply is not
// answered by it: the conversation stays waiting for the seller (HUMAN
// conversations "HUMAN_HANDLING") with that message unread. A mode the
// seller set while the reply was under way ("set_conversation_mode", a
// pause say) is their later word: the reply's outcome keeps it instead of
// moving the conversation to HUMAN.
//
// Only a conversation with neither platform account nor platform
// conversation id is local; a partial binding, or one whose account row is
// gone, is refused before anything is written or sent.
//
// Thread-safety: each call opens its own connection; the page send blocks
// the calling thread, so the command runs on the outside lane.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command/program_answers.h"
#include "common/result.h"
#include "conversations/page_send.h"
#include "db/connection.h"

namespace lumora::command {
class AppState;
class CommandContext;
}  // namespace lumora::command

namespace lumora::conversations {

inline constexpr std::string_view kEmptyReplyText = "回复内容不能为空";
// The outgoing replacement rules turned the whole reply into blanks.
inline constexpr std::string_view kReplacedToEmptyText = "回复内容经文本替换后为空，未发送";
inline constexpr std::string_view kSendNotClickedText = "平台输入框或发送按钮当前不可用，未发送";
inline constexpr std::string_view kMissingExternalConversationText = "会话缺少平台会话标识，平台绑定不完整，未发送";
inline constexpr std::string_view kMissingPlatformAccountText = "会话缺少平台账号，平台绑定不完整，未发送";
// A reply the page was told to send whose records could not be stored, even
// when tried again: the buyer may have it, so the seller must not send it
// again.
inline constexpr std::string_view kSentButUnrecordedText =
    "回复已在平台页面点击发送，请勿重复发送；本机未能保存这条回复的记录";

// kSentButUnrecordedText and the database's failure in brackets, as its
// cause alone ("（磁盘空间不足）"): the database's own advice to try again
// would contradict it.
std::string sent_but_unrecorded_text(std::string_view database_error);

// "会话绑定的平台账号 <account id> 不存在，未发送".
std::string missing_bound_account_text(std::string_view account_id);
// "会话绑定的平台账号 <account id> 属于其他店铺，未发送".
std::string foreign_bound_account_text(std::string_view account_id);

// What the reply is matched against: the conversation's store, its current
// product title and its stored mode text.
struct ConversationReplyBasis {
  std::string store_id;
  std::string product_title;
  std::string mode;
};

// True when a conversation has the id; fails with the database's text.
Result<bool> conversation_exists(db::DbConnection& connection, std::string_view conversation_id);

// The conversation's reply basis, none without a row.
Result<std::optional<ConversationReplyBasis>> load_conversation_reply_basis(db::DbConnection& connection,
                                                                            std::string_view conversation_id);

// Where a reply to the conversation goes: none for a local conversation (no
// platform account id and no platform conversation id; an empty text counts
// as none) or when the conversation has no row; the target when both are set
// and the account row exists and belongs to the conversation's store. Fails
// with kMissingExternalConversationText, kMissingPlatformAccountText,
// missing_bound_account_text, foreign_bound_account_text or the database's
// text.
Result<std::optional<PageReplyTarget>> load_conversation_platform_binding(db::DbConnection& connection,
                                                                          std::string_view conversation_id);

// The whole reply with the given page sender, then the snapshot. Fails with
// kEmptyReplyText for a blank text (before the database is opened), with
// "会话 <id> 不存在", with kReplacedToEmptyText for a text the outgoing
// replacements leave blank (before the page is reached), with a binding
// error, with the page send's error
// text from before the trigger, with kSendNotClickedText, or with the
// database's text; in all of these no record of the reply remains, except
// when the final transaction fails after a click (see the header comment).
// A page send that failed before its trigger, or clicked nothing, is closed
// by a "message.manual_send_failed" event, so that its request no longer
// overrules the conversation's automatic replies.
Result<command::SnapshotAnswer> send_manual_reply_through(command::AppState& state, PageReplySender& sender,
                                                   std::string_view conversation_id, std::string_view text);

}  // namespace lumora::conversations
