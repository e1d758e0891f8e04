#include "jd_client/jd_reply_send.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "common/json/value.h"
#include "common/text.h"
#include "jd_client/jd_client_lock.h"
#include "jd_client/jd_devtools_connector.h"
#include "jd_client/jd_page_reads.h"
#include "jd_client/jd_page_script.h"

namespace lumora::page_scripts {
// Compiled in from the .js files of the same names.
extern const std::string_view kJdReplySendSessionJs;
extern const std::string_view kJdReplySendEditorJs;
extern const std::string_view kJdReplySendClickJs;
extern const std::string_view kJdReplySendDispatchJs;
extern const std::string_view kJdReplySendWithdrawJs;
}  // namespace lumora::page_scripts

namespace lumora::jd_client {
namespace {

using conversations::PageSendResult;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kSettlePause = 450ms;
constexpr std::chrono::milliseconds kConfirmPause = 500ms;
constexpr int kChatConfirmTries = 5;
constexpr int kReceptionConfirmTries = 10;
constexpr std::uint64_t kReadLimitSeconds = 3;
constexpr std::uint64_t kEditorLimitSeconds = 4;
constexpr std::uint64_t kClickLimitSeconds = 4;
constexpr std::uint64_t kDispatchLimitSeconds = 8;

constexpr std::string_view kChatSource = "JD_CDP_LOCAL";
constexpr std::string_view kReceptionSource = "JD_RECEPTION_FRAME_API";

// Texts of the bridge's failures that happen before a script is sent to
// the page.
constexpr std::array<std::string_view, 8> kBeforePagePrefixes = {
    "无法创建京东本机连接器",
    "京东本机调试端口不可用",
    "京东本机调试端口返回异常",
    "京东本机页面清单无法解析",
    "京东客服内部页面未就绪",
    "京东调试页面地址不是受信任的本机地址",
    "无法连接京东本机页面",
    "无法建立京东本机页面通道",
};

PageSendResult outcome(json::Value detail, bool clicked, bool confirmed) {
  return PageSendResult{.receipt = std::move(detail), .clicked = clicked, .verified = confirmed};
}

bool is_true(const json::Value& answer, std::string_view member) {
  const json::Value* value = answer.find(member);
  return value != nullptr && value->is_bool() && value->as_bool();
}

// The send script's connector failed: when the script cannot have reached
// the page nothing was sent; otherwise the page may have sent the reply.
PageSendResult send_script_failed(std::string_view source, std::uint64_t before, const std::string& error) {
  if (jd_failure_before_page(error)) {
    return outcome(json::Value::object({{"reason", "JD_SEND_NOT_ISSUED"}, {"error", error}}), false, false);
  }
  return outcome(json::Value::object(
                     {{"source", source}, {"reason", "JD_SEND_RESULT_UNKNOWN"}, {"before", before}, {"error", error}}),
                 true, false);
}

std::string session_text(const Result<json::Value>& answer) {
  return answer->is_string() ? answer->as_string() : std::string();
}

Result<PageSendResult> send_in_chat(std::string_view session_id, std::string_view reply,
                                    const std::function<Status()>& before_send, const JdDevToolsEndpoint& endpoint,
                                    const Pause& pause) {
  const std::string id = LUMORA_TRY(jd_script_literal(session_id));
  const std::string text = LUMORA_TRY(jd_script_literal(reply));
  const std::string session_script = jd_script_call(page_scripts::kJdReplySendSessionJs, jd_page_helpers());
  const std::string current_session = "(" + std::string(page_scripts::kJdReplySendSessionJs) + ")";

  if (!LUMORA_TRY(click_jd_session(session_id, endpoint))) {
    return outcome(json::Value::object({{"reason", "JD_SESSION_NOT_FOUND"}}), false, false);
  }
  pause(kSettlePause);

  // A count that could not be read would let an earlier identical reply
  // confirm this one: without it nothing is sent.
  const std::uint64_t before = count_outbound_copies(LUMORA_TRY(read_jd_messages(kJdChatPageFragment, endpoint)), reply);

  const auto write_editor = [&](const std::string& literal) {
    return evaluate_jd_page(kJdChatPageFragment,
                            jd_script_call(page_scripts::kJdReplySendEditorJs,
                                           jd_page_helpers() + ", " + current_session + ", " + id + ", " + literal),
                            kEditorLimitSeconds, endpoint);
  };
  // A reply typed but not sent is taken out of the editor again, so that no
  // later click, the seller's Enter included, sends it: whichever session
  // the page shows by now, for the seller may have opened another buyer's
  // since it was typed. Passed over when it fails.
  const auto withdraw_typed = [&](const std::string& literal) {
    (void)evaluate_jd_page(kJdChatPageFragment,
                           jd_script_call(page_scripts::kJdReplySendWithdrawJs, jd_page_helpers() + ", " + literal),
                           kEditorLimitSeconds, endpoint);
  };
  const auto withdraw = [&] { withdraw_typed(text); };

  auto editor = LUMORA_TRY(write_editor(text));
  if (!is_true(editor, "prepared")) {
    // The editor took only part of the reply (its length limit) or changed
    // it: half a reply must not wait there for the send button. What it
    // shows of the reply is taken out again, and only that.
    const json::Value* reason = editor.find("reason");
    const json::Value* written = editor.find("written");
    if (reason != nullptr && reason->is_string() && reason->as_string() == "JD_EDITOR_WRITE_FAILED" &&
        written != nullptr && written->is_string() && !written->as_string().empty()) {
      if (auto literal = jd_script_literal(written->as_string())) withdraw_typed(*literal);
    }
    return outcome(std::move(editor), false, false);
  }

  if (before_send) {
    if (Status allowed = before_send(); !allowed) {
      withdraw();
      return fail(std::move(allowed).error());
    }
  }
  auto click = evaluate_jd_page(
      kJdChatPageFragment,
      jd_script_call(page_scripts::kJdReplySendClickJs,
                     jd_page_helpers() + ", " + current_session + ", " + id + ", " + text),
      kClickLimitSeconds, endpoint);
  if (!click) return send_script_failed(kChatSource, before, click.error());
  if (!is_true(*click, "clicked")) {
    // The click was refused, for one because the seller opened another
    // buyer's session since the reply was typed.
    withdraw();
    return outcome(std::move(*click), false, false);
  }

  for (int tries = 0; tries < kChatConfirmTries; ++tries) {
    pause(kConfirmPause);
    // The count is only the target's while its session stays open.
    auto opened = evaluate_jd_page(kJdChatPageFragment, session_script, kReadLimitSeconds, endpoint);
    if (!opened) {
      return outcome(json::Value::object({{"source", kChatSource},
                                          {"reason", "JD_SEND_CONFIRMATION_READ_FAILED"},
                                          {"before", before},
                                          {"error", opened.error()}}),
                     true, false);
    }
    if (session_text(opened) != session_id) {
      return outcome(json::Value::object({{"source", kChatSource},
                                          {"reason", "JD_SESSION_CHANGED_AFTER_SEND"},
                                          {"before", before},
                                          {"expectedSession", session_id},
                                          {"currentSession", session_text(opened)}}),
                     true, false);
    }
    const std::uint64_t after = count_jd_outbound_texts(kJdChatPageFragment, reply, endpoint);
    if (after > before) {
      return outcome(json::Value::object({{"source", kChatSource}, {"before", before}, {"after", after}}), true, true);
    }
  }
  return outcome(
      json::Value::object({{"source", kChatSource}, {"reason", "JD_SEND_RECEIPT_NOT_FOUND"}, {"before", before}}), true,
      false);
}

Result<PageSendResult> send_in_reception(std::string_view session_id, std::string_view reply,
                                         const std::function<Status()>& before_send, const JdDevToolsEndpoint& endpoint,
                                         const Pause& pause) {
  const std::string_view customer = session_id.substr(kJdReceptionSessionPrefix.size());
  const std::string script = jd_script_call(
      page_scripts::kJdReplySendDispatchJs,
      jd_page_helpers() + ", " + LUMORA_TRY(jd_script_literal(customer)) + ", " + LUMORA_TRY(jd_script_literal(reply)));
  pause(kSettlePause);

  const desktop::JdMessageProbe shown = LUMORA_TRY(read_jd_messages(kJdReceptionPageFragment, endpoint));
  if (!jd_same_customer(shown.current_customer_ref, customer)) {
    return outcome(json::Value::object({{"reason", "JD_RECEPTION_CUSTOMER_MISMATCH_BEFORE_SEND"},
                                        {"expectedCustomer", customer},
                                        {"currentCustomer", shown.current_customer_ref}}),
                   false, false);
  }
  const std::uint64_t before = count_outbound_copies(shown, reply);

  if (before_send) LUMORA_TRY(before_send());
  auto dispatch = evaluate_jd_page(kJdReceptionPageFragment, script, kDispatchLimitSeconds, endpoint);
  if (!dispatch) return send_script_failed(kReceptionSource, before, dispatch.error());

  // Watches the transcript for one more copy of the reply: its count once
  // it rose, nothing after the last try; the read failing or the page
  // turning to another buyer ends the watch with its outcome.
  struct Watched {
    std::optional<std::uint64_t> after;
    std::optional<PageSendResult> ended;
  };
  const auto watch_transcript = [&]() -> Watched {
    for (int tries = 0; tries < kReceptionConfirmTries; ++tries) {
      pause(kConfirmPause);
      auto read = read_jd_messages(kJdReceptionPageFragment, endpoint);
      if (!read) {
        return {.after = {},
                .ended = outcome(json::Value::object({{"source", kReceptionSource},
                                                      {"reason", "JD_SEND_CONFIRMATION_READ_FAILED"},
                                                      {"before", before},
                                                      {"dispatch", *dispatch},
                                                      {"error", read.error()}}),
                                 true, false)};
      }
      if (!jd_same_customer(read->current_customer_ref, customer)) {
        return {.after = {},
                .ended = outcome(json::Value::object({{"reason", "JD_RECEPTION_CUSTOMER_CHANGED_AFTER_SEND"},
                                                      {"expectedCustomer", customer},
                                                      {"currentCustomer", read->current_customer_ref}}),
                                 true, false)};
      }
      if (const std::uint64_t after = count_outbound_copies(*read, reply); after > before) return {.after = after, .ended = {}};
    }
    return {};
  };
  const auto confirmed = [&](std::uint64_t after) {
    return outcome(
        json::Value::object({{"source", kReceptionSource}, {"before", before}, {"after", after}, {"dispatch", *dispatch}}),
        true, true);
  };

  if (!is_true(*dispatch, "dispatched")) {
    // The native send answered false or threw after it was called: a
    // client may send the text all the same. The reply is tried again in a
    // later round, so a copy that shows in this buyer's transcript is the
    // reply sent, never to be handed over a second time. A watch the page
    // cut short (it turned to another buyer, or could not be read) saw
    // neither way: the reply may be out, and is not tried again.
    const json::Value* reason = dispatch->find("reason");
    const bool send_called = reason != nullptr && reason->is_string() &&
                             (reason->as_string() == "JD_RECEPTION_FRAME_SEND_REJECTED" ||
                              reason->as_string() == "JD_RECEPTION_FRAME_SEND_EXCEPTION");
    if (send_called) {
      Watched watched = watch_transcript();
      if (watched.after) return confirmed(*watched.after);
      if (watched.ended) return std::move(*watched.ended);
    }
    return outcome(std::move(*dispatch), false, false);
  }

  Watched watched = watch_transcript();
  if (watched.after) return confirmed(*watched.after);
  if (watched.ended) return std::move(*watched.ended);
  return outcome(json::Value::object({{"source", kReceptionSource},
                                      {"reason", "JD_SEND_RECEIPT_NOT_FOUND"},
                                      {"before", before},
                                      {"dispatch", *dispatch}}),
                 true, false);
}

}  // namespace

bool jd_failure_before_page(std::string_view error) {
  for (std::string_view prefix : kBeforePagePrefixes) {
    if (error.starts_with(prefix)) return true;
  }
  return false;
}

Result<PageSendResult> send_jd_reply(std::string_view session_id, std::string_view reply,
                                     const std::function<Status()>& before_send, const JdDevToolsEndpoint& endpoint,
                                     const Pause& pause) {
  // From the session click to the confirmation no other flow drives the
  // client's pages.
  const auto lock = LUMORA_TRY(lock_jd_client_pages(endpoint));
  if (session_id.starts_with(kJdReceptionSessionPrefix)) {
    return send_in_reception(session_id, reply, before_send, endpoint, pause);
  }
  return send_in_chat(session_id, reply, before_send, endpoint, pause);
}

}  // namespace lumora::jd_client
