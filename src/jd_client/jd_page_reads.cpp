/*
 * Reads and operates the chat pages by running scripts in them through the DevTools endpoint. Each
 * operation picks a page by its fragment, builds a script call from a compiled-in script and its
 * arguments, and turns the JSON answer into a typed result or an error text. Session ids and
 * customer references become script literals before they enter a call. Opening a direct session
 * takes two calls in a fixed order, because the second needs the id returned by the first.
 */
#include "jd_client/jd_page_reads.h"

#include <set>
#include <string>

#include "common/json/json.h"
#include "common/text.h"
#include "domain/message_texts.h"
#include "jd_client/jd_devtools_connector.h"
#include "jd_client/jd_page_script.h"

namespace lumora::page_scripts {
// Compiled in from the .js files of the same names.
extern const std::string_view kJdChatProbeJs;
extern const std::string_view kJdReceptionProbeJs;
extern const std::string_view kJdSessionClickJs;
extern const std::string_view kJdMessageReadJs;
extern const std::string_view kPlatformNoticesJs;
extern const std::string_view kJdDirectSessionResolveJs;
extern const std::string_view kJdDirectSessionActivateJs;
}  // namespace lumora::page_scripts

namespace lumora::jd_client {
namespace {

// These limits apply per script call, so an operation with two calls can use both: up to 3 + 3
// seconds for the session probe and 8 + 5 for opening a direct session.
constexpr std::uint64_t kReadLimitSeconds = 3;
constexpr std::uint64_t kResolveLimitSeconds = 8;
constexpr std::uint64_t kActivateLimitSeconds = 5;

}  // namespace

// The chat page is preferred; the reception page is asked only when the chat page fails, cannot be
// parsed or is not ready. The chat page's reason is kept, so the final error can explain both
// attempts.
Result<desktop::JdSessionProbe> probe_jd_sessions(const JdDevToolsEndpoint& endpoint) {
  std::string chat_reason;
  auto chat = evaluate_jd_page(kJdChatPageFragment, jd_script_call(page_scripts::kJdChatProbeJs, jd_page_helpers()),
                               kReadLimitSeconds, endpoint);
  if (!chat) {
    chat_reason = chat.error();
  } else if (auto probe = desktop::read_jd_session_probe(*chat); !probe) {
    // The probe declared in this condition stays in scope for the branches after it, which is why
    // they can test and return it.
    chat_reason = "京东会话状态无法解析: " + probe.error();
  } else if (probe->ready) {
    return probe;
  } else {
    chat_reason = "ready=false";
  }

  auto reception =
      evaluate_jd_page(kJdReceptionPageFragment, jd_script_call(page_scripts::kJdReceptionProbeJs, jd_page_helpers()),
                       kReadLimitSeconds, endpoint);
  std::string reception_error;
  if (!reception) {
    reception_error = reception.error();
  } else if (auto probe = desktop::read_jd_session_probe(*reception); !probe) {
    reception_error = "京东接待页会话状态无法解析: " + probe.error();
  } else if (probe->ready) {
    return probe;
  } else {
    // The reception page was readable but not ready, so there is no error text of its own to add
    // and only the chat page's reason is given.
    return fail("京东客服会话页未就绪；主客服页原因：" + chat_reason);
  }
  return fail("京东客服会话页未就绪；主客服页原因：" + chat_reason + "；接待页原因：" + reception_error);
}

Result<bool> click_jd_session(std::string_view session_id, const JdDevToolsEndpoint& endpoint) {
  auto id = LUMORA_TRY(jd_script_literal(session_id));
  auto answer = LUMORA_TRY(evaluate_jd_page(kJdChatPageFragment, jd_script_call(page_scripts::kJdSessionClickJs, id),
                                            kReadLimitSeconds, endpoint));
  const json::Value* clicked = answer.find("clicked");
  // A missing or non-boolean "clicked" yields false, not an error. Errors are left for a failed
  // literal or a failed evaluation.
  return clicked != nullptr && clicked->is_bool() && clicked->as_bool();
}

Result<desktop::JdMessageProbe> read_jd_messages(std::string_view fragment, const JdDevToolsEndpoint& endpoint) {
  // The script takes two arguments: the page helpers and the result of the notices script, which
  // is wrapped in parentheses and called on the spot inside the page.
  auto answer = LUMORA_TRY(evaluate_jd_page(fragment, jd_script_call(page_scripts::kJdMessageReadJs,
                                                            jd_page_helpers() + ", (" +
                                                                std::string(page_scripts::kPlatformNoticesJs) + ")()"),
                                            kReadLimitSeconds, endpoint));
  auto probe = desktop::read_jd_message_probe(answer);
  if (!probe) return fail("京东消息内容无法解析: " + probe.error());
  return probe;
}

// Counts distinct external ids, not rows: matching outbound messages with ids "7", "7" and "9"
// give 2. Texts are compared after white space is collapsed on both sides.
std::uint64_t count_outbound_copies(const desktop::JdMessageProbe& read, std::string_view reply_text) {
  const std::string wanted = collapse_white_space(reply_text);
  std::set<std::string> copies;
  for (const desktop::JdMessage& message : read.messages) {
    if (message.direction == kOutboundDirection && collapse_white_space(message.text) == wanted)
      copies.insert(message.external_id);
  }
  return copies.size();
}

// Only ASCII letters are matched regardless of case; other characters have to be identical once
// white space is collapsed.
bool jd_same_customer(std::string_view a, std::string_view b) {
  return equals_ignoring_ascii_case(collapse_white_space(a), collapse_white_space(b));
}

// A failed read also gives 0, so a caller cannot tell it from a page that holds no copy of the
// reply.
std::uint64_t count_jd_outbound_texts(std::string_view fragment, std::string_view reply_text,
                                      const JdDevToolsEndpoint& endpoint) {
  auto read = read_jd_messages(fragment, endpoint);
  return read ? count_outbound_copies(*read, reply_text) : 0;
}

Result<json::Value> open_jd_direct_session(std::string_view customer_ref, const JdDevToolsEndpoint& endpoint) {
  auto customer = LUMORA_TRY(jd_script_literal(customer_ref));
  auto resolution = LUMORA_TRY(evaluate_jd_page(kJdChatPageFragment,
                                                jd_script_call(page_scripts::kJdDirectSessionResolveJs, customer),
                                                kResolveLimitSeconds, endpoint));
  const json::Value* ready = resolution.find("ready");
  // A resolution that is not ready is returned as a successful result and nothing is activated.
  // Callers have to inspect the JSON, since a value alone does not mean that the session opened.
  if (ready == nullptr || !ready->is_bool() || !ready->as_bool()) return resolution;

  const json::Value* direct_id = resolution.find("directSessionId");
  if (direct_id == nullptr || !direct_id->is_string()) return fail("JD direct session id missing before activation");
  // The id comes from the page's answer, so it is made a literal just like the caller's text
  // before it joins the activation script.
  auto direct = LUMORA_TRY(jd_script_literal(direct_id->as_string()));
  return evaluate_jd_page(
      kJdChatPageFragment,
      jd_script_call(page_scripts::kJdDirectSessionActivateJs, jd_page_helpers() + ", " + customer + ", " + direct),
      kActivateLimitSeconds, endpoint);
}

}  // namespace lumora::jd_client
