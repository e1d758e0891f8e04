// Login verification: what the account's login window (or desktop client)
// shows becomes one observation. The page cases run in headless Chromium on
// the fixture platform pages, one private profile per account.
#include "stores/login_verification.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fake_window_shell.h"
#include "fakes/fixture_account_windows.h"
#include "stores/account_windows.h"
#include "stores/desktop_client_login.h"
#include "stores/login_page_tests.h"
#include "stores/page_load_check.h"
#include "support/schema_database.h"

namespace lumora::stores {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePageServer;
namespace pages = lumora::testing;

constexpr std::string_view kW1 = "软件内登录会话已离开登录页；后台正在核验客户消息、回复与审批页面能力";
constexpr std::string_view kW2 = "软件内登录窗口未打开；请先打开并完成人工登录";
constexpr std::string_view kW3 = "软件内官方登录页正在加载，后台会自动继续核对";
constexpr std::string_view kW5 = "登录窗口仍在登录页；完成登录后会自动核对";
constexpr std::string_view kP1 = "拼多多官方页面显示账号已下线或登录失效；已停止自动回复和审批监控，请重新登录后再核验";
constexpr std::string_view kD1 = "已收到抖音扫码授权回调，正在自动进入官方商家后台并核验登录";

std::string w4(std::string_view host) {
  return "登录窗口当前主机“" + std::string(host) + "”不在受控平台范围内；已阻止本机观察";
}

std::string detail_text(const LoginObservation& seen) { return json::to_text(json::Value(seen.detail)); }

// Desktop clients with one Qianniu workbench running and no JD client.
class QuietClients final : public desktop::DesktopClients {
 public:
  std::vector<int> find_qianniu_workbench_pids() override { return {4242}; }
  Result<desktop::QianniuOpenOutcome> open_qianniu_workbench() override { return fail("not here"); }
  std::vector<desktop::JdClientInfo> discover_jd_clients() override { return {}; }
  Result<desktop::JdBridgeOutcome> ensure_jd_message_bridge() override { return fail("not here"); }
  bool show_jd_workbench_window(int) override { return false; }
  Result<desktop::JdSessionProbe> probe_jd_sessions() override { return fail("not here"); }
};

class LoginVerificationPageTest : public ::testing::Test {
 protected:
  LoginObservation verify(std::string_view account_id, std::string_view platform,
                          std::string_view account_label = " Shop-A 旗舰店 ") {
    desktop::LoginSurfaces surfaces{windows.shell.get(), &clients};
    return verify_platform_login(surfaces, database.connection(), account_id, platform, account_label, "s-7", "A 店");
  }

  // Opens (first time) or navigates the account's window to the URL and
  // waits until it shows it.
  void show(std::string_view account_id, const std::string& url, std::string_view state = "complete") {
    const std::string label = login_window_label(account_id);
    if (!windows.shell->contains(label)) {
      windows.open(label, std::string(account_id), url);
    } else {
      ASSERT_TRUE(windows.shell->navigate(label, url));
    }
    ASSERT_TRUE(windows.wait_page(label, url, state)) << url;
  }

  pages::FixtureAccountWindows windows;
  pages::SchemaDatabase database;
  QuietClients clients;
};

TEST_F(LoginVerificationPageTest, OutcomesFollowTheWindowsPage) {
  const std::string pdd = "https://" + std::string(domain::kPinduoduoMerchantHost);
  const std::string meituan = "https://" + std::string(domain::kMeituanMerchantHost);
  struct Case {
    std::string account_id;
    std::string platform;
    std::string url;
    std::string_view message;  // empty: W4 on kOffListHost
    bool verified;
    std::string route;  // W1 only
    std::string_view state = "complete";
  };
  const Case cases[] = {
      {"pdd-1", "拼多多", pdd + "/login/", kW5, false, ""},
      {"pdd-1", "拼多多", pdd + "/backoffice", kW1, true, "mms.pinduoduo.com/backoffice"},
      // The query is not looked at; the path and fragment are.
      {"pdd-1", "拼多多", pdd + "/backoffice?from=login&q=1#/a", kW1, true, "mms.pinduoduo.com/backoffice#/a"},
      {"pdd-1", "拼多多", pdd + "/backoffice#/Login", kW5, false, ""},
      // A hash route's token is recorded hidden.
      {"pdd-1", "拼多多", pdd + "/backoffice#/a?token=pdd-session-81&tab=2", kW1, true,
       "mms.pinduoduo.com/backoffice#/a?token=[已隐藏]&tab=2"},
      // The chat workbench counts even with its phone-number field.
      {"pdd-1", "拼多多", pdd + "/chat-merchant/", kW1, true, "mms.pinduoduo.com/chat-merchant/"},
      // A buyer's bubble saying 请重新登录 / 密码登录 is neither a logout nor a login screen.
      {"pdd-1", "拼多多", pdd + "/chat", kW1, true, "mms.pinduoduo.com/chat"},
      {"pdd-1", "拼多多", pdd + "/expired", kP1, false, ""},
      {"pdd-1", "拼多多", pdd + "/loading", kW5, false, "", "loading"},
      {"pdd-1", "拼多多", FixturePageServer::url(pages::kOffListHost, pages::kBackOfficePath), {}, false, ""},
      {"pdd-1", "拼多多", "about:blank", kW3, false, ""},
      // Only Pinduoduo reads logout notices and lets its workbench through.
      {"mt-1", "美团", meituan + "/expired", kW1, true, "e.waimai.meituan.com/expired"},
      {"mt-1", "美团", meituan + "/chat-merchant/", kW5, false, ""},
      {"mt-1", "美团", meituan + "/new_fe/login_gw#/login", kW5, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform + " " + c.url);
    show(c.account_id, c.url, c.state);
    const LoginObservation seen = verify(c.account_id, c.platform);
    EXPECT_EQ(seen.message, c.message.empty() ? w4(pages::kOffListHost) : std::string(c.message));
    EXPECT_EQ(seen.identity_verified, c.verified);
    EXPECT_TRUE(seen.surface_running);
    EXPECT_EQ(seen.detail.at("mode"), json::Value("LOCAL_OBSERVER"));
    EXPECT_EQ(seen.detail.at("messageAccess"), json::Value(false));
    if (c.verified) {
      EXPECT_EQ(detail_text(seen), R"({"authenticatedRoute":true,"messageAccess":false,"mode":"LOCAL_OBSERVER",)"
                                   R"("route":")" +
                                       c.route + R"(","sendAccess":false,"windowOpen":true})");
      EXPECT_EQ(seen.account_fingerprint, "local-webview:shopa旗舰店");
      EXPECT_EQ(seen.store_fingerprint, "local-store:s-7");
    } else {
      EXPECT_FALSE(seen.account_fingerprint);
      EXPECT_FALSE(seen.store_fingerprint);
    }
    if (c.message == kP1) {
      EXPECT_EQ(detail_text(seen),
                R"({"hardLoginFailure":true,"messageAccess":false,"mode":"LOCAL_OBSERVER","sendAccess":false})");
    }
  }
  // The W-keys, for the window off the list and on about:blank.
  show("pdd-1", FixturePageServer::url(pages::kOffListHost, pages::kBackOfficePath));
  EXPECT_EQ(detail_text(verify("pdd-1", "拼多多")),
            R"({"allowedHost":false,"authenticatedRoute":false,"bootstrapLoading":false,)"
            R"("currentHost":"shop.offlist-example.net","messageAccess":false,"mode":"LOCAL_OBSERVER",)"
            R"("sendAccess":false,"windowOpen":true})");
  show("pdd-1", "about:blank");
  EXPECT_EQ(detail_text(verify("pdd-1", "拼多多")),
            R"({"allowedHost":false,"authenticatedRoute":false,"bootstrapLoading":true,)"
            R"("currentHost":"about:blank","messageAccess":false,"mode":"LOCAL_OBSERVER",)"
            R"("sendAccess":false,"windowOpen":true})");
  // A label of blanks and ASCII punctuation leaves nothing behind the colon.
  show("mt-1", meituan + "/backoffice");
  EXPECT_EQ(verify("mt-1", "美团", " -- !").account_fingerprint, "local-webview:");
}

// A platform page answered with a server error is reported as such, with
// the login window no surface to wait on, even where the error text alone
// would pass the login-page test for a back office; the same page answered
// normally is one.
TEST_F(LoginVerificationPageTest, ServerErrorPageIsReportedNotAwaitedOrTakenForABackOffice) {
  const std::string meituan = "https://" + std::string(domain::kMeituanMerchantHost);
  const std::string body =
      "<!doctype html><meta charset='utf-8'><body><h1>502 Bad Gateway</h1><p>上游服务暂时没有响应，请稍后再试。</p></body>";
  windows.pages.set_page("/gateway", {.status = 502, .body = body});
  show("mt-1", meituan + "/gateway");
  const LoginObservation seen = verify("mt-1", "美团");
  EXPECT_EQ(seen.message,
            "平台登录页暂时无法打开：平台服务器出错（错误码 502）；请稍后在店铺条点「登录店铺」重新打开登录窗口");
  EXPECT_FALSE(seen.identity_verified);
  EXPECT_FALSE(seen.surface_running);
  EXPECT_EQ(detail_text(seen), R"({"allowedHost":true,"authenticatedRoute":false,"bootstrapLoading":false,)"
                               R"("currentHost":"e.waimai.meituan.com","errorCode":"","httpStatus":502,)"
                               R"("messageAccess":false,"mode":"LOCAL_OBSERVER","pageLoadFailed":true,)"
                               R"("sendAccess":false,"windowOpen":true})");

  windows.pages.set_page("/gateway", {.body = body});
  show("mt-1", meituan + "/gateway?again=1");
  EXPECT_EQ(verify("mt-1", "美团").message, kW1);
}

TEST_F(LoginVerificationPageTest, ClosedWindowIsW2) {
  const LoginObservation seen = verify("nobody", "pinduoduo");
  EXPECT_EQ(seen.message, kW2);
  EXPECT_FALSE(seen.surface_running);
  EXPECT_EQ(detail_text(seen), R"({"allowedHost":false,"authenticatedRoute":false,"bootstrapLoading":false,)"
                               R"("currentHost":"未知","messageAccess":false,"mode":"LOCAL_OBSERVER",)"
                               R"("sendAccess":false,"windowOpen":false})");
}

TEST_F(LoginVerificationPageTest, DouyinScanCallbackGoesOnToTheHomePage) {
  const std::string login = "https://" + std::string(domain::kDouyinShopHost) + "/login/common";
  const std::string home = "https://" + std::string(domain::kDouyinShopHost) + "/ffa/mshop/homepage/index";
  // A blank code leaves the page alone.
  for (std::string query : {"?code=", "?code=%20+", "?state=1"}) {
    show("dy-1", login + "/" + query);
    EXPECT_EQ(verify("dy-1", "抖音小店").message, kW5) << query;
  }
  show("dy-1", login + "/?code=abc&state=x");
  const LoginObservation seen = verify("dy-1", "抖音小店");
  EXPECT_EQ(seen.message, kD1);
  EXPECT_TRUE(seen.surface_running);
  EXPECT_FALSE(seen.identity_verified);
  EXPECT_EQ(detail_text(seen),
            R"({"allowedHost":true,"authenticatedRoute":false,"messageAccess":false,)"
            R"("mode":"DOUYIN_OAUTH_RECOVERY","navigationStarted":true,"oauthCallbackObserved":true,)"
            R"("recoveryRoute":")" +
                home + R"(","sendAccess":false,"windowOpen":true})");
  ASSERT_TRUE(windows.wait_page(login_window_label("dy-1"), home));
  EXPECT_EQ(verify("dy-1", "抖音小店").message, kW1);
  // The same callback address on another platform's account is only a login page.
  show("dy-2", login + "/?code=abc");
  EXPECT_EQ(verify("dy-2", "Xianyu").message, w4(domain::kDouyinShopHost));
}

// The two page scripts on small pages: each case a page body and the
// fields that the login-page test (with or without the workbench switch)
// or the hard-login test must give.
TEST_F(LoginVerificationPageTest, PageTestsJudgeThePagesOwnControlsAndNotices) {
  const std::string office = "<p>今日订单 128 笔，待发货 12 笔，售后处理中 3 笔。</p>";
  struct Case {
    std::string name;
    std::string body;
    bool allow_workbench;
    std::string path;
    std::string expected;  // the fields of the login-page test that matter here
    bool hard_login;
  };
  const Case cases[] = {
      {"short", "<p>订单概况 12345</p>", false, "/case", R"({"authenticatedSurfaceReady":false,"bodyLength":10})",
       false},
      {"back office", office, false, "/case", R"({"authenticatedSurfaceReady":true,"hasLoginControl":false})", false},
      {"blank inside the login button", office + "<button>登 录</button>", false, "/case",
       R"({"authenticatedSurfaceReady":false,"hasLoginControl":true})", false},
      {"button that is not a login control", office + "<button>登录后查看</button>", false, "/case",
       R"({"authenticatedSurfaceReady":true,"hasLoginControl":false})", false},
      {"hidden login link", office + "<a href='#' style='display:none'>登录</a>", false, "/case",
       R"({"authenticatedSurfaceReady":true,"hasLoginControl":false})", false},
      {"hidden password field", office + "<input type='password' style='display:none'>", false, "/case",
       R"({"authenticatedSurfaceReady":false,"hasPassword":true})", false},
      {"login heading", office + "<h2>欢迎登录</h2>", false, "/case",
       R"({"authenticatedSurfaceReady":false,"hasLoginHeading":true})", false},
      {"code field", office + "<input placeholder='短信验证码'>", false, "/case",
       R"({"authenticatedSurfaceReady":false,"hasVerificationInput":true})", false},
      {"workbench with password field",
       "<div class='merchantApp'><div class='chat-list-box'>会话</div><input type='password'></div>", true,
       "/chat-merchant/x", R"({"authenticatedSurfaceReady":true,"strongWorkbenchReady":true})", false},
      {"workbench, switch off",
       "<div class='merchantApp'><div class='chat-list-box'>会话</div><input type='password'></div>", false,
       "/chat-merchant/x", R"({"authenticatedSurfaceReady":false,"strongWorkbenchReady":false})", false},
      {"workbench root elsewhere", "<div class='merchantApp'><textarea id='replyTextarea'></textarea></div>", true,
       "/case", R"({"strongWorkbenchReady":false})", false},
      {"forced logout", office + "<div>异地登录，您已被迫下线</div>", false, "/case",
       R"({"authenticatedSurfaceReady":true})", true},
      {"log in again", office + "<span>请重新登录后继续</span>", false, "/case", "{}", true},
      {"buyer bubbles only",
       office + "<div class='chat-bubble'>请重新登录 密码登录 <button>登录</button></div>"
                "<ul role='log'><li>账号已下线</li></ul><div contenteditable='true'>登录失效</div>",
       false, "/case", R"({"authenticatedSurfaceReady":true,"hasLoginControl":false,"hasLoginHeading":false})", false},
      {"notice beside a bubble", office + "<div class='msg-item'>你好</div><div class='toast'>会话已过期</div>", false,
       "/case", "{}", true},
  };
  const std::string label = login_window_label("pages");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows.pages.set_page(c.path, {.body = "<!doctype html><meta charset='utf-8'><body>" + c.body + "</body>"});
    show("pages",
         FixturePageServer::url(domain::kPinduoduoMerchantHost, c.path + "?n=" + std::to_string(&c - cases)));
    auto tested = windows.shell->evaluate(label, login_page_test(c.allow_workbench), 5s);
    ASSERT_TRUE(tested) << tested.error().text;
    ASSERT_TRUE(tested->is_object()) << json::to_text(*tested);
    const json::Value expected = *json::from_text<json::Value>(c.expected);
    for (const auto& [key, value] : expected.as_object()) {
      ASSERT_NE(tested->find(key), nullptr) << key;
      EXPECT_EQ(*tested->find(key), value) << key;
    }
    auto hard = windows.shell->evaluate(label, hard_login_test(), 5s);
    ASSERT_TRUE(hard) << hard.error().text;
    EXPECT_EQ(json::to_text(*hard), std::string(R"({"hardLoginFailure":)") + (c.hard_login ? "true" : "false") + "}");
  }
  // A page still loading is never ready, the workbench included.
  show("pages", FixturePageServer::url(domain::kPinduoduoMerchantHost, "/loading"), "loading");
  auto loading = windows.shell->evaluate(label, login_page_test(true), 5s);
  ASSERT_TRUE(loading);
  EXPECT_EQ(*loading->find("authenticatedSurfaceReady"), json::Value(false));
  EXPECT_EQ(login_page_test_template().find(kPinduoduoWorkbenchPlaceholder) != std::string::npos, true);
  EXPECT_EQ(login_page_test(true).find(kPinduoduoWorkbenchPlaceholder), std::string::npos);
}

// The load check's answers: the browser's error page with its code, a
// server error, and everything else (a page that loaded, a client error,
// an answer of another shape, a script that gave none) as no failure.
TEST(PageLoadCheckTest, AnswersBecomeFailuresAndTheSellersText) {
  struct Case {
    Result<json::Value> answer;
    std::string message;  // empty: no failure
  };
  auto answer = [](std::string_view text) -> Result<json::Value> { return *json::from_text<json::Value>(text); };
  const std::string network = "；请检查本机网络后在店铺条点「登录店铺」重新打开登录窗口";
  const Case cases[] = {
      {answer(R"({"errorPage":true,"errorCode":"ERR_INTERNET_DISCONNECTED","httpStatus":0})"),
       "平台登录页无法打开：本机网络未连接" + network},
      {answer(R"({"errorPage":true,"errorCode":"ERR_CONNECTION_REFUSED","httpStatus":0})"),
       "平台登录页无法打开：平台服务器拒绝连接" + network},
      {answer(R"({"errorPage":true,"errorCode":"ERR_NAME_NOT_RESOLVED","httpStatus":0})"),
       "平台登录页无法打开：无法解析平台网址" + network},
      {answer(R"({"errorPage":true,"errorCode":"ERR_SOMETHING_NEW","httpStatus":0})"),
       "平台登录页无法打开：网络连接失败" + network},
      {answer(R"({"errorPage":true})"), "平台登录页无法打开：网络连接失败" + network},
      {answer(R"({"errorPage":false,"errorCode":"","httpStatus":503})"),
       "平台登录页暂时无法打开：平台服务器出错（错误码 503）；请稍后在店铺条点「登录店铺」重新打开登录窗口"},
      {answer(R"({"errorPage":false,"errorCode":"","httpStatus":200})"), ""},
      {answer(R"({"errorPage":false,"errorCode":"","httpStatus":404})"), ""},
      {answer(R"({"errorPage":false,"errorCode":"","httpStatus":600})"), ""},
      {answer(R"({"authenticatedSurfaceReady":true})"), ""},
      {answer("null"), ""},
      {fail("平台页面适配器等待结果超时"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? json::to_text(*c.answer) : c.answer.error());
    const auto failure = read_page_load_failure(c.answer);
    ASSERT_EQ(failure.has_value(), !c.message.empty());
    if (failure) {
      EXPECT_EQ(page_load_failure_message(*failure), c.message);
    }
  }
}

// Roads that need no browser: other strategies, and a window that refuses
// the Douyin recovery or cannot say where it is.
TEST(LoginVerificationTest, RoadsWithoutABrowser) {
  pages::SchemaDatabase database;
  QuietClients clients;
  shell::FakeWindowShell fake;
  desktop::LoginSurfaces surfaces{&fake, &clients};
  auto verify = [&](std::string_view account_id, std::string_view platform) {
    return verify_platform_login(surfaces, database.connection(), account_id, platform, "A", "s-1", "A 店");
  };

  const LoginObservation unsupported = verify("u-1", " 天猫 ");
  EXPECT_EQ(unsupported.message, "平台 " + std::string(" 天猫 ") + " 暂无本机观察适配器");
  EXPECT_FALSE(unsupported.surface_running);
  EXPECT_EQ(detail_text(unsupported), R"({"adapter":"UNAVAILABLE","mode":"LOCAL_OBSERVER"})");

  // The desktop-client roads answer what their checks answer.
  const LoginObservation qianniu = verify("q-1", "淘宝");
  const LoginObservation qianniu_direct = check_qianniu_login(clients);
  EXPECT_EQ(qianniu.message, qianniu_direct.message);
  EXPECT_EQ(detail_text(qianniu), detail_text(qianniu_direct));
  const LoginObservation jd = verify("j-1", "京东");
  const LoginObservation jd_direct = check_jd_login(clients, database.connection(), "j-1", "A", "s-1", "A 店");
  EXPECT_EQ(jd.message, jd_direct.message);
  EXPECT_EQ(detail_text(jd), detail_text(jd_direct));

  // The recovery navigation refused: D2 with the window's text; no page test runs.
  const std::string label = login_window_label("dy-1");
  ASSERT_TRUE(fake.create({.label = label, .url = "https://fxg.jinritemai.com/login/common?code=abc"}));
  fake.fail_operation("navigate", "target closed");
  const LoginObservation refused = verify("dy-1", "douyin");
  EXPECT_EQ(refused.message, "已收到抖音扫码授权回调，但进入官方商家后台失败：target closed");
  EXPECT_TRUE(refused.surface_running);
  EXPECT_EQ(refused.detail.at("navigationStarted"), json::Value(false));
  for (const auto& entry : fake.journal()) EXPECT_FALSE(entry.starts_with("evaluate")) << entry;

  // about:blank is W3 even when the page test says ready.
  fake.set_evaluator([](std::string_view, std::string_view) -> shell::EvaluateResult {
    return json::Value::object({{"authenticatedSurfaceReady", true}});
  });
  const std::string blank_label = login_window_label("x-1");
  ASSERT_TRUE(fake.create({.label = blank_label, .url = "about:blank"}));
  EXPECT_EQ(verify("x-1", "闲鱼").message, kW3);

  // A page that gives no answer (a crashed or hung renderer) is not read
  // as still being on its login page, nor as a surface to wait on; one that
  // answers without the ready mark is.
  const std::string pdd_label = login_window_label("p-1");
  ASSERT_TRUE(fake.create({.label = pdd_label, .url = "https://mms.pinduoduo.com/backoffice"}));
  for (const shell::EvaluateErrorKind kind : {shell::EvaluateErrorKind::kTimedOut,
                                              shell::EvaluateErrorKind::kPageGone,
                                              shell::EvaluateErrorKind::kNotStarted}) {
    fake.set_evaluator([kind](std::string_view, std::string_view) -> shell::EvaluateResult {
      return std::unexpected(shell::EvaluateError{kind, "no answer"});
    });
    const LoginObservation silent = verify("p-1", "pinduoduo");
    EXPECT_EQ(silent.message,
              "软件内登录窗口的页面没有响应（可能已崩溃），无法核对登录；请在店铺条点「登录店铺」重新打开登录窗口");
    EXPECT_FALSE(silent.surface_running);
    EXPECT_FALSE(silent.identity_verified);
    EXPECT_EQ(silent.detail.at("pageAnswered"), json::Value(false));
  }
  fake.set_evaluator([](std::string_view, std::string_view) -> shell::EvaluateResult {
    return json::Value::object({{"authenticatedSurfaceReady", false}});
  });
  EXPECT_EQ(verify("p-1", "pinduoduo").message, kW5);
  EXPECT_TRUE(verify("p-1", "pinduoduo").surface_running);
  // An address that cannot be read: W4 with an unknown host.
  fake.fail_operation("current_url", "gone");
  const LoginObservation unreadable = verify("p-1", "pinduoduo");
  EXPECT_EQ(unreadable.message, w4("未知"));
  EXPECT_TRUE(unreadable.surface_running);
}

}  // namespace
}  // namespace lumora::stores
