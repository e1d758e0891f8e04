// Opening a platform's customer-service surface with a scripted window shell
// and scripted desktop clients: the way each platform takes, the order of
// the checks, the page's answers and what each opening records.
#include "sessions/customer_service_surface.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <optional>
#include <string>

#include "common/json/json.h"
#include "fakes/fake_desktop_clients.h"
#include "fakes/fake_window_shell.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using shell::EvaluateError;
using shell::EvaluateErrorKind;
using shell::EvaluateResult;

// Drives open_platform_customer_service with scripted fakes against a seeded database and compares
// its answer, or its error text, with the audit rows it leaves. The tests go through the fixture's
// open, which hands the fake shell, the fake clients and the window locks over as one reach. A
// page can be reached only when a window labelled "platform-login-" plus the account id is open,
// so tests open that window first. The shell's journal shows which page operations ran, and the
// audit text taken before and after a call shows what was recorded.
constexpr std::string_view kMeituanWindow = "platform-login-m1";

class CustomerServiceSurfaceTest : public app::OpenedHomeTest {
 protected:
  // The base set-up goes first because exec works on the home it opens. A fatal assertion leaves
  // only the function it stands in, so both steps are wrapped to stop the set-up here as well.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenedHomeTest::SetUp());
    // The store is a 美团 store while its accounts carry platforms of their own. Results such as q1
    // being audited as 淘宝 therefore show that the account's platform decides the way, not the
    // store's. Account "off" differs from m1 in being disabled, which is what its refusal rests
    // on.
    ASSERT_NO_FATAL_FAILURE(exec(R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', '美团', '店', 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, enabled, created_at, updated_at)
VALUES ('q1', 's1', '淘宝', '千牛号', 'p-q1', 1, 't0', 't0'),
       ('j1', 's1', '京东', '京东号', 'p-j1', 1, 't0', 't0'),
       ('m1', 's1', '美团', '美团号', 'p-m1', 1, 't0', 't0'),
       ('p1', 's1', '拼多多', '拼多多号', 'p-p1', 1, 't0', 't0'),
       ('off', 's1', '美团', '停用号', 'p-off', 0, 't0', 't0');
)sql"));
  }

  // Callers wrap this in ASSERT_NO_FATAL_FAILURE, since the assertion here ends the helper but not
  // the test that called it.
  void open_window(std::string_view label) { ASSERT_TRUE(shell_.create({.label = std::string(label)})); }

  // With with_shell false the reach carries a null shell, so an opening that succeeds this way had
  // no window to work with. The locks are the fixture's own, which lets a test probe them while a
  // call is running.
  Result<json::Value> open(std::string_view account, std::optional<std::string> surface, bool with_shell = true) {
    const CustomerServiceReach reach{.shell = with_shell ? &shell_ : nullptr, .clients = &clients_, .locks = &locks_};
    return open_platform_customer_service(reach, state().db_path(), account, surface);
  }

  // "action|detail" of the account's audit rows, oldest first.
  std::string audits(std::string_view account) {
    // Columns are joined by "|" and each row ends in a newline. Rows come in id order, so the text
    // taken before a call is the beginning of the text taken after it, and a test can expect
    // exactly "before" plus one new row.
    return testing::dump_joined_rows(connection_,
                                     "SELECT action, detail_json FROM audit_events WHERE entity_type = "
                                     "'platform_account' AND entity_id = ?1 ORDER BY id",
                                     {db::SqlValue(account)});
  }

  std::vector<std::string> journal_of(std::string_view operation) {
    std::vector<std::string> found;
    for (const std::string& entry : shell_.journal()) {
      if (entry.starts_with(operation)) found.push_back(entry);
    }
    return found;
  }

  // The framework builds a new fixture for each test, so windows, journal entries and scripted
  // failures do not carry over from one test to the next. Within a test they do.
  shell::FakeWindowShell shell_;
  testing::FakeDesktopClients clients_;
  desktop::WindowLocks locks_;
};

TEST_F(CustomerServiceSurfaceTest, QianniuShowsOrStartsTheWorkbenchWithoutAnyWindow) {
  struct Case {
    desktop::QianniuOpenOutcome outcome;
    std::optional<std::string> surface;
    std::string result;
    std::string audit_detail;
  };
  const std::string tail = "请在官方客户端中进入客服页面。当前软件不读取或发送千牛消息。";
  // Doubled braces in the format string are literal ones; the three single pairs take the opening
  // sentence, the tail and the surface. The comparison is by text, so the members must stand in
  // the order the serializer writes them.
  const auto result = [&](std::string_view surface, std::string_view opening) {
    return fmt::format(
        R"({{"code":"QIANNIU_DESKTOP_CLIENT_OPENED","entrySelector":"","framePath":"official-desktop-client",)"
        R"("frameUrl":"","message":"{}；{}","opened":true,"surface":"{}",)"
        R"("targetClassName":"AliWorkbench.exe","targetSelector":"","targetTag":"desktop-client"}})",
        opening, tail, surface);
  };
  // The opening sentence follows the outcome: started gives 已启动, a running client that was shown
  // gives 已显示, and one neither started nor shown gives 已检测到. A missing surface becomes
  // CUSTOMER_TOOLS in the answer and in the audit row alike.
  const Case cases[] = {
      {{.process_id = 4321, .executable_path = "C:/Qianniu/AliWorkbench.exe", .started = true},
       std::nullopt,
       result("CUSTOMER_TOOLS", "已启动千牛桌面工作台"),
       R"({"executablePath":"C:/Qianniu/AliWorkbench.exe","messageAccess":false,"platform":"淘宝",)"
       R"("processId":4321,"sendAccess":false,"shownToOperator":false,"started":true,"surface":"CUSTOMER_TOOLS"})"},
      // A running workbench: the surface text goes through untouched and no
      // path was started.
      {{.process_id = 77, .executable_path = "C:/Qianniu/AliWorkbench.exe", .started = false, .shown = true},
       " chat_records ",
       result(" chat_records ", "已显示千牛桌面工作台"),
       R"({"executablePath":null,"messageAccess":false,"platform":"淘宝","processId":77,"sendAccess":false,)"
       R"("shownToOperator":true,"started":false,"surface":" chat_records "})"},
      {{.process_id = 77, .executable_path = std::nullopt}, "IM_SETTINGS", result("IM_SETTINGS", "已检测到千牛桌面工作台正在运行"),
       R"({"executablePath":null,"messageAccess":false,"platform":"淘宝","processId":77,"sendAccess":false,)"
       R"("shownToOperator":false,"started":false,"surface":"IM_SETTINGS"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    clients_.qianniu_open = c.outcome;
    auto opened = open("q1", c.surface, /*with_shell=*/false);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(json::to_text(*opened), c.result);
    const std::string rows = audits("q1");
    // The cases share account q1, so its rows pile up over the loop and only the end of the text
    // belongs to the current case.
    EXPECT_TRUE(rows.ends_with("platform.qianniu_customer_service_opened|" + c.audit_detail + "\n")) << rows;
  }

  // The opener's failure is the answer, and nothing is recorded.
  clients_.qianniu_open = fail(std::string("未找到千牛桌面工作台"));
  const std::string before = audits("q1");
  // This call does hand over the shell, so the empty journal checked below means the shell was
  // left alone although it was available.
  auto failed = open("q1", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "未找到千牛桌面工作台");
  EXPECT_EQ(audits("q1"), before);
  EXPECT_TRUE(shell_.journal().empty());
}

// The calls build on each other: without a window the opening is refused, with one it navigates
// twice, and then a failing navigation must leave the two recorded rows as they are.
TEST_F(CustomerServiceSurfaceTest, JdLoadsTheDongdongWebWorkbenchIntoItsSessionWindow) {
  auto missing = open("j1", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "京东官方咚咚 Web 会话尚未建立，请先在软件内登录京东账号");

  ASSERT_NO_FATAL_FAILURE(open_window("platform-login-j1"));
  auto opened = open("j1", std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(json::to_text(*opened),
            R"({"code":"JD_WEB_WORKBENCH_OPENED","message":"已在软件内后台会话中打开京东官方咚咚 Web 工作台，)"
            R"(正在等待页面探针校准","opened":true,"surface":"CUSTOMER_TOOLS"})");
  // The surface comes back with its blanks and lower case, so this way neither trims nor checks
  // it, unlike the page entries of the other platforms.
  auto lower = open("j1", " chat_records ");
  ASSERT_TRUE(lower) << lower.error();
  EXPECT_EQ(lower->find("surface")->as_string(), " chat_records ");
  // Both calls lead to the same address, so the surface has no part in where the window goes.
  EXPECT_EQ(journal_of("navigate"), (std::vector<std::string>{"navigate platform-login-j1 https://dongdong.jd.com/",
                                                              "navigate platform-login-j1 https://dongdong.jd.com/"}));
  // A missing surface is recorded as null here, although the answer above names CUSTOMER_TOOLS for
  // it. The two must not be taken from the same value.
  EXPECT_EQ(audits("j1"),
            "platform.jd_web_customer_service_opened|"
            R"({"messageAccess":false,"platform":"京东","sendAccess":false,"surface":null})"
            "\nplatform.jd_web_customer_service_opened|"
            R"({"messageAccess":false,"platform":"京东","sendAccess":false,"surface":" chat_records "})"
            "\n");

  shell_.fail_operation("navigate", "window gone");
  auto refused = open("j1", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "无法打开京东咚咚 Web 工作台: window gone");
  // The count is still that of the two successful openings, so the refused one added no row.
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT COUNT(*) FROM audit_events WHERE entity_id = 'j1'"),
            "2\n");
}

// Every refusal comes before any page work, in the command's order: the
// account, then the surface, then whether the platform may show it, then
// the window.
TEST_F(CustomerServiceSurfaceTest, RefusalsComeInOrderAndTouchNoPage) {
  // The window flag is the state the account's window must be in before the call, not something
  // the call is expected to bring about.
  struct Case {
    std::string account;
    std::optional<std::string> surface;
    bool window;
    std::string error;
  };
  const Case cases[] = {
      {"nobody", std::nullopt, false, "账号 nobody 不存在或已停用"},
      {"off", std::nullopt, true, "账号 off 不存在或已停用"},
      {"p1", "im-settings", false, "不支持的客服诊断入口: IM-SETTINGS"},
      {"p1", "im-settings", true, "不支持的客服诊断入口: IM-SETTINGS"},
      {"m1", "\u3000Customer Tools ", true, "不支持的客服诊断入口: CUSTOMER TOOLS"},
      {"p1", "IM_SETTINGS", true, "平台 拼多多 的账号不能打开美团新客服设置；该设置只属于美团账号"},
      {"m1", std::nullopt, false, "软件内登录会话尚未建立，请先打开该账号"},
      {"p1", " chat_records", false, "软件内登录会话尚未建立，请先打开该账号"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account + " " + c.surface.value_or("<none>"));
    const std::string label = "platform-login-" + c.account;
    // Windows outlive a case, so the loop only changes what differs from the state wanted. For p1
    // the window is absent, then opened, then found still open, and closed again for the last
    // case.
    if (c.window && !shell_.contains(label)) {
      ASSERT_NO_FATAL_FAILURE(open_window(label));
    }
    if (!c.window && shell_.contains(label)) {
      ASSERT_TRUE(shell_.close(label));
    }
    auto refused = open(c.account, c.surface);
    // The streamed text is evaluated only when the assertion fails, which is the one situation in
    // which refused holds a value to print.
    ASSERT_FALSE(refused) << json::to_text(*refused);
    EXPECT_EQ(refused.error(), c.error);
  }
  // The loop itself opens and closes windows through this shell, so the page operations are asked
  // for by name instead of expecting an empty journal.
  EXPECT_TRUE(journal_of("navigate").empty());
  EXPECT_TRUE(journal_of("evaluate").empty());
  EXPECT_EQ(testing::dump_joined_rows(connection_,
                                      "SELECT COUNT(*) FROM audit_events WHERE entity_type = 'platform_account'"),
            "0\n");
}

TEST_F(CustomerServiceSurfaceTest, ImSettingsNavigatesAMeituanWindowToTheSettingsPage) {
  ASSERT_NO_FATAL_FAILURE(open_window(kMeituanWindow));
  const std::string settings =
      "https://yiyao.meituan.com/imworkbench/home?appId=4&clientType=130001#/im/page/service/switches";
  // The same text serves twice, as the expected answer and nested as an object under "result" in
  // the audit detail. The settings address is likewise shared with the navigation check.
  const std::string result =
      R"({"code":"IM_SETTINGS_NAVIGATED","entrySelector":"OFFICIAL_IM_WORKBENCH_ROUTE","framePath":"top",)"
      R"("frameUrl":")" +
      settings +
      R"(","message":"已在隔离后台会话中打开美团新 IM 客服管理；尚未修改任何平台设置","opened":true,)"
      R"("surface":"IM_SETTINGS","targetClassName":"","targetSelector":"OFFICIAL_IM_WORKBENCH_ROUTE",)"
      R"("targetTag":"route"})";

  // The blank, the lower case and the line break are removed before the surface is looked up, and
  // the answer and the audit row both carry the clean IM_SETTINGS.
  auto opened = open("m1", " im_settings\n");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(json::to_text(*opened), result);
  EXPECT_EQ(journal_of("navigate"), std::vector<std::string>{"navigate platform-login-m1 " + settings});
  EXPECT_EQ(audits("m1"), "platform.im_settings_entry_clicked|"
                          R"({"messageAccess":false,"platform":"美团","result":)" +
                              result + R"(,"sendAccess":false,"surface":"IM_SETTINGS"})" + "\n");

  shell_.fail_operation("navigate", "refused");
  auto refused = open("m1", "IM_SETTINGS");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "无法打开美团新客服设置: refused");
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT COUNT(*) FROM audit_events WHERE entity_id = 'm1'"),
            "1\n");
}

// Each case scripts one answer of the page and then checks the lock, the script sent, the outcome
// and the audit text. An answer counts as a click only when its "opened" is the boolean true.
TEST_F(CustomerServiceSurfaceTest, EntryClickAnswersWhatThePageFoundAndRecordsOnlyAClick) {
  ASSERT_NO_FATAL_FAILURE(open_window(kMeituanWindow));
  const std::string clicked =
      R"({"attemptedWindows":[{"features":"","target":"_blank","url":"https://im.example/tools"}],)"
      R"("code":"CHAT_RECORDS_CLICK_DISPATCHED","opened":true,"surface":"CHAT_RECORDS"})";
  struct Case {
    std::string name;
    EvaluateResult answer;
    std::optional<std::string> error;  // none: the answer is the result
  };
  const auto page = [](std::string_view text) -> EvaluateResult { return *json::from_text<json::Value>(text); };
  // Failures fall into three groups. An unusable answer or a script that threw gives the page's
  // own text message, or else the route's missing message. A timeout and a vanished page share one
  // timeout text. A script that never started passes the shell's words on behind a prefix.
  const Case cases[] = {
      {"object", page(clicked), std::nullopt},
      {"JSON text of the object", json::Value(clicked), std::nullopt},
      {"the page's own message", page(R"({"opened":false,"message":"页面没有菜单"})"), "页面没有菜单"},
      {"no message", page(R"({"opened":false,"message":7})"), "未找到平台聊天记录入口"},
      {"opened only as text", page(R"({"opened":"true"})"), "未找到平台聊天记录入口"},
      {"no object", page("[1]"), "未找到平台聊天记录入口"},
      {"script threw", std::unexpected(EvaluateError{EvaluateErrorKind::kThrew, "boom"}), "未找到平台聊天记录入口"},
      {"no answer in time", std::unexpected(EvaluateError{EvaluateErrorKind::kTimedOut, "late"}), "打开客服会话入口超时"},
      {"page went away", std::unexpected(EvaluateError{EvaluateErrorKind::kPageGone, "gone"}), "打开客服会话入口超时"},
      {"never started", std::unexpected(EvaluateError{EvaluateErrorKind::kNotStarted, "no target"}),
       "无法打开客服会话入口: no target"},
  };
  // The first two cases click alike, and each looks for its own row: no
  // repeat is counted in place of one.
  exec("UPDATE settings SET audit_repeat_window_minutes = 0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script;
    bool locked_out = false;
    shell_.set_evaluator([&](std::string_view, std::string_view text) {
      script = std::string(text);
      // Another thread cannot take the window while the script runs.
      locked_out = !std::async(std::launch::async, [&] {
                      // Waiting 0ms makes the probe answer at once. The evaluator blocks on its
                      // result, so a longer wait would hold up the script for as long.
                      return locks_.try_lock_for(kMeituanWindow, 0ms).has_value();
                    }).get();
      return c.answer;
    });
    const std::string before = audits("m1");
    auto opened = open("m1", " chat_records ");
    // The flag starts out false and is set inside the evaluator, so this also proves that the
    // script was run at all.
    EXPECT_TRUE(locked_out);
    // The route object at the head of the script carries the same missing message that the cases
    // above expect as the fallback error, so changing that text means changing both.
    EXPECT_TRUE(script.starts_with(
        R"json((() => { const route = {"dispatchedCode":"CHAT_RECORDS_CLICK_DISPATCHED",)json"
        R"json("dispatchedMessage":"已点击平台聊天记录入口；正在核对历史记录页面结构，尚未读取或发送消息",)json"
        R"json("missingCode":"CHAT_RECORDS_NOT_FOUND","missingMessage":"未找到平台聊天记录入口",)json"
        R"json("selector":"[labelpaths=\"客服管理,聊天记录\"]","surface":"CHAT_RECORDS"}; return ()json"))
        << script.substr(0, 400);
    if (c.error) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), *c.error);
      EXPECT_EQ(audits("m1"), before);
    } else {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(json::to_text(*opened), clicked);
      EXPECT_EQ(audits("m1"), before + "platform.chat_records_entry_clicked|" +
                                  R"({"messageAccess":false,"platform":"美团","result":)" + clicked +
                                  R"(,"sendAccess":false,"surface":"CHAT_RECORDS"})" + "\n");
    }
  }

  // A text answer is parsed as JSON, so one that does not parse is an error of its own and not a
  // missing entry. Only the prefix is compared, because the rest describes the parse failure.
  shell_.set_evaluator([&](std::string_view, std::string_view) -> EvaluateResult { return json::Value("{oops"); });
  auto garbled = open("m1", std::nullopt);
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().starts_with("页面探针内容无效: ")) << garbled.error();
}

}  // namespace
}  // namespace lumora::sessions
