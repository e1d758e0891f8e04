// The approval list reader in headless Chromium on small back-office pages
// served as the platforms' hosts: a Meituan review list with a row in a
// frame, a Meituan prescription detail page, a Pinduoduo console before and
// after its prescription list shows, and a login page.
#include "sessions/approval_list_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "shell/page_script.h"
#include "support/file_probe.h"

namespace lumora::sessions {
namespace {

using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

// A test has one window under this label. show() opens it the first time and navigates it
// afterwards, so a later page in the same test replaces the earlier one.
constexpr std::string_view kLabel = "platform-approval-reader-prescription";

// The first two rows share an order number, but only the first also carries a product, a price and
// an address. The payload checks therefore also show which of the two rows was kept. The frame's
// relative address resolves on whichever host serves this page.
constexpr std::string_view kMeituanList = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>美团医药 · 处方审核</title></head><body>
<h1>处方审核</h1>
<table>
  <tr><th>订单</th><th>状态</th><th>操作</th></tr>
  <tr id="row-1"><td>订单号：1234567890123456 用户名：王女士</td><td><a href="#">阿莫西林胶囊 0.25g*24粒</a></td>
      <td>实付金额：¥36.50 配送地址：朝阳区望京街1号</td><td>待审核</td><td><button>去审核</button></td></tr>
  <tr><td>订单号：1234567890123456 用户名：王女士</td><td>待审核</td><td><button>去审核</button></td></tr>
  <tr><td>订单号：9999999999999999</td><td>审核通过</td><td><button>查看</button></td></tr>
  <tr style="display:none"><td>订单号：5555555555555555</td><td>待审核</td><td><button>去审核</button></td></tr>
</table>
<iframe src="/frame-rows" style="width:800px;height:200px"></iframe>
</body></html>)html";

// This row is no table row. It has a letter-and-digit number, names the customer by another label
// than the list does, and gives neither product nor price, so it exercises the reader's fallbacks.
constexpr std::string_view kMeituanFrameRows = R"html(<!doctype html><html><head><meta charset="utf-8"></head><body>
<div class="order-item">预约单号：MT20260301A7 顾客：李先生 待审核 <span>审核</span></div>
</body></html>)html";

// The order number stands only in the link's query string, so the expected id can come from
// nowhere else on the page. The approve button is enabled and the reject button is not.
constexpr std::string_view kMeituanDetail = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>处方详情</title></head><body>
<h2>处方详情</h2><p>您有待审核的处方，请尽快审核</p>
<p>姓名：李四</p><p>开方医生：张医生</p><p>开方时间：2026-03-01 10:00</p>
<p>药品与处方信息 布洛芬缓释胶囊</p>
<a href="/detail?orderId=202603010000012345">订单</a>
<button>通过，并审核下一单</button><button disabled>不通过</button>
</body></html>)html";

// The login-state box is the only login hint here, and the menu has no prescription entry.
// kPinduoduoList changes both and adds the table.
constexpr std::string_view kPinduoduoMenu = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>拼多多商家后台</title></head><body>
<nav>后台首页 发货管理 订单查询</nav><div class="user-login-state">已登录</div>
</body></html>)html";

constexpr std::string_view kPinduoduoList = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>拼多多商家后台</title></head><body>
<nav>后台首页 发货管理 订单查询 处方单管理</nav>
<div class="rx-table"><table>
  <tr><th>处方单号</th><th>审核状态</th><th>操作</th></tr>
  <tr data-row-key="k1"><td>订单编号：240301-778899001122</td><td>待审核</td><td><a href="/rx/detail/1">去审核</a></td></tr>
</table></div>
</body></html>)html";

// The result refers into `object`, or to a shared null when the key is absent. Keep the answer in
// a named variable while using it; passing read() in directly would leave a dangling reference.
const json::Value& member(const json::Value& object, std::string_view key) {
  // Static, so that the reference handed out for an absent key stays valid after the return.
  static const json::Value missing;
  const json::Value* found = object.find(key);
  return found != nullptr ? *found : missing;
}

// Each test gets a fresh fixture, hence its own window and page set. The usual order is to
// register any frame page, call show(), then read(), and look the members up with member().
class ApprovalListReaderPageTest : public ::testing::Test {
 protected:
  // Serves `body` at `path` (an empty body keeps the server's own page
  // there) and shows `url` in the window.
  void show(std::string path, std::string_view body, const std::string& url) {
    // The page is registered before the window goes there, since the load asks the server for it
    // at once.
    if (!body.empty()) windows.pages.set_page(std::move(path), FixturePage{.body = std::string(body)});
    if (!windows.shell->contains(kLabel)) {
      windows.open(std::string(kLabel), "reader", url);
    } else {
      ASSERT_TRUE(windows.shell->navigate(kLabel, url));
    }
    // A failed ASSERT leaves only show(), not the calling test. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE, or they would go on to read whatever page the window was left on.
    ASSERT_TRUE(windows.wait_page(kLabel, url)) << url;
  }

  // Runs the real reader script under its real timeout. A failure is reported by EXPECT, because
  // ASSERT cannot be used in a function that returns a value; the empty object then makes the
  // caller's checks fail without touching a missing result.
  json::Value read() {
    auto answer = shell::run_page_script(*windows.shell, kLabel, approval_list_reader_script(), kApprovalListReaderTimeout);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : json::Value::object();
  }

  lumora::testing::FixtureAccountWindows windows;
};

TEST_F(ApprovalListReaderPageTest, MeituanListRowsWithTheirTaskPayloads) {
  // Must be set before show(), because the list page requests its frame while loading.
  windows.pages.set_page("/frame-rows", FixturePage{.body = std::string(kMeituanFrameRows)});
  // The part after the first # is not sent to the server, so the page is registered under
  // /main/frame alone while the window gets the full address.
  const std::string url = FixturePageServer::url(domain::kMeituanPharmacyHost, "/main/frame#/page/ysorder#/");
  ASSERT_NO_FATAL_FAILURE(show("/main/frame", kMeituanList, url));
  json::Value answer;
  // Until the frame is in, only the top document's one valid row can be found. The pauses add up
  // to at most 5 seconds (100 times 50 ms); after that the last answer goes to the checks below
  // and fails there.
  for (int attempt = 0; attempt < 100; ++attempt) {  // the frame may still load
    answer = read();
    if (member(answer, "approvals").size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(member(answer, "adapter").string_if(), "meituan_prescription");
  EXPECT_EQ(member(answer, "routeMatches").bool_if(), true);
  EXPECT_EQ(member(answer, "detected").bool_if(), true);
  EXPECT_EQ(member(answer, "loginRequired").bool_if(), false);
  EXPECT_EQ(member(answer, "reason").string_if(), "");

  // The duplicate, the passed and the hidden rows are left out.
  const json::Value& rows = member(answer, "approvals");
  // Fatal, since the rows are indexed below.
  ASSERT_EQ(rows.size(), 2u) << json::to_text(answer);
  const json::Value& first = rows.as_array()[0];
  // The text form keeps the quotes, which proves that the id is a JSON string and not a number.
  EXPECT_EQ(json::to_text(member(first, "externalId")), R"("1234567890123456")");
  EXPECT_EQ(member(first, "kind").string_if(), "meituan_prescription_audit");
  EXPECT_EQ(member(first, "requestedBy").string_if(), "美团独立处方审批页");
  const json::Value& payload = member(first, "payload");
  // Comparing the whole text also catches an added, missing or renamed member. framePath is empty
  // because this row sits in the top document.
  EXPECT_EQ(json::to_text(member(payload, "platform_action")),
            R"({"adapter":"meituan_prescription","approveText":"通过，并审核下一单","expectedStatus":"pending_review",)"
            R"("externalId":"1234567890123456","framePath":"","orderId":"1234567890123456",)"
            R"("requiresPrescriptionConfirmation":false})");
  EXPECT_EQ(member(payload, "title").string_if(), "美团处方待确认");
  EXPECT_EQ(member(payload, "customer_name").string_if(), "王女士");
  EXPECT_EQ(member(payload, "product_title").string_if(), "阿莫西林胶囊 0.25g*24粒");
  // The label is cut off and the currency sign stays, although the same cell goes on with the
  // address.
  EXPECT_EQ(member(payload, "amount").string_if(), "¥36.50");
  EXPECT_EQ(member(payload, "delivery_info").string_if(), "朝阳区望京街1号");

  const json::Value& framed = rows.as_array()[1];
  EXPECT_EQ(member(framed, "externalId").string_if(), "MT20260301A7");
  const json::Value& framed_payload = member(framed, "payload");
  // The index counts from zero, so the page's only frame is 0.
  EXPECT_EQ(member(member(framed_payload, "platform_action"), "framePath").string_if(), "/iframe[0]");
  EXPECT_EQ(member(framed_payload, "customer_name").string_if(), "李先生");
  EXPECT_EQ(member(framed_payload, "customer_summary").string_if(), "李先生");
  // member() gives null for an absent key too, so this holds whether the reader writes null or
  // leaves the amount out.
  EXPECT_EQ(member(framed_payload, "amount").is_null(), true);
  EXPECT_EQ(member(framed_payload, "product_title").string_if(), "处方订单商品");
}

TEST_F(ApprovalListReaderPageTest, MeituanDetailPageIsOneDirectRow) {
  // Same served path as the list test; only the part after the # differs.
  const std::string url = FixturePageServer::url(domain::kMeituanPharmacyHost, "/main/frame#/page/ysorder/detail");
  ASSERT_NO_FATAL_FAILURE(show("/main/frame", kMeituanDetail, url));
  const json::Value answer = read();
  const json::Value& rows = member(answer, "approvals");
  ASSERT_EQ(rows.size(), 1u) << json::to_text(answer);
  const json::Value& row = rows.as_array()[0];
  // At 18 digits this is beyond 2^53 (about 9.0e15), up to which JavaScript numbers hold every
  // integer exactly. The id has to stay text all the way or its last digits would change.
  EXPECT_EQ(member(row, "externalId").string_if(), "202603010000012345");
  EXPECT_EQ(member(row, "requestedBy").string_if(), "美团独立处方审批详情页");
  const json::Value& action = member(member(row, "payload"), "platform_action");
  EXPECT_EQ(member(action, "directDetail").bool_if(), true);
  EXPECT_EQ(member(action, "approveText").string_if(), "通过，并审核下一单");
  EXPECT_EQ(member(member(row, "payload"), "customer_name").string_if(), "李四");
  EXPECT_EQ(json::to_text(member(member(row, "payload"), "basis")),
            R"(["来自独立官方处方审批详情页","待审核提示与通过按钮均已核验","任务按稳定详情标识去重"])");
}

TEST_F(ApprovalListReaderPageTest, PinduoduoConsoleBeforeAndAfterItsPrescriptionList) {
  const std::string url = FixturePageServer::url(domain::kPinduoduoMerchantHost, "/orders/rx");
  ASSERT_NO_FATAL_FAILURE(show("/orders/rx", kPinduoduoMenu, url));
  json::Value answer = read();
  EXPECT_EQ(member(answer, "adapter").string_if(), "pinduoduo_prescription");
  EXPECT_EQ(member(answer, "routeMatches").bool_if(), true);
  // This flag and loginRequired are both true here: the reader reports them side by side and
  // leaves the weighing to its caller.
  EXPECT_EQ(member(answer, "authenticatedShellPresent").bool_if(), true);
  EXPECT_EQ(member(answer, "loginRequired").bool_if(), true);  // the login-state box, no list yet
  EXPECT_EQ(member(answer, "pddListEvidence").bool_if(), false);
  EXPECT_EQ(member(answer, "detected").bool_if(), false);
  EXPECT_EQ(member(answer, "reason").string_if(), "APPROVAL_LIST_MARKER_NOT_FOUND");
  EXPECT_EQ(member(answer, "approvals").size(), 0u);

  // The list gets an address of its own, so the wait in show() names a page the window was not
  // already on.
  ASSERT_NO_FATAL_FAILURE(show("/orders/rx2", kPinduoduoList, FixturePageServer::url(domain::kPinduoduoMerchantHost, "/orders/rx2")));
  answer = read();
  EXPECT_EQ(member(answer, "pddListEvidence").bool_if(), true);
  EXPECT_EQ(member(answer, "detected").bool_if(), true);
  EXPECT_EQ(member(answer, "loginRequired").bool_if(), false);
  const json::Value& rows = member(answer, "approvals");
  ASSERT_EQ(rows.size(), 1u) << json::to_text(answer);
  const json::Value& action = member(member(rows.as_array()[0], "payload"), "platform_action");
  // The hyphen belongs to the order number and must survive the reading.
  EXPECT_EQ(member(action, "orderId").string_if(), "240301-778899001122");
  EXPECT_EQ(member(action, "requiresPrescriptionConfirmation").bool_if(), true);
  EXPECT_EQ(member(rows.as_array()[0], "kind").string_if(), "pinduoduo_prescription_order");
}

TEST_F(ApprovalListReaderPageTest, JdAndTaobaoListsOfTheBackOfficeFixtures) {
  struct Case {
    std::string_view file;
    std::string_view host;
    std::string_view path;
    std::string_view adapter;
    std::string_view orders;  // the rows' order ids, "|"-joined
    std::string_view requested_by;
    bool confirmation;
  };
  const Case cases[] = {
      {"approval_jd_list.html", domain::kJdPrescriptionHost, "/rx/rxInfo_list.action", "jd_prescription",
       "123456789012|123456789013", "京麦独立处方审批页", false},
      {"approval_taobao.html", domain::kTaobaoSellerHost, "/home.htm/trade-platform/tp/sold", "taobao_prescription",
       "3300000000000001|3300000000000002", "千牛独立处方审批页", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto source = std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" / std::string(c.file);
    const std::string body = lumora::testing::read_bytes(source);
    // show() takes an empty body to mean the server's own page, so an empty fixture has to stop
    // the test here or the wrong page would be read.
    ASSERT_FALSE(body.empty()) << source;
    ASSERT_NO_FATAL_FAILURE(show(std::string(c.path), body, FixturePageServer::url(c.host, c.path)));
    const json::Value answer = read();
    EXPECT_EQ(member(answer, "adapter").string_if(), c.adapter);
    EXPECT_EQ(member(answer, "detected").bool_if(), true);
    EXPECT_EQ(member(answer, "loginRequired").bool_if(), false);
    std::string orders;
    for (const json::Value& row : member(answer, "approvals").as_array()) {
      const json::Value& action = member(member(row, "payload"), "platform_action");
      // A row without an order id adds "?" instead of vanishing, so the joined text checks count,
      // order and ids at once.
      orders += (orders.empty() ? "" : "|") + std::string(member(action, "orderId").string_if().value_or("?"));
      EXPECT_EQ(member(action, "approveText").string_if(), "通过");
      EXPECT_EQ(member(action, "requiresPrescriptionConfirmation").bool_if(), c.confirmation);
      EXPECT_EQ(member(row, "requestedBy").string_if(), c.requested_by);
    }
    // Also guards the loop above: with no rows its checks would never run, but the joined text
    // would be empty and differ.
    EXPECT_EQ(orders, c.orders) << json::to_text(answer);
  }

  // A JD page under a login path asks for the login.
  ASSERT_NO_FATAL_FAILURE(show("/login", "", FixturePageServer::url(domain::kJdPrescriptionHost, "/login")));
  const json::Value login = read();
  // The adapter is still named although the path is not the list's, so it does not depend on
  // routeMatches.
  EXPECT_EQ(member(login, "adapter").string_if(), "jd_prescription");
  EXPECT_EQ(member(login, "loginRequired").bool_if(), true);
  EXPECT_EQ(member(login, "routeMatches").bool_if(), false);
}

TEST_F(ApprovalListReaderPageTest, LoginAndForeignPages) {
  ASSERT_NO_FATAL_FAILURE(show(std::string(lumora::testing::kLoginPath), "",
                               FixturePageServer::url(domain::kMeituanPharmacyHost, lumora::testing::kLoginPath)));
  json::Value answer = read();
  EXPECT_EQ(member(answer, "loginRequired").bool_if(), true);
  EXPECT_EQ(member(answer, "routeMatches").bool_if(), false);

  // The body is the Meituan list that gives rows in the first test. On this host it must give
  // none, however much the page looks like a review list.
  const std::string foreign = FixturePageServer::url(lumora::testing::kOffListHost, "/main/frame#/ysorder");
  ASSERT_NO_FATAL_FAILURE(show("/main/frame", kMeituanList, foreign));
  answer = read();
  EXPECT_EQ(member(answer, "adapter").string_if(), "unsupported");
  EXPECT_EQ(member(answer, "routeMatches").bool_if(), false);
  EXPECT_EQ(member(answer, "approvals").size(), 0u);
}

}  // namespace
}  // namespace lumora::sessions
