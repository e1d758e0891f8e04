#include "sessions/page_reply_send.h"

#include <optional>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "approvals/approval_kind.h"
#include "common/json/member.h"
#include "common/text.h"
#include "conversations/page_message_intake.h"
#include "db/connection.h"
#include "domain/platform_names.h"
#include "pipeline/store_scope.h"
#include "sessions/composer_selector.h"
#include "sessions/conversation_activation_answer.h"
#include "sessions/page_reply_send_scripts.h"
#include "sessions/selector_profile_store.h"
#include "shell/page_script.h"
#include "stores/session_window_label.h"

namespace lumora::sessions {
namespace {

using conversations::PageReplyTarget;
using conversations::PageSendResult;

constexpr std::string_view kConfirmationLabels[] = {"发送", "继续发送", "确认发送", "确定发送", "仍然发送",
                                                    "仍要发送", "继续", "确认", "确定"};

struct AccountSelectors {
  std::vector<std::string> composers;
  std::vector<std::string> send_buttons;
};

// The account's page and selectors, read before the page work starts.
struct SendSetup {
  std::string label;
  AccountSelectors selectors;
};

Result<SendSetup> read_send_setup(const std::filesystem::path& database_path, std::string_view account_id) {
  auto connection = LUMORA_TRY(db::open_database(database_path));
  SendSetup setup{.label = LUMORA_TRY(stores::claim_session_window_label(connection, account_id)), .selectors = {}};
  // A profile that cannot be read only means the built-in rules are used.
  if (auto profile = load_selector_profile(connection, account_id).value_or(std::nullopt)) {
    setup.selectors = {std::move(profile->composer_selectors), std::move(profile->send_button_selectors)};
  }
  return setup;
}

std::int64_t count_member(const json::Value& answer, std::string_view key) {
  const json::Value* member = answer.find(key);
  const std::optional<std::int64_t> count = member != nullptr ? member->int_if() : std::nullopt;
  return count && *count >= 0 ? *count : 0;
}

// A count taken before the send: the send script's, taken right before its
// click, else the select script's.
std::int64_t count_before(const json::Value& select, const json::Value& send, std::string_view key) {
  const json::Value* member = send.find(key);
  return member != nullptr && member->int_if() ? count_member(send, key) : count_member(select, key);
}

std::string reason_of(const json::Value& answer) {
  const json::Value* reason = answer.find("reason");
  return reason != nullptr && reason->is_string() ? reason->as_string() : std::string(kComposerNotFoundReason);
}

// The select script's answer once the page shows the target: a script that
// clicked the target's row is run again after the pause to see whether the
// page switched, and again kSwitchLookInterval apart (at most
// kSwitchLooks runs) while the target is not open yet, as a chat that
// draws the clicked customer's bubbles only once it has fetched them is.
// None when the target is not known to be open.
Result<std::optional<json::Value>> select_target(const PageReplySendContext& context, std::string_view label,
                                                 const PageReplyTarget& target, const std::string& script) {
  json::Value select = LUMORA_TRY(shell::run_page_script(context.shell, label, script, kReplySendScriptTimeout));
  context.wait(kAfterSelectPause);
  if (activation_changed_page(select)) {
    for (int look = 0; look < kSwitchLooks; ++look) {
      if (look > 0) context.wait(kSwitchLookInterval);
      select = LUMORA_TRY(shell::run_page_script(context.shell, label, script, kReplySendScriptTimeout));
      if (!json::true_member(select, "ready") || target_conversation_open(select, target.external_conversation_id)) {
        break;
      }
    }
  }
  if (!json::true_member(select, "ready") || !target_conversation_open(select, target.external_conversation_id)) {
    return std::optional<json::Value>();
  }
  return std::optional<json::Value>(std::move(select));
}

json::Value plan_detail(json::Value detail, const ReceiptPollPlan& plan) {
  detail["receiptChecks"] = json::Value(static_cast<std::int64_t>(plan.checks));
  detail["receiptPollIntervalMs"] = json::Value(static_cast<std::int64_t>(plan.interval.count()));
  return detail;
}

// Steps after the send script was issued: the reply may have reached the
// buyer, so every end is clicked.
PageSendResult look_for_receipt(const PageReplySendContext& context, std::string_view label,
                                const PageReplyTarget& target, std::string_view reply, const json::Value& select,
                                const json::Value& send, json::Value detail) {
  const ReceiptPollPlan plan = receipt_poll_plan(target.platform);
  const std::string script = reply_receipt_script(json::Value::object({
      {"conversation", json::Value(target.external_conversation_id)},
      {"reply", json::Value(collapse_white_space(reply))},
      {"outboundBefore", json::Value(count_before(select, send, "outboundBefore"))},
      {"exactBefore", json::Value(count_before(select, send, "exactBefore"))},
      {"failuresBefore", json::Value(count_before(select, send, "failuresBefore"))},
  }));
  json::Value last;
  for (int check = 0; check < plan.checks; ++check) {
    context.wait(plan.interval);
    auto answer = shell::run_page_script(context.shell, label, script, kReplySendScriptTimeout);
    if (!answer) {
      detail["verifyError"] = json::Value(answer.error());
      return PageSendResult{.receipt = plan_detail(std::move(detail), plan), .clicked = true, .verified = false};
    }
    last = std::move(*answer);
    if (json::true_member(last, "verified")) break;
  }
  const bool verified = json::true_member(last, "verified");
  detail["verify"] = std::move(last);
  return PageSendResult{.receipt = plan_detail(std::move(detail), plan), .clicked = true, .verified = verified};
}

Result<PageSendResult> send_in_window(const PageReplySendContext& context, const SendSetup& setup,
                                      const PageReplyTarget& target, std::string_view reply) {
  const std::string& label = setup.label;
  const json::Value conversation(target.external_conversation_id);
  const json::Value composers = pipeline::string_list_value(setup.selectors.composers);

  const std::optional<json::Value> select = LUMORA_TRY(select_target(
      context, label, target,
      reply_select_script(json::Value::object({{"conversation", conversation},
                                               {"customer", json::Value(target.customer_ref)},
                                               {"reply", json::Value(collapse_white_space(reply))}}))));
  if (!select) return fail(std::string(kReplyConversationUnavailableText));

  json::Value fill = LUMORA_TRY(shell::run_page_script(
      context.shell, label,
      reply_fill_script(json::Value::object({{"conversation", conversation},
                                             {"customer", json::Value(target.customer_ref)},
                                             {"reply", json::Value(reply)},
                                             {"composers", composers}})),
      kReplySendScriptTimeout));
  if (!json::true_member(fill, "filled")) {
    const std::string reason = reason_of(fill);
    // Another conversation came forward, or the seller is typing in the
    // box: nothing was typed for this one, and the page's selectors are not
    // at fault.
    if (reason != kTargetNotOpenReason && reason != kComposerHoldsSellerTextReason) {
      record_selector_mismatch(context.database_path, target.platform_account_id, target.platform,
                               conversations::platform_conversation_key(target.platform_account_id, target.external_conversation_id),
                               reason, composer_mismatch_message(reason));
    }
    return PageSendResult{
        .receipt = json::Value::object({{"fill", std::move(fill)}, {"selectorReason", json::Value(reason)}}),
        .clicked = false,
        .verified = false};
  }
  learn_composer_selector(context.database_path, target.platform_account_id, target.platform, fill);
  context.wait(kAfterFillPause);

  const std::string send_script = reply_send_script(json::Value::object({
      {"conversation", conversation},
      {"reply", json::Value(reply)},
      {"composers", composers},
      {"sendButtons", pipeline::string_list_value(setup.selectors.send_buttons)},
      {"labelPattern", json::Value(send_confirmation_label_pattern())},
  }));
  // The reply typed but not sent is taken out of the box again, so that no
  // later click sends it: what was withdrawn, or this customer's reply to
  // the customer the page switched to. Passed over when it fails.
  const auto take_reply_out = [&]() -> json::Value {
    auto cleared = shell::run_page_script(
        context.shell, label,
        reply_clear_script(json::Value::object({{"reply", json::Value(reply)}, {"composers", composers}})),
        kReplySendScriptTimeout);
    return cleared ? std::move(*cleared) : json::Value::object({{"error", json::Value(cleared.error())}});
  };
  if (target.before_send) {
    if (Status allowed = target.before_send(); !allowed) {
      (void)take_reply_out();
      return fail(std::move(allowed).error());
    }
  }
  auto send = shell::run_page_script(context.shell, label, send_script, kReplySendScriptTimeout);
  if (!send) {
    return PageSendResult{
        .receipt = json::Value::object({{"fill", std::move(fill)}, {"sendError", json::Value(send.error())}}),
        .clicked = true,
        .verified = false};
  }
  if (send->is_null()) {
    // The script gave no answer of its own: whether it clicked is unknown.
    return PageSendResult{
        .receipt = json::Value::object(
            {{"fill", std::move(fill)},
             {"send", json::Value::object({{"reason", json::Value("SEND_SCRIPT_RETURNED_NOTHING")}})}}),
        .clicked = true,
        .verified = false};
  }
  if (!json::true_member(*send, "clicked")) {
    return PageSendResult{.receipt = json::Value::object({{"fill", std::move(fill)},
                                                          {"send", std::move(*send)},
                                                          {"clear", take_reply_out()}}),
                          .clicked = false,
                          .verified = false};
  }
  const json::Value send_answer = *send;
  return look_for_receipt(context, label, target, reply, *select, send_answer,
                          json::Value::object({{"fill", std::move(fill)}, {"send", std::move(*send)}}));
}

}  // namespace

ReceiptPollPlan receipt_poll_plan(std::string_view platform) {
  if (domain::canonical_platform_name(platform) == std::optional<std::string_view>("pinduoduo")) {
    return {.checks = 8, .interval = std::chrono::milliseconds(450)};
  }
  return {.checks = 1, .interval = std::chrono::milliseconds(1200)};
}

std::string send_confirmation_label_pattern() {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\/-])");
  std::string pattern = "^(?:";
  bool first = true;
  for (std::string_view label : kConfirmationLabels) {
    if (!first) pattern += "|";
    first = false;
    pattern += std::regex_replace(std::string(label), special, R"(\$&)");
  }
  return pattern + ")$";
}


Result<PageSendResult> send_reply_in_session_window(const PageReplySendContext& context,
                                                    const PageReplyTarget& target, std::string_view reply) {
  const SendSetup setup = LUMORA_TRY(read_send_setup(context.database_path, target.platform_account_id));
  if (!context.shell.contains(setup.label)) return fail(std::string(kSessionWindowMissingText));
  const std::optional<desktop::WindowLocks::Guard> guard = context.locks.try_lock_for(setup.label, context.lock_wait);
  if (!guard) return fail(std::string(kSessionWindowBusyText));
  return send_in_window(context, setup, target, reply);
}

}  // namespace lumora::sessions
