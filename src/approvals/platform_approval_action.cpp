#include "approvals/platform_approval_action.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "common/json/json.h"
#include "common/json/member.h"
#include "common/text.h"
#include "domain/platform_hosts.h"
#include "shell/page_dom.h"
#include "shell/page_script.h"

namespace lumora::page_scripts {
// Compiled in from the .js files of the same names.
extern const std::string_view kApprovalActionPageJs;
extern const std::string_view kApprovalActionJs;
extern const std::string_view kApprovalActionReceiptJs;
}  // namespace lumora::page_scripts

namespace lumora::approvals {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 4> kAdapters = {
    "jd_prescription",
    "taobao_prescription",
    "meituan_prescription",
    "pinduoduo_prescription",
};
constexpr std::string_view kActionPlaceholder = "__ACTION_JSON__";
constexpr std::string_view kPagePlaceholder = "__APPROVAL_PAGE__";
constexpr int kAttempts = 10;
constexpr std::chrono::seconds kScriptTimeout = 4s;
constexpr std::chrono::milliseconds kReceiptPause = 550ms;

bool supported_adapter(std::string_view adapter) {
  return std::find(kAdapters.begin(), kAdapters.end(), adapter) != kAdapters.end();
}

// Every occurrence of `placeholder` in `text` replaced by `value`, in one
// pass over `text` (a value holding the placeholder stays as it is).
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  out.reserve(text.size() + value.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

// A script with the shared page helpers, given the DOM helpers and the
// back-office hosts, in place; the action placeholder is left for the caller.
std::string with_page_helpers(std::string_view script) {
  const json::Value hosts = json::Value::object({
      {"jd", json::Value(domain::kJdPrescriptionHost)},
      {"meituan", json::Value(domain::kMeituanPharmacyHost)},
      {"pinduoduo", json::Value(domain::kPinduoduoMerchantHost)},
      {"taobao", json::Value::array({json::Value(domain::kQianniuWebHost), json::Value(domain::kTaobaoSellerHost)})},
  });
  const std::string helpers = "(" + std::string(page_scripts::kApprovalActionPageJs) + ")(" +
                              shell::page_dom_object() + ", " + json::to_text(hosts) + ")";
  return replace_all(script, kPagePlaceholder, helpers);
}

// A string member that is not blank, as it stands: a blank text says
// nothing about why the page failed.
std::optional<std::string> non_blank_member(const json::Value& object, std::string_view key) {
  auto text = json::string_member(object, key);
  if (text && is_blank(*text)) return std::nullopt;
  return text;
}

PlatformApprovalOutcome outcome_of(std::string_view adapter, std::string_view order_id, json::Array steps,
                                   json::Value verify, bool clicked, std::optional<std::string> script_error) {
  PlatformApprovalOutcome outcome;
  outcome.clicked = clicked;
  outcome.verified = approval_receipt_confirmed(adapter, clicked, verify);
  outcome.receipt = json::Value::object({
      {"adapter", json::Value(adapter)},
      {"orderId", json::Value(order_id)},
      {"steps", json::Value(std::move(steps))},
      {"verify", std::move(verify)},
  });
  if (script_error) outcome.receipt["scriptError"] = json::Value(std::move(*script_error));
  return outcome;
}

}  // namespace


const std::string& approval_action_script() {
  static const std::string script = with_page_helpers(page_scripts::kApprovalActionJs);
  return script;
}

const std::string& approval_receipt_script() {
  static const std::string script = with_page_helpers(page_scripts::kApprovalActionReceiptJs);
  return script;
}

std::string with_platform_action(std::string_view script, const json::Value& platform_action) {
  return replace_all(script, kActionPlaceholder, json::to_text(platform_action));
}

Result<PlatformApprovalOutcome> run_platform_approval_action(shell::WindowShell& shell, std::string_view label,
                                                             const json::Value& platform_action,
                                                             const Pause& pause) {
  const json::Value* adapter_member = platform_action.find("adapter");
  if (adapter_member == nullptr || !adapter_member->is_string() || !supported_adapter(adapter_member->as_string())) {
    return fail(std::string("平台审批动作不是受支持的独立处方通道"));
  }
  const std::string adapter = adapter_member->as_string();
  const json::Value* order_member = platform_action.find("orderId");
  if (order_member == nullptr) order_member = platform_action.find("externalId");
  if (order_member == nullptr || !order_member->is_string() || is_blank(order_member->as_string())) {
    return fail(std::string("审批项目缺少可核对的订单标识"));
  }
  const std::string order_id = order_member->as_string();

  const std::string action_script = with_platform_action(approval_action_script(), platform_action);
  const std::string receipt_script = with_platform_action(approval_receipt_script(), platform_action);

  json::Array steps;
  json::Value verify;
  bool clicked = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto step = shell::run_page_script(shell, label, action_script, kScriptTimeout);
    if (!step) {
      // The script may have clicked before it stopped answering.
      return outcome_of(adapter, order_id, std::move(steps), std::move(verify), true, std::move(step.error()));
    }
    const bool recoverable = json::true_member(*step, "recoverable");
    if (json::true_member(*step, "clicked")) clicked = true;
    steps.push_back(std::move(*step));

    pause(kReceiptPause);
    auto receipt = shell::run_page_script(shell, label, receipt_script, kScriptTimeout);
    if (!receipt) {
      return outcome_of(adapter, order_id, std::move(steps), std::move(verify), clicked, std::move(receipt.error()));
    }
    verify = std::move(*receipt);

    if (approval_receipt_confirmed(adapter, clicked, verify)) {
      if (verify.is_object() && !json::true_member(verify, "verified")) {
        verify["verified"] = json::Value(true);
        verify["receiptSource"] = json::Value("pending_row_removed_from_ready_list");
      }
      break;
    }
    if (!clicked && !recoverable) break;
  }
  return outcome_of(adapter, order_id, std::move(steps), std::move(verify), clicked, std::nullopt);
}

bool approval_receipt_confirmed(std::string_view adapter, bool clicked, const json::Value& receipt) {
  if (json::true_member(receipt, "verified")) return true;
  if (!supported_adapter(adapter) || !clicked) return false;
  const json::Value* failure = receipt.find("failureText");
  return json::true_member(receipt, "listReady") && json::false_member(receipt, "orderPresent") &&
         json::false_member(receipt, "loadingPresent") && failure != nullptr && failure->is_string() &&
         is_blank(failure->as_string());
}

std::optional<std::string> approval_failure_reason(const PlatformApprovalOutcome& outcome) {
  if (outcome.clicked || outcome.verified) return std::nullopt;
  // A receipt read that failed says more than the stage the action had reached.
  if (auto error = non_blank_member(outcome.receipt, "scriptError")) return error;
  const json::Value* steps = outcome.receipt.find("steps");
  if (steps != nullptr && steps->is_array()) {
    const json::Array& runs = steps->as_array();
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
      if (auto reason = non_blank_member(*run, "reason")) return reason;
      if (auto stage = non_blank_member(*run, "stage")) return stage;
    }
  }
  return std::string("PLATFORM_APPROVAL_RECEIPT_NOT_CONFIRMED");
}

}  // namespace lumora::approvals
