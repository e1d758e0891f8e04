// Approving orders in headless Chromium on the fixture back offices (JD
// prescription list, Taobao sold orders, Meituan review list and detail,
// Pinduoduo console and detail page) through run_platform_approval_action.
// Each fixture logs the clicks its buttons get in window.fixtureApproval,
// so a test sees how often the page was clicked, and a variant set through
// window.fixtureApproval.setVariant says what the approval does.
#include "approvals/platform_approval_action.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "support/file_probe.h"

namespace lumora::approvals {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

// Runs approvals against real pages in a browser window and checks three things: the outcome, the
// receipt with its steps, and the clicks the page itself recorded. A test loads a fixture page
// into the one approval window, may choose a variant, runs the action and then asks the page for
// its click log. Comparing the log with the outcome shows both a click that was made twice and a
// click that was reported but never made. The log belongs to the loaded page, so loading again
// starts it afresh. The window carries this label throughout.
constexpr std::string_view kLabel = "platform-approval-acc-rx-prescription";

// Returns the member as JSON text, so a string comes back with its quotes and an empty one reads
// as "" in quotes. A missing member gives <absent>, which keeps it apart from a JSON null.
std::string member_json(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr ? json::to_text(*member) : std::string("<absent>");
}

// The reference points into the outcome's receipt and holds only while that outcome lives. The
// receipt must have a "steps" array with an entry at the index.
const json::Value& step(const PlatformApprovalOutcome& outcome, std::size_t index) {
  return outcome.receipt.find("steps")->as_array().at(index);
}

std::size_t step_count(const PlatformApprovalOutcome& outcome) { return outcome.receipt.find("steps")->size(); }

class PlatformApprovalActionPageTest : public ::testing::Test {
 protected:
  void serve(std::string_view file, std::string path) {
    // A fatal assertion only leaves the function it stands in. This wrapper makes a failure inside
    // the helper end the caller as well.
    ASSERT_NO_FATAL_FAILURE(windows.serve_fixture_file(file, std::move(path)));
  }

  // Serves the fixture page `file` at `path` and (re)loads `url` in the
  // approval window.
  void show(std::string_view file, std::string path, const std::string& url) {
    ASSERT_NO_FATAL_FAILURE(serve(file, std::move(path)));
    // The window is opened once per test and then reused, so a later case navigates away from the
    // page the earlier one left.
    if (!windows.shell->contains(kLabel)) {
      windows.open(std::string(kLabel), "profile-rx", url);
    } else {
      ASSERT_TRUE(windows.shell->navigate(kLabel, url));
    }
    // The action must not start on the page that was there before, so wait until the new address
    // has loaded.
    ASSERT_TRUE(windows.wait_page(kLabel, url)) << url;
  }

  void show_jd() {
    show("approval_jd_list.html", "/rx/rxInfo_list.action",
         FixturePageServer::url(domain::kJdPrescriptionHost, "/rx/rxInfo_list.action?status=1"));
  }

  json::Value page_value(std::string_view expression, std::chrono::seconds timeout = 3s) {
    // The inner braces are the format placeholder, not an empty function body: "location.search"
    // is sent as (() => location.search)(). It must therefore be a single expression. A failed
    // evaluation is recorded and yields a null value, since a function that returns a value cannot
    // use the fatal assertions.
    auto value = windows.shell->evaluate(kLabel, fmt::format("(() => {})()", expression), timeout);
    EXPECT_TRUE(value) << expression;
    return value ? std::move(*value) : json::Value();
  }

  std::string clicks() { return json::to_text(page_value("window.fixtureApproval.clicks")); }

  void set_variant(std::string_view variant) {
    // The name lands inside a single-quoted script string, so it must not contain a quote. Loading
    // the page again drops the variant, so set it after show.
    page_value(fmt::format("window.fixtureApproval.setVariant('{}')", variant));
  }

  // Runs the action. The pauses are slept unless told otherwise, so the
  // page's own navigation goes on as it would between two runs; a page
  // without timers or navigation is as well served without them.
  Result<PlatformApprovalOutcome> approve(std::string_view action, bool sleep_pauses = true) {
    // Text that does not parse fails the test but still runs the action, with a null value in its
    // place.
    auto parsed = json::from_text<json::Value>(action);
    EXPECT_TRUE(parsed) << action;
    return run_platform_approval_action(*windows.shell, kLabel, parsed ? *parsed : json::Value(),
                                        [sleep_pauses](std::chrono::milliseconds pause) {
                                          if (sleep_pauses) std::this_thread::sleep_for(pause);
                                        });
  }

  lumora::testing::FixtureAccountWindows windows;
};

TEST_F(PlatformApprovalActionPageTest, JdApprovalOutcomesByWhatTheListDoes) {
  struct Case {
    std::string_view variant;
    bool verified;
    std::string_view receipt_source;
    std::size_t steps;
  };
  // The steps column shows when the action stops: after one step once a receipt confirms the
  // approval, otherwise after ten. The last two variants take the row away and still must not
  // count as approved.
  const Case cases[] = {
      {"remove", true, "pending_row_removed_from_ready_list", 1},
      {"success", true, "explicit_success_text", 1},
      // The row stays: ten looks, one click.
      {"ignore", false, "", 10},
      // The row left, but the list is still loading or shows a failure.
      {"loading", false, "", 10},
      {"failure", false, "", 10},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.variant);
    show_jd();
    set_variant(one.variant);
    // The pauses are skipped here, otherwise each of the three unconfirmed variants would wait
    // through ten of them.
    const auto outcome =
        approve(R"({"adapter":"jd_prescription","orderId":"123456789012","externalId":"rx-1"})", false);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->clicked);
    EXPECT_EQ(outcome->verified, one.verified) << json::to_text(outcome->receipt);
    // No failure reason is given even when the approval was not verified: the click was made, so
    // it cannot be reported as an approval that did not happen.
    EXPECT_EQ(approval_failure_reason(*outcome), std::nullopt);
    EXPECT_EQ(step_count(*outcome), one.steps);
    EXPECT_EQ(json::to_text(step(*outcome, 0)),
              R"({"buttonText":"通过","clicked":true,"recoverable":true,"stage":"submitted"})");
    const json::Value& verify = *outcome->receipt.find("verify");
    // For an unconfirmed approval the source is expected as an empty string, not as a missing
    // member.
    EXPECT_EQ(member_json(verify, "receiptSource"), json::to_text(json::Value(one.receipt_source)));
    EXPECT_EQ(member_json(verify, "targetStage"), one.verified ? R"("verified")" : R"("submitted")");
    EXPECT_EQ(member_json(verify, "routeMatches"), "true");
    // The page's own log holds one click even after ten steps, so the later steps only looked.
    EXPECT_EQ(clicks(), R"([{"label":"通过","order":"123456789012"}])");
  }
}

// The success notice of one order stays on the list page; the next order's
// approval must not take it for its own receipt, whether its click did
// nothing or there was nothing to click.
TEST_F(PlatformApprovalActionPageTest, AnEarlierOrdersSuccessNoticeIsNoReceiptOfTheNext) {
  struct Case {
    std::string_view order;
    bool clicked;
    std::size_t steps;
    std::optional<std::string> reason;
  };
  // The first order is on the list, is clicked and never confirmed. The second is not on the list,
  // so the action ends after one step with a reason.
  const Case cases[] = {
      {"123456789013", true, 10, std::nullopt},
      {"123456789099", false, 1, "JD_ORDER_ROW_NOT_FOUND"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.order);
    // Loading again clears the notice and the click log left by the previous case.
    show_jd();
    set_variant("success");
    const auto first = approve(R"({"adapter":"jd_prescription","orderId":"123456789012"})", false);
    ASSERT_TRUE(first) << first.error();
    // Fatal, because without this success there is no old notice and the rest would prove nothing.
    ASSERT_TRUE(first->verified) << json::to_text(first->receipt);

    // Changed without a reload, so the first order's notice is still on the page when the next
    // approval starts.
    set_variant("ignore");
    const auto next = approve(fmt::format(R"({{"adapter":"jd_prescription","orderId":"{}"}})", one.order), false);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->clicked, one.clicked);
    EXPECT_FALSE(next->verified) << json::to_text(next->receipt);
    EXPECT_EQ(step_count(*next), one.steps);
    EXPECT_EQ(approval_failure_reason(*next), one.reason);
    const json::Value& verify = *next->receipt.find("verify");
    // The old notice is still seen but is filed as stale, and the text that could confirm this
    // order stays empty.
    EXPECT_EQ(member_json(verify, "successText"), R"("")");
    EXPECT_EQ(member_json(verify, "staleSuccessText"), R"("审核成功，处方已提交药师")");
  }
}

TEST_F(PlatformApprovalActionPageTest, AJdClickThatHangsThePageIsAClickNotAnError) {
  show_jd();
  set_variant("hang");
  // The click handler blocks the page, so the script that clicked cannot answer in time. The
  // outcome has to assume the click, because a repeat could approve twice.
  const auto outcome = approve(R"({"adapter":"jd_prescription","orderId":"123456789012"})");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->clicked);
  EXPECT_FALSE(outcome->verified);
  EXPECT_EQ(member_json(outcome->receipt, "scriptError"), R"("平台页面适配器等待结果超时")");
  // A step is recorded from the script's answer, and none came back.
  EXPECT_EQ(step_count(*outcome), 0u);
  EXPECT_EQ(approval_failure_reason(*outcome), std::nullopt);
  // Once the page answers again, it shows the one click.
  EXPECT_EQ(json::to_text(page_value("window.fixtureApproval.clicks.length", 10s)), "1");
}

TEST_F(PlatformApprovalActionPageTest, TaobaoOpensTheReviewDialogThenConfirmsInIt) {
  show("approval_taobao.html", "/home.htm/trade-platform/tp/sold",
       FixturePageServer::url(domain::kQianniuWebHost, "/home.htm/trade-platform/tp/sold?tab=prescription"));
  const auto outcome = approve(R"({"adapter":"taobao_prescription","orderId":"3300000000000002"})");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->clicked);
  EXPECT_TRUE(outcome->verified) << json::to_text(outcome->receipt);
  ASSERT_EQ(step_count(*outcome), 2u);
  // The first button only opens the dialog, so its step says clicked is false although the page
  // logs a click on it. Only the confirmation in the dialog counts as the approving click.
  EXPECT_EQ(json::to_text(step(*outcome, 0)),
            R"({"buttonText":"通过","clicked":false,"recoverable":true,"stage":"taobao_confirmation_opening"})");
  EXPECT_EQ(json::to_text(step(*outcome, 1)),
            R"({"buttonText":"确定","clicked":true,"recoverable":true,"stage":"confirm_clicked"})");
  EXPECT_EQ(member_json(*outcome->receipt.find("verify"), "receiptSource"), R"("order_status_passed")");
  EXPECT_EQ(clicks(), R"([{"label":"通过","order":"3300000000000002"},{"label":"确定","order":"3300000000000002"}])");
}

TEST_F(PlatformApprovalActionPageTest, MeituanFromTheListAndFromAnOpenDetailPage) {
  const std::string list = FixturePageServer::url(domain::kMeituanPharmacyHost, "/main/frame#/page/ysorder#/");
  show("approval_meituan.html", "/main/frame", list);
  const auto from_list = approve(R"({"adapter":"meituan_prescription","orderId":"100000000000000102"})");
  ASSERT_TRUE(from_list) << from_list.error();
  EXPECT_TRUE(from_list->verified) << json::to_text(from_list->receipt);
  ASSERT_EQ(step_count(*from_list), 2u);
  // Here the step that opens the details does report a click, unlike the Taobao dialog. The action
  // still goes on to the approve button, because nothing has confirmed the order yet.
  EXPECT_EQ(json::to_text(step(*from_list, 0)),
            R"({"buttonText":"去审核","clicked":true,"recoverable":true,"stage":"details_opening"})");
  EXPECT_EQ(json::to_text(step(*from_list, 1)),
            R"({"buttonText":"通过，并审核下一单","clicked":true,"recoverable":true,"stage":"submitted"})");
  // The first receipt saw the detail view, not the list.
  EXPECT_EQ(member_json(*from_list->receipt.find("verify"), "receiptSource"),
            R"("pending_row_removed_from_ready_list")");
  EXPECT_EQ(clicks(), R"([{"label":"去审核","order":"100000000000000102"},)"
                      R"({"label":"通过，并审核下一单","order":"100000000000000102"}])");

  // The window stands on the order's detail page: the first run approves.
  show("approval_meituan.html", "/main/frame",
       FixturePageServer::url(domain::kMeituanPharmacyHost, "/main/frame?detail=100000000000000101#/page/ysorder#/"));
  // With directDetail the search for a list row is left out, so the approval takes one step
  // instead of two.
  const auto direct =
      approve(R"({"adapter":"meituan_prescription","orderId":"100000000000000101","directDetail":true})");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_TRUE(direct->verified) << json::to_text(direct->receipt);
  ASSERT_EQ(step_count(*direct), 1u);
  EXPECT_EQ(member_json(step(*direct, 0), "stage"), R"("submitted")");
  EXPECT_EQ(clicks(), R"([{"label":"通过，并审核下一单","order":"100000000000000101"}])");

  // On the detail page without "directDetail" the action looks for the row
  // on a list it cannot see, and clicks nothing.
  show("approval_meituan.html", "/main/frame",
       FixturePageServer::url(domain::kMeituanPharmacyHost,
                              "/main/frame?detail=100000000000000101&from=list#/page/ysorder#/"));
  // The address is that of the order's own detail page, yet without the flag the result is a
  // missing row. The flag decides, not what the window happens to show.
  const auto not_listed = approve(R"({"adapter":"meituan_prescription","orderId":"100000000000000101"})");
  ASSERT_TRUE(not_listed) << not_listed.error();
  EXPECT_FALSE(not_listed->clicked);
  EXPECT_EQ(approval_failure_reason(*not_listed), "MEITUAN_ORDER_ROW_NOT_FOUND");
  EXPECT_EQ(clicks(), "[]");
}

TEST_F(PlatformApprovalActionPageTest, PinduoduoFollowsTheReviewLinkAndApprovesOnTheDetailPage) {
  // Served before the loop because the action moves to the detail page by itself, while show below
  // serves only the console page.
  serve("approval_pinduoduo_detail.html", "/orders/medicine/detail");
  struct Case {
    std::string_view variant;
    std::string_view order;
  };
  // The console swallows the link's clicks ("router"), so the action follows
  // the link itself; or the link works as links do ("native").
  for (const Case one : {Case{"router", "240101-558800002"}, Case{"native", "240101-558800001"}}) {
    SCOPED_TRACE(one.variant);
    show("approval_pinduoduo.html", "/",
         FixturePageServer::url(domain::kPinduoduoMerchantHost, "/?view=prescriptions"));
    set_variant(one.variant);
    const auto outcome =
        approve(fmt::format(R"({{"adapter":"pinduoduo_prescription","orderId":"{}"}})", one.order));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->clicked);
    EXPECT_TRUE(outcome->verified) << json::to_text(outcome->receipt);
    ASSERT_EQ(step_count(*outcome), 2u);
    // Following the link is not an approving click, so this step reports false in both variants.
    EXPECT_EQ(json::to_text(step(*outcome, 0)),
              R"({"buttonText":"去审核","clicked":false,"recoverable":true,"stage":"pinduoduo_review_opening"})");
    EXPECT_EQ(json::to_text(step(*outcome, 1)),
              R"({"buttonText":"审核通过","clicked":true,"recoverable":true,"stage":"confirm_clicked"})");
    EXPECT_EQ(member_json(*outcome->receipt.find("verify"), "receiptSource"), R"("explicit_success_text")");
    // Approved on the order's detail page, with a press before the click.
    EXPECT_EQ(json::to_text(page_value("location.search")), fmt::format(R"("?orderSn={}")", one.order));
    // The window has moved to the detail page, so this is that page's log. The click on the
    // console's link is not in it.
    EXPECT_EQ(clicks(), R"([{"label":"审核通过","pressed":true}])");
  }

  // A window already on the order's detail page starts at the approval.
  show("approval_pinduoduo_detail.html", "/orders/medicine/detail",
       FixturePageServer::url(domain::kPinduoduoMerchantHost, "/orders/medicine/detail?orderSn=240101-558800001"));
  // The same order as in the native case, but begun on the detail page: one step, with no link to
  // follow.
  const auto restarted = approve(R"({"adapter":"pinduoduo_prescription","orderId":"240101-558800001"})");
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_TRUE(restarted->verified) << json::to_text(restarted->receipt);
  ASSERT_EQ(step_count(*restarted), 1u);
  EXPECT_EQ(member_json(step(*restarted, 0), "stage"), R"("confirm_clicked")");
  EXPECT_EQ(clicks(), R"([{"label":"审核通过","pressed":true}])");
}

TEST_F(PlatformApprovalActionPageTest, AnOrderNotOnThePageIsNeverClicked) {
  struct Case {
    std::string_view file;
    std::string path;
    std::string url;
    std::string_view action;
    std::string_view reason;
  };
  // One case for each back office. The order numbers are well formed but not on the fixture pages,
  // so the refusal comes from the search of the page and not from the check of the action.
  const Case cases[] = {
      {"approval_jd_list.html", "/rx/rxInfo_list.action",
       FixturePageServer::url(domain::kJdPrescriptionHost, "/rx/rxInfo_list.action"),
       R"({"adapter":"jd_prescription","orderId":"999999999999"})", "JD_ORDER_ROW_NOT_FOUND"},
      {"approval_taobao.html", "/home.htm/trade-platform/tp/sold",
       FixturePageServer::url(domain::kTaobaoSellerHost, "/home.htm/trade-platform/tp/sold"),
       R"({"adapter":"taobao_prescription","orderId":"3300000000000009"})", "TAOBAO_PRESCRIPTION_CONFIRM_NOT_FOUND"},
      {"approval_meituan.html", "/main/frame",
       FixturePageServer::url(domain::kMeituanPharmacyHost, "/main/frame#/page/ysorder#/"),
       R"({"adapter":"meituan_prescription","orderId":"100000000000000999"})", "MEITUAN_ORDER_ROW_NOT_FOUND"},
      {"approval_pinduoduo.html", "/", FixturePageServer::url(domain::kPinduoduoMerchantHost, "/?view=prescriptions"),
       R"({"adapter":"pinduoduo_prescription","orderId":"240101-558800009"})", "PINDUODUO_ORDER_ROW_NOT_FOUND"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.action);
    // The path is copied into show, which hands it on to the server, so the case keeps its own.
    show(one.file, one.path, one.url);
    const auto outcome = approve(one.action);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->clicked);
    EXPECT_FALSE(outcome->verified);
    // A missing order ends the action at once instead of using all ten attempts.
    EXPECT_EQ(step_count(*outcome), 1u);
    EXPECT_EQ(approval_failure_reason(*outcome), one.reason);
    // The list had finished loading, so the order is truly absent and not merely late.
    EXPECT_EQ(member_json(*outcome->receipt.find("verify"), "listReady"), "true");
    EXPECT_EQ(clicks(), "[]");
  }
}

}  // namespace
}  // namespace lumora::approvals
