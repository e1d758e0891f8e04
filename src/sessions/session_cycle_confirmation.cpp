/*
 * Turns a page reader's JSON answer into one of three readings, and writes what a confirmed
 * workbench proves to the account row and then to its store. The two halves share no state: the
 * reading functions look only at the answer and the workbench address, while confirm_workbench is
 * given no answer, so its caller must have established the confirmation first. Stored history, not
 * the page, decides how much capability is written: one verified reply on record is enough for
 * sending.
 */
#include "sessions/session_cycle_confirmation.h"

#include <fmt/format.h>

#include <string>

#include "common/time_text.h"
#include "conversations/channel_marks.h"
#include "db/audit_writer.h"
#include "sessions/workbench_route.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kDomAdapter = "dom-v1";

// What a confirmed workbench proves: the account is logged in and reads its
// messages, and sends where a reply was once verified on its page. A stored
// state that outranks it keeps its stage and version with it. The store's
// running flag is the seller's, and only a store whose reply mode the seller
// never chose is switched to automatic replies.
conversations::ChannelMarks workbench_marks(bool had_verified_reply, std::string_view status_message) {
  // The same flag picks state and capabilities, so these marks never pair a send-ready state with
  // read-only capabilities: true gives SEND_READY with message_send in the list, false gives
  // READ_ONLY_READY with workbench_monitor alone.
  return {
      .adapter_state = had_verified_reply ? "SEND_READY" : "READ_ONLY_READY",
      .capabilities = had_verified_reply ? kVerifiedSendCapabilities : kReadOnlyCapabilities,
      .adapter_version = kDomAdapter,
      .outranking_state_keeps_version = true,
      .status_message = status_message,
      .confirms_login = true,
      .stopped_by_runtime_state = false,
      .switches_on_auto_replies = true,
      .stopped_health = "AI 自动接待已关闭；登录会话保持可用",
      .sending_health = "平台消息读取与发送回执已核验，AI 自动接待中",
      .drafting_health = "平台客户消息已读通，等待发送回执核验",
      .reading_health = "官方消息工作台已接通，后台等待当前会话",
      .reading_runtime_state = "RUNNING_READ_ONLY",
  };
}

}  // namespace

namespace {

// An account without a workbench address can't be confirmed, whatever its page shows. A missing or
// non-text "href" counts as being elsewhere and is not an error.
bool reading_on_workbench(const json::Value& reader_answer, std::string_view workbench_url) {
  if (workbench_url.empty()) return false;
  const json::Value* href = reader_answer.find("href");
  return href != nullptr && href->is_string() && url_matches_workbench(href->as_string(), workbench_url);
}

// Only a JSON boolean true counts: a "detected" holding the text "true" or the number 1 reads as
// no chat panel, as does an answer without "messaging".
bool chat_panel_detected(const json::Value& reader_answer) {
  const json::Value* messaging = reader_answer.find("messaging");
  const json::Value* detected = messaging != nullptr ? messaging->find("detected") : nullptr;
  return detected != nullptr && detected->is_bool() && detected->as_bool();
}

}  // namespace

// The address is judged before the chat panel, so a panel detected on some other page still gives
// kElsewhere, and kWithoutChat implies that the window is on the workbench.
WorkbenchReading read_workbench(const json::Value& reader_answer, std::string_view workbench_url) {
  if (!reading_on_workbench(reader_answer, workbench_url)) return WorkbenchReading::kElsewhere;
  return chat_panel_detected(reader_answer) ? WorkbenchReading::kConfirmed : WorkbenchReading::kWithoutChat;
}

bool reading_confirms_workbench(const json::Value& reader_answer, std::string_view workbench_url) {
  return read_workbench(reader_answer, workbench_url) == WorkbenchReading::kConfirmed;
}

void confirm_workbench(db::DbConnection& connection, const conversations::ReadySessionAccount& account) {
  const std::string now = now_text();
  // Read before the account marks are written, because that write can replace the state and the
  // audit event below needs the earlier one. A failed read and an account with no stored state
  // both leave `previous` empty.
  const auto stored_state = conversations::read_adapter_state(connection, account.account_id);
  const std::string previous = stored_state && *stored_state ? **stored_state : std::string();
  const auto verified = conversations::has_verified_reply(connection, account.account_id);
  const bool had_verified_reply = verified && *verified;
  // True only when the stored state differs from SEND_READY: with a verified reply,
  // READ_ONLY_READY gives an audit event, while an account already at SEND_READY gives none, so
  // repeated confirmations don't fill the log.
  const bool restored = had_verified_reply && previous != "SEND_READY";

  const std::string message =
      had_verified_reply ? fmt::format("{}官方消息工作台已接通，已恢复核验过的收发能力，后台等待当前会话", account.platform)
                         : fmt::format("{}官方消息工作台已接通，后台等待当前会话", account.platform);
  const conversations::ChannelMarks marks = workbench_marks(had_verified_reply, message);
  (void)conversations::write_account_marks(connection, account.account_id, now, marks);
  if (restored) {
    (void)db::write_audit_event(connection, kSendCapabilityRestoredAction, "platform_account", account.account_id,
                                json::Value::object({
                                    {"platform", json::Value(account.platform)},
                                    {"reason", json::Value("HISTORICAL_VERIFIED_REPLY_AND_AUTHENTICATED_WORKBENCH")},
                                    {"previousAdapterState", json::Value(previous)},
                                }));
  }
  (void)conversations::write_store_marks(connection, account.store_id, account.account_id, now, marks);
}

}  // namespace lumora::sessions
