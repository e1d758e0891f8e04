// Approving an order through the page, with the page played by a scripted
// window: what is refused before any script runs, how the attempts go on or
// stop, what a failing script leaves behind, and the receipt and reason
// rules.
#include "approvals/platform_approval_action.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "fakes/fake_window_shell.h"

namespace lumora::approvals {
namespace {

using shell::EvaluateError;
using shell::EvaluateErrorKind;
using shell::EvaluateResult;

// Drives run_platform_approval_action with a window whose scripts give prepared answers, so each
// turn of the approval loop can be set exactly. An attempt runs the action script, pauses, then
// runs the receipt script, and goes on until a receipt confirms the order, nothing more can be
// done or ten attempts are used. The tests count scripts, pauses and steps to show where the loop
// stopped. The last two tests call the receipt and failure-reason rules directly, with no window
// at all.
constexpr std::string_view kLabel = "platform-approval-a1-prescription";

// Text that does not parse is recorded as a failure and becomes a null value, so the test goes on
// without reading an empty result.
json::Value parsed(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

EvaluateResult answer(std::string_view text) { return parsed(text); }
// The text "slow" never reaches an outcome: the tests expect the fixed timeout message in its
// place.
EvaluateResult timed_out() { return std::unexpected(EvaluateError{EvaluateErrorKind::kTimedOut, "slow"}); }

// A page whose action and receipt scripts answer from two queues; an empty
// queue repeats its last answer.
class ScriptedPage {
 public:
  // The answers are copied into the queues, so a case table can be used again. Both lists need at
  // least one answer, because the evaluator takes the front without asking whether there is one.
  ScriptedPage(std::vector<EvaluateResult> actions, std::vector<EvaluateResult> receipts)
      : actions_(actions.begin(), actions.end()), receipts_(receipts.begin(), receipts.end()) {
    EXPECT_TRUE(shell_.create(shell::WindowOptions{.label = std::string(kLabel), .url = "https://rx.jd.com/"}));
    // The evaluator holds a pointer to this object, so a page must stay where it was built and not
    // be copied or moved.
    shell_.set_evaluator([this](std::string_view, std::string_view script) {
      scripts.emplace_back(script);
      // The two scripts are told apart by a function name that the receipt script contains. Any
      // script without it counts as an action run.
      auto& queue = script.find("readApprovalReceipt") != std::string_view::npos ? receipts_ : actions_;
      // Copied out first, because the pop destroys the front element. The last answer is never
      // popped, which is what makes it repeat.
      EvaluateResult next = queue.front();
      if (queue.size() > 1) queue.pop_front();
      return next;
    });
  }

  Result<PlatformApprovalOutcome> run(std::string_view action) {
    // Pauses are noted and not slept, so ten attempts take no real time.
    return run_platform_approval_action(shell_, kLabel, parsed(action),
                                        [this](std::chrono::milliseconds pause) { pauses.push_back(pause.count()); });
  }

  // Holds action and receipt scripts together in the order they ran, so one full attempt adds two
  // entries.
  std::vector<std::string> scripts;
  std::vector<long long> pauses;

 private:
  shell::FakeWindowShell shell_;
  std::deque<EvaluateResult> actions_;
  std::deque<EvaluateResult> receipts_;
};

constexpr std::string_view kJdAction = R"({"adapter":"jd_prescription","orderId":"123456789012"})";
constexpr std::string_view kClick = R"({"clicked":true,"recoverable":true,"stage":"submitted","buttonText":"通过"})";
// What the action script answers on later attempts, when the click is made and only the receipt is
// awaited.
constexpr std::string_view kAwaiting = R"({"clicked":false,"recoverable":true,"stage":"awaiting_receipt"})";
// The list is loaded and the order is still on it, so this receipt confirms nothing.
constexpr std::string_view kRowStays =
    R"({"verified":false,"listReady":true,"orderPresent":true,"loadingPresent":false,"failureText":""})";

TEST(PlatformApprovalActionTest, RefusedBeforeAnyScriptRuns) {
  constexpr std::string_view kAdapterText = "平台审批动作不是受支持的独立处方通道";
  constexpr std::string_view kOrderText = "审批项目缺少可核对的订单标识";
  struct Case {
    std::string_view action;
    std::string_view error;
  };
  // The adapter must be one of the known names, in lower case and as a string; "jd" alone is not
  // enough. The order id must be a string with more than blanks, so the number 123 is refused. The
  // \t is a JSON escape and gives a real tab.
  const Case cases[] = {
      {R"({"orderId":"1"})", kAdapterText},
      {R"({"adapter":"jd","orderId":"1"})", kAdapterText},
      {R"({"adapter":"JD_PRESCRIPTION","orderId":"1"})", kAdapterText},
      {R"({"adapter":7,"orderId":"1"})", kAdapterText},
      {R"("jd_prescription")", kAdapterText},
      {R"({"adapter":"jd_prescription"})", kOrderText},
      {R"({"adapter":"taobao_prescription","orderId":" \t "})", kOrderText},
      {R"({"adapter":"meituan_prescription","orderId":123})", kOrderText},
      // A blank orderId is not made good by an externalId.
      {R"({"adapter":"pinduoduo_prescription","orderId":"","externalId":"e-1"})", kOrderText},
      {R"({"adapter":"pinduoduo_prescription","externalId":""})", kOrderText},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.action);
    // The page would answer with a click if it were asked, so the refusal can only come from the
    // checks made before.
    ScriptedPage page({answer(kClick)}, {answer(kRowStays)});
    const auto outcome = page.run(one.action);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), one.error);
    EXPECT_TRUE(page.scripts.empty());
  }
}

TEST(PlatformApprovalActionTest, ScriptsCarryTheActionAndTheBackOfficeHosts) {
  // The receipt confirms at once, so exactly two scripts run, one of each kind.
  ScriptedPage page({answer(kClick)}, {answer(R"({"verified":true,"receiptSource":"explicit_success_text"})")});
  const auto outcome =
      page.run(R"({"adapter":"taobao_prescription","externalId":"33\"00","note":"__ACTION_JSON__"})");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(page.scripts.size(), 2u);
  for (const std::string& script : page.scripts) {
    // Placed once, in compact JSON; a placeholder inside the action stays text.
    EXPECT_NE(script.find(R"({"adapter":"taobao_prescription","externalId":"33\"00","note":"__ACTION_JSON__"})"),
              std::string::npos);
    EXPECT_EQ(script.find("__APPROVAL_PAGE__"), std::string::npos);
    // The page's host table is written into both scripts, so each can tell which back office it
    // stands on.
    EXPECT_NE(script.find(R"("taobao":["qn.taobao.com","myseller.taobao.com"])"), std::string::npos);
  }
  // The order identification falls back to the externalId.
  EXPECT_EQ(json::to_text(*outcome->receipt.find("orderId")), R"("33\"00")");
  // The script as handed out still has its placeholder, and with_platform_action fills it. Every
  // occurrence in the template is replaced, not just the first.
  EXPECT_NE(approval_receipt_script().find("__ACTION_JSON__"), std::string::npos);
  EXPECT_EQ(with_platform_action("a __ACTION_JSON__ b __ACTION_JSON__", parsed(R"({"k":1})")),
            R"(a {"k":1} b {"k":1})");
}

TEST(PlatformApprovalActionTest, AttemptsGoOnWhileClickedOrRecoverable) {
  struct Case {
    std::string_view name;
    std::vector<EvaluateResult> actions;
    std::vector<EvaluateResult> receipts;
    std::size_t steps;
    bool clicked;
    bool verified;
    std::string_view verify;  // JSON of the receipt's "verify"
  };
  // The loop goes on while a step was recoverable or a click has been made. In the second case one
  // click and the repeated awaiting answer run to ten steps. In the third, the step that opens the
  // dialog is recoverable, so a second step follows and its receipt confirms. In the last two, the
  // first step allows no more, so one step is all.
  const Case cases[] = {
      // The row left the finished list after the click: confirmed, and the
      // receipt says so.
      {"removed after a click",
       {answer(kClick)},
       {answer(R"({"verified":false,"listReady":true,"orderPresent":false,"loadingPresent":false,"failureText":""})")},
       1, true, true,
       R"({"failureText":"","listReady":true,"loadingPresent":false,"orderPresent":false,)"
       R"("receiptSource":"pending_row_removed_from_ready_list","verified":true})"},
      // A click that never shows a receipt uses all ten attempts.
      {"clicked, never confirmed", {answer(kClick), answer(kAwaiting)}, {answer(kRowStays)}, 10, true, false,
       kRowStays},
      // The dialog opened (no click yet), then the confirmation was clicked
      // and the order shows as passed.
      {"two steps",
       {answer(R"({"clicked":false,"recoverable":true,"stage":"taobao_confirmation_opening","buttonText":"通过"})"),
        answer(R"({"clicked":true,"recoverable":true,"stage":"confirm_clicked","buttonText":"确定"})")},
       {answer(kRowStays), answer(R"({"verified":true,"receiptSource":"order_status_passed"})")},
       2, true, true, R"({"receiptSource":"order_status_passed","verified":true})"},
      // A run that cannot recover and clicked nothing ends the action.
      {"not recoverable",
       {answer(R"({"clicked":false,"recoverable":false,"reason":"JD_ORDER_ROW_NOT_FOUND"})")},
       {answer(kRowStays)}, 1, false, false, kRowStays},
      // Without a click the list alone confirms nothing.
      {"row gone, nothing clicked",
       {answer(R"({"clicked":false,"recoverable":false,"reason":"JD_APPROVE_CONTROL_NOT_FOUND"})")},
       {answer(R"({"listReady":true,"orderPresent":false,"loadingPresent":false,"failureText":""})")},
       1, false, false, R"({"failureText":"","listReady":true,"loadingPresent":false,"orderPresent":false})"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    ScriptedPage page(one.actions, one.receipts);
    const auto outcome = page.run(kJdAction);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->clicked, one.clicked);
    EXPECT_EQ(outcome->verified, one.verified);
    EXPECT_EQ(outcome->receipt.find("steps")->size(), one.steps);
    // Both sides are written out from parsed values, so the order of members in the case text does
    // not matter.
    EXPECT_EQ(json::to_text(*outcome->receipt.find("verify")), json::to_text(parsed(one.verify)));
    // Each step is followed by one pause of 550 ms, the last step included, so an approval that is
    // never confirmed pauses for 5500 ms in total.
    EXPECT_EQ(page.pauses, std::vector<long long>(one.steps, 550));
    EXPECT_EQ(outcome->receipt.find("scriptError"), nullptr);
  }
}

TEST(PlatformApprovalActionTest, AScriptFailingAfterTheFirstActionRunIsAnOutcome) {
  // The action script stops answering: it may have clicked, so the
  // outcome is a click that must not be repeated.
  {
    // The first attempt completes with a receipt that confirms nothing, and the second action run
    // times out.
    ScriptedPage page({answer(R"({"clicked":false,"recoverable":true,"stage":"taobao_confirmation_opening"})"),
                       timed_out()},
                      {answer(kRowStays)});
    const auto outcome = page.run(kJdAction);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->clicked);
    EXPECT_FALSE(outcome->verified);
    // Only the attempt that answered is among the steps, and verify keeps the receipt read in it.
    // The failure stands beside them as scriptError.
    EXPECT_EQ(json::to_text(outcome->receipt),
              R"({"adapter":"jd_prescription","orderId":"123456789012","scriptError":"平台页面适配器等待结果超时",)"
              R"("steps":[{"clicked":false,"recoverable":true,"stage":"taobao_confirmation_opening"}],)"
              R"("verify":{"failureText":"","listReady":true,"loadingPresent":false,"orderPresent":true,)"
              R"("verified":false}})");
    // The assumed click rules out a failure reason, although a script error was recorded.
    EXPECT_EQ(approval_failure_reason(*outcome), std::nullopt);
  }
  // The very first action run fails to come back.
  {
    ScriptedPage page({timed_out()}, {answer(kRowStays)});
    const auto outcome = page.run(kJdAction);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->clicked);
    // No receipt was read before the failure, so verify is present but null.
    EXPECT_EQ(json::to_text(*outcome->receipt.find("verify")), "null");
    // The action stops at the failed run, before the pause that would lead to the receipt script.
    EXPECT_TRUE(page.pauses.empty());
  }
  // The receipt read fails after a run that clicked nothing: no click,
  // and the failure is the reason.
  {
    ScriptedPage page({answer(R"({"clicked":false,"recoverable":true,"stage":"pinduoduo_review_opening"})")},
                      {timed_out()});
    const auto outcome = page.run(kJdAction);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->clicked);
    // The script error comes before the step's stage, which would otherwise be given as the
    // reason.
    EXPECT_EQ(approval_failure_reason(*outcome), "平台页面适配器等待结果超时");
  }
  // …and after a run that clicked: still a click.
  {
    // The receipt could not be read, but the step had already reported the click, so the failed
    // read does not undo it.
    ScriptedPage page({answer(kClick)}, {timed_out()});
    const auto outcome = page.run(kJdAction);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->clicked);
    EXPECT_FALSE(outcome->verified);
  }
}

TEST(PlatformApprovalActionTest, ReceiptConfirmationRules) {
  // The blank failure text counts as no failure, so this receipt shows an order gone from a
  // finished list.
  constexpr std::string_view kRemoved =
      R"({"listReady":true,"orderPresent":false,"loadingPresent":false,"failureText":"  "})";
  struct Case {
    std::string_view adapter;
    bool clicked;
    std::string_view receipt;
    bool confirmed;
  };
  // A receipt whose verified is the boolean true confirms by itself, without a click and for any
  // adapter; the string "true" does not. Otherwise all of these must hold: a known prescription
  // adapter, a click, a finished list, no such order on it, nothing loading and no failure text.
  // Most of the refused cases break just one of them, so each condition is tested alone.
  const Case cases[] = {
      {"jd_prescription", false, R"({"verified":true})", true},
      {"other", false, R"({"verified":true})", true},
      {"jd_prescription", true, R"({"verified":"true"})", false},
      {"jd_prescription", true, kRemoved, true},
      {"pinduoduo_prescription", true, kRemoved, true},
      {"jd_prescription", false, kRemoved, false},
      {"jd", true, kRemoved, false},
      {"jd_prescription", true, R"({"listReady":false,"orderPresent":false,"loadingPresent":false,"failureText":""})",
       false},
      {"jd_prescription", true, R"({"listReady":true,"orderPresent":true,"loadingPresent":false,"failureText":""})",
       false},
      {"jd_prescription", true, R"({"listReady":true,"orderPresent":false,"loadingPresent":true,"failureText":""})",
       false},
      {"jd_prescription", true,
       R"({"listReady":true,"orderPresent":false,"loadingPresent":false,"failureText":"审核失败，请重试"})", false},
      // Missing or mistyped members confirm nothing.
      {"jd_prescription", true, R"({"listReady":true,"orderPresent":false,"loadingPresent":false})", false},
      {"jd_prescription", true, R"({"listReady":true,"loadingPresent":false,"failureText":""})", false},
      {"jd_prescription", true, R"({"listReady":true,"orderPresent":false,"failureText":""})", false},
      {"jd_prescription", true, R"({"listReady":1,"orderPresent":false,"loadingPresent":false,"failureText":""})",
       false},
      {"jd_prescription", true, R"({"listReady":true,"orderPresent":0,"loadingPresent":false,"failureText":""})",
       false},
      {"jd_prescription", true, "null", false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(std::string(one.adapter) + " " + std::string(one.receipt));
    EXPECT_EQ(approval_receipt_confirmed(one.adapter, one.clicked, parsed(one.receipt)), one.confirmed);
  }
}

TEST(PlatformApprovalActionTest, FailureReasonRules) {
  struct Case {
    bool clicked;
    bool verified;
    std::string_view receipt;
    std::optional<std::string> reason;
  };
  // A click or a verified approval leaves no reason, whatever the steps say. In the fourth case
  // the last step has only an empty stage and is passed over, then the blank reason before it
  // gives way to the stage, which is returned with its blanks. A number or null is passed over as
  // well, so FIRST is found one step earlier.
  const Case cases[] = {
      {true, false, R"({"steps":[{"reason":"X"}]})", std::nullopt},
      {false, true, R"({"steps":[{"reason":"X"}]})", std::nullopt},
      {false, false, R"({"steps":[{"reason":"JD_ORDER_ROW_NOT_FOUND","stage":"locate"}]})", "JD_ORDER_ROW_NOT_FOUND"},
      // The last step that names something wins; a blank reason gives way
      // to the stage; the text comes back as it stands.
      {false, false, R"({"steps":[{"reason":"FIRST"},{"reason":" ","stage":" waiting_for_details "},{"stage":""}]})",
       " waiting_for_details "},
      {false, false, R"({"steps":[{"reason":"FIRST"},{"reason":7,"stage":null}]})", "FIRST"},
      {false, false, R"({"steps":[{"clicked":false}]})", "PLATFORM_APPROVAL_RECEIPT_NOT_CONFIRMED"},
      {false, false, R"({"steps":[]})", "PLATFORM_APPROVAL_RECEIPT_NOT_CONFIRMED"},
      {false, false, R"({"steps":"none"})", "PLATFORM_APPROVAL_RECEIPT_NOT_CONFIRMED"},
      {false, false, R"({})", "PLATFORM_APPROVAL_RECEIPT_NOT_CONFIRMED"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.receipt);
    // These receipts have no scriptError, so the result depends on the steps and the two flags
    // alone.
    const PlatformApprovalOutcome outcome{.receipt = parsed(one.receipt), .clicked = one.clicked,
                                          .verified = one.verified};
    EXPECT_EQ(approval_failure_reason(outcome), one.reason);
  }
}

}  // namespace
}  // namespace lumora::approvals
