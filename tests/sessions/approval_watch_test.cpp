// The approval watch on a real database and the fake window shell, whose
// evaluator plays each channel's approval page through the list reader's
// answer. The monitor's page work is scripted: it counts the approvals it
// is asked to make.
#include "sessions/approval_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "approvals/approval_attempt.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "fakes/fake_window_shell.h"
#include "sessions/approval_list_reader.h"
#include "platform/detached_work.h"
#include "stores/account_removal.h"
#include "stores/account_windows.h"
#include "stores/page_load_check.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kJdList = "https://rx.jd.com/rx/rxInfo_list.action";
constexpr std::string_view kPddConsole = "https://mms.pinduoduo.com/";

// A JD and a Pinduoduo pharmacy, each with its approval channel.
constexpr std::string_view kScene = R"sql(
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                      runtime_state, created_at, updated_at) VALUES
    ('s1', '京东', '京东大药房', 'REAL', NULL, 1, 'auto', 'STOPPED', 't0', 't0'),
    ('s2', '拼多多', '拼多多药房', 'REAL', NULL, 1, 'auto', 'STOPPED', 't0', 't0');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, enabled,
                                 auto_reconnect, login_status, verification_state, adapter_state,
                                 created_at, updated_at) VALUES
    ('a1', 's1', '京东', '京东主号', 'p-1', '', 1, 1, 'LOGGED_IN', 'VERIFIED', '', 't0', 't0'),
    ('a2', 's2', '拼多多', '拼多多主号', 'p-2', '', 1, 1, 'LOGGED_IN', 'VERIFIED', '', 't0', 't0');
  INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, target_url,
                                          monitor_enabled, auto_approve_enabled, created_at, updated_at) VALUES
    ('approval-channel-a1-prescription', 'a1', 's1', '京东', '京麦处方管理',
     'https://rx.jd.com/rx/rxInfo_list.action', 1, 0, 't0', 't1'),
    ('approval-channel-a2-prescription', 'a2', 's2', '拼多多', '拼多多处方单管理',
     'https://mms.pinduoduo.com/', 1, 0, 't0', 't2');
)sql";

json::Value jd_row(std::string_view order) {
  return json::Value::object({
      {"externalId", json::Value(order)},
      {"kind", json::Value("jd_prescription_order")},
      {"riskLevel", json::Value("LOW")},
      {"requestedBy", json::Value("京麦独立处方审批页")},
      {"payload", json::Value::object({{"order_id", json::Value(order)},
                                       {"platform_action", json::Value::object({
                                                               {"adapter", json::Value("jd_prescription")},
                                                               {"orderId", json::Value(order)},
                                                           })}})},
  });
}

// The list reader's answer: the list route with its marker and `rows`,
// changed by `members`.
json::Value list_page(std::string_view href, json::Value rows = json::Value::array(),
                      std::initializer_list<std::pair<std::string_view, json::Value>> members = {}) {
  json::Value page = json::Value::object({
      {"href", json::Value(href)},
      {"documentReadyState", json::Value("complete")},
      {"bodyTextLength", json::Value(800)},
      {"routeMatches", json::Value(true)},
      {"loginRequired", json::Value(false)},
      {"authenticatedShellPresent", json::Value(false)},
      {"pageMarkerPresent", json::Value(true)},
      {"pddListEvidence", json::Value(true)},
      {"detected", json::Value(true)},
      {"approvals", std::move(rows)},
  });
  for (const auto& [key, value] : members) page[key] = value;
  return page;
}

class ApprovalWatchTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kScene);
    clock_.set(*parse_rfc3339("2026-03-01T08:00:00.000Z"));
    pages_[jd_] = list_page(kJdList);
    pages_[pdd_] = list_page(kPddConsole);
    shell_.set_evaluator([this](std::string_view label, std::string_view script) -> shell::EvaluateResult {
      if (on_script_) on_script_(label);
      // A crashed page answers no script until its window is built again.
      if (crashed_.contains(std::string(label)) && journal_count("close " + std::string(label)) == 0) {
        return std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "crashed"});
      }
      if (script == stores::page_load_check()) {
        // The browser's offline page, where the test puts one.
        const bool offline = offline_.contains(std::string(label));
        return json::Value::object({{"errorPage", json::Value(offline)},
                                    {"errorCode", json::Value(offline ? "ERR_INTERNET_DISCONNECTED" : "")},
                                    {"httpStatus", json::Value(offline ? 0 : 200)}});
      }
      if (script == approval_list_reader_script()) {
        const json::Value& page = pages_[std::string(label)];
        if (page.is_null()) return std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "late"});
        return page;
      }
      // The window's route scripts: the list is ready; the menu step
      // answers as the test says.
      return json::Value::object({{"ready", json::Value(true)},
                                  {"routeMatches", json::Value(true)},
                                  {"progressed", json::Value(menu_progressed_)},
                                  {"reason", json::Value("PINDUODUO_PRESCRIPTION_MENU_NOT_FOUND")}});
    });
  }

  void watch() { watch(connection_); }

  void watch(db::DbConnection& connection) {
    watch_approval_channels(
        ApprovalWatchSurfaces{
            .shell = shell_,
            .locks = locks_,
            .stamps = stamps_,
            .local_data_dir = home_.path(),
            .route_pause = [](std::chrono::milliseconds) {},
            .page_work =
                approvals::ApprovalPageWork{
                    .run_action = [this](shell::WindowShell&, std::string_view,
                                         const json::Value& action) -> Result<approvals::PlatformApprovalOutcome> {
                      actions_.push_back(json::to_text(action));
                      return approvals::PlatformApprovalOutcome{
                          .receipt = json::Value::object(), .clicked = true, .verified = true};
                    },
                    .restore_list = [](shell::WindowShell&, std::string_view, std::string_view) -> Status {
                      return {};
                    },
                    .read_receipt = [](shell::WindowShell&, std::string_view,
                                       const json::Value&) -> Result<json::Value> { return json::Value::object(); },
                    .after_click = [this] {
                      if (after_click_) after_click_();
                    },
                },
        },
        connection);
  }

  // connection_state|status_message|pending_count|last_error of a channel.
  std::string channel(std::string_view account) {
    return testing::dump_joined_rows(connection_,
                                     "SELECT connection_state, status_message, pending_count, "
                                     "COALESCE(last_error, '-') FROM platform_approval_channels WHERE account_id = ?1",
                                     {account});
  }

  std::string rows(std::string_view sql) { return testing::dump_joined_rows(connection_, sql, {}); }

  std::size_t journal_count(std::string_view prefix) const {
    std::size_t count = 0;
    for (const std::string& line : shell_.journal()) count += line.starts_with(prefix) ? 1 : 0;
    return count;
  }

  const std::string jd_ = stores::approval_window_label("a1");
  const std::string pdd_ = stores::approval_window_label("a2");
  FixedClock clock_;
  ScopedClockOverride clock_override_{clock_};
  shell::FakeWindowShell shell_;
  desktop::WindowLocks locks_;
  ApprovalRefreshStamps stamps_;
  std::map<std::string, json::Value> pages_;
  bool menu_progressed_ = false;
  std::set<std::string> offline_;
  std::set<std::string> crashed_;
  std::vector<std::string> actions_;
  std::function<void()> after_click_;
  // Runs at each script a window is asked, before its answer.
  std::function<void(std::string_view label)> on_script_;
};

TEST_F(ApprovalWatchTest, EachPageStateIsWrittenOnTheChannel) {
  struct Case {
    std::string_view name;
    std::string_view account;  // a1: JD, a2: Pinduoduo
    json::Value page;          // null: the reader timed out
    bool menu_progressed;
    std::string_view expected;  // state|message|pending|last_error
    bool offline = false;       // the window shows the browser's offline page
  };
  const Case cases[] = {
      {"reader timed out", "a1", json::Value(), false, "CHECKING|审批页面正在加载，等待下一轮核对|0|平台页面适配器等待结果超时"},
      {"login form", "a1", list_page(kJdList, json::Value::array(), {{"loginRequired", json::Value(true)}}), false,
       "NEEDS_LOGIN|独立审批窗口需要完成官方登录|0|-"},
      {"JD passport page", "a1", list_page("https://passport.jd.com/new/login.aspx?ReturnUrl=x"), false,
       "NEEDS_LOGIN|独立审批窗口需要完成官方登录|0|-"},
      {"JD QR path", "a1", list_page("https://rx.jd.com/qr/show"), false,
       "NEEDS_LOGIN|独立审批窗口需要完成官方登录|0|-"},
      {"off the route", "a1", list_page("https://shop.jd.com/", json::Value::array(), {{"routeMatches", json::Value(false)}}),
       false, "CHECKING|已检测登录，正在进入独立处方审批页面|0|-"},
      {"menu stepped", "a1", list_page(kJdList, json::Value::array(), {{"detected", json::Value(false)}}), true,
       "CHECKING|正在按官方菜单进入处方/订单待审核列表|0|-"},
      {"JD list not found", "a1", list_page(kJdList, json::Value::array(), {{"detected", json::Value(false)}}), false,
       "BLOCKED|已进入目标页，但尚未识别到待审核列表结构|0|PINDUODUO_PRESCRIPTION_MENU_NOT_FOUND"},
      {"Pinduoduo menu only", "a2", list_page(kPddConsole, json::Value::array(), {{"pddListEvidence", json::Value(false)}}),
       false, "BLOCKED|尚未进入拼多多处方单列表；仅检测到菜单不会启动审批监控|0|PINDUODUO_PRESCRIPTION_MENU_NOT_FOUND"},
      {"Pinduoduo console counts as logged in", "a2",
       list_page(kPddConsole, json::Value::array({jd_row("P1")}),
                 {{"loginRequired", json::Value(true)}, {"authenticatedShellPresent", json::Value(true)}}),
       false, "MONITORING|已发现待审核项目，自动审核当前关闭|1|-"},
      {"Pinduoduo login without the console", "a2",
       list_page(kPddConsole, json::Value::array(), {{"loginRequired", json::Value(true)}}), false,
       "NEEDS_LOGIN|独立审批窗口需要完成官方登录|0|-"},
      {"pending rows", "a1", list_page(kJdList, json::Value::array({jd_row("J1"), jd_row("J2")})), false,
       "MONITORING|已发现待审核项目，自动审核当前关闭|2|-"},
      {"offline page", "a1", list_page(kJdList, json::Value::array({jd_row("J3")})), false,
       "ERROR|审批页面无法打开：本机网络未连接；网络恢复后软件会自动重新打开|0|-", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string label = c.account == "a1" ? jd_ : pdd_;
    pages_[label] = c.page;
    menu_progressed_ = c.menu_progressed;
    if (c.offline) offline_.insert(label);
    watch();
    EXPECT_EQ(channel(c.account), std::string(c.expected) + "\n");
  }
  // The windows were made once each, hidden, and the page off the route was
  // sent back to the list.
  EXPECT_EQ(journal_count("create " + jd_), 1u);
  EXPECT_EQ(journal_count("create " + pdd_), 1u);
  EXPECT_FALSE(shell_.is_visible(jd_));
  // The offline page was opened again once (the refresh slot).
  EXPECT_EQ(journal_count("navigate " + jd_ + " " + std::string(kJdList)), 2u);
  // Rows were handed to the monitor: one task per order, none approved.
  EXPECT_EQ(rows("SELECT status, COUNT(*) FROM workflow_tasks GROUP BY status"), "PENDING_APPROVAL|3\n");
  EXPECT_TRUE(actions_.empty());
}

// A window whose page answers no script at all (its renderer crashed) is
// no page still loading: the channel says so and the window goes; the next
// turn builds it again, hidden, and reads the list.
TEST_F(ApprovalWatchTest, AWindowWhosePageAnswersNoScriptIsBuiltAgain) {
  watch();
  ASSERT_EQ(channel("a1"), "CHECKING|当前无待审核项目，已主动刷新列表等待新单|0|-\n");
  crashed_.insert(jd_);
  watch();
  EXPECT_EQ(channel("a1"),
            "ERROR|独立审批窗口的页面没有响应（可能已崩溃），已关闭该窗口，下一轮核对时会自动重新打开|0|"
            "平台页面适配器等待结果超时\n");
  EXPECT_FALSE(shell_.contains(jd_));
  EXPECT_TRUE(shell_.contains(pdd_)) << "the other channel's window stays";

  watch();
  EXPECT_EQ(channel("a1"), "MONITORING|待审核列表已接通，自动审核当前关闭|0|-\n");
  EXPECT_EQ(journal_count("create " + jd_), 2u);
  EXPECT_FALSE(shell_.is_visible(jd_));
}

TEST_F(ApprovalWatchTest, ChannelsThatCannotBeWorkedSaySoWithoutAWindow) {
  testing::exec_statement(connection_, "UPDATE platform_accounts SET verification_state = 'UNVERIFIED' WHERE id = 'a1'");
  shell_.fail_operation("create", "no browser");
  watch();
  EXPECT_EQ(channel("a1"), "NEEDS_LOGIN|该店铺尚未完成本机登录核对，审批监控不会打开或复用其他账号窗口|0|-\n");
  EXPECT_EQ(journal_count("create " + jd_), 0u);
  EXPECT_EQ(rows("SELECT connection_state, status_message, last_error LIKE '%no browser%' "
                 "FROM platform_approval_channels WHERE account_id = 'a2'"),
            "ERROR|独立审批窗口建立失败|1\n");
}

TEST_F(ApprovalWatchTest, AnEmptyListIsRefreshedAtMostOnceIn25Seconds) {
  watch();
  EXPECT_EQ(channel("a1"), "CHECKING|当前无待审核项目，已主动刷新列表等待新单|0|-\n");
  const std::size_t refreshes = journal_count("navigate " + jd_);
  EXPECT_GE(refreshes, 1u);

  for (auto later : {4s, 24s}) {
    clock_.set(*parse_rfc3339("2026-03-01T08:00:00.000Z") + later);
    watch();
    EXPECT_EQ(channel("a1"), "MONITORING|待审核列表已接通，自动审核当前关闭|0|-\n");
    EXPECT_EQ(journal_count("navigate " + jd_), refreshes);
  }
  clock_.set(*parse_rfc3339("2026-03-01T08:00:25.000Z"));
  watch();
  EXPECT_EQ(channel("a1"), "CHECKING|当前无待审核项目，已主动刷新列表等待新单|0|-\n");

  // Pending rows clear the stamp: the next empty list refreshes at once.
  pages_[jd_] = list_page(kJdList, json::Value::array({jd_row("J1")}));
  clock_.advance(1s);
  watch();
  pages_[jd_] = list_page(kJdList);
  clock_.advance(1s);
  watch();
  EXPECT_EQ(channel("a1"), "CHECKING|当前无待审核项目，已主动刷新列表等待新单|0|-\n");
}

TEST_F(ApprovalWatchTest, ABlankJdPageIsReloadedAtMostOnceIn25Seconds) {
  pages_[jd_] = list_page(kJdList, json::Value::array(), {{"bodyTextLength", json::Value(0)}});
  watch();
  EXPECT_EQ(channel("a1"), "CHECKING|千牛独立审批页面为空，已重新加载官方审核入口|0|-\n");
  clock_.advance(10s);
  watch();
  EXPECT_EQ(channel("a1"), "CHECKING|千牛独立审批页面仍为空，等待下一次安全重新加载|0|-\n");
  // The Pinduoduo channel's page is never taken for blank.
  pages_[pdd_] = list_page(kPddConsole, json::Value::array(), {{"bodyTextLength", json::Value(0)}});
  watch();
  EXPECT_EQ(channel("a2"), "MONITORING|待审核列表已接通，自动审核当前关闭|0|-\n");
}

TEST_F(ApprovalWatchTest, WithAutoApprovalOnOneRowPerChannelIsActedOnPerCycle) {
  testing::exec_statement(connection_, "UPDATE platform_approval_channels SET auto_approve_enabled = 1");
  pages_[jd_] = list_page(kJdList, json::Value::array({jd_row("J1"), jd_row("J2"), jd_row("J3")}));
  watch();
  EXPECT_EQ(rows("SELECT connection_state, pending_count FROM platform_approval_channels WHERE account_id = 'a1'"),
            "MONITORING|3\n");
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_EQ(actions_[0], R"({"adapter":"jd_prescription","orderId":"J1"})");
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.order_id'), status FROM workflow_tasks ORDER BY rowid"),
            "J1|SUCCEEDED\n");
  EXPECT_EQ(rows("SELECT status_message FROM platform_approval_channels WHERE account_id = 'a1'"),
            "平台审核通过回执已核验\n");

  // The platform took J1 off its list; the next cycle approves J2.
  pages_[jd_] = list_page(kJdList, json::Value::array({jd_row("J2"), jd_row("J3")}));
  watch();
  EXPECT_EQ(actions_.size(), 2u);
  // The acted row stamped the channel: the list emptied right after is not
  // reloaded at once.
  pages_[jd_] = list_page(kJdList);
  const std::size_t navigations = journal_count("navigate " + jd_);
  watch();
  EXPECT_EQ(channel("a1"), "MONITORING|待审核列表已接通，自动审核已开启|0|-\n");
  EXPECT_EQ(journal_count("navigate " + jd_), navigations);
}

TEST_F(ApprovalWatchTest, AnApprovalStoppedAfterItsClickGoesToAPersonAtTheNextPass) {
  testing::exec_statement(connection_, "UPDATE platform_approval_channels SET auto_approve_enabled = 1");
  pages_[jd_] = list_page(kJdList, json::Value::array({jd_row("J1"), jd_row("J2")}));
  struct Stopped {};
  after_click_ = [] { throw Stopped{}; };
  EXPECT_THROW(watch(), Stopped);
  after_click_ = nullptr;
  ASSERT_EQ(actions_.size(), 1u);

  // The restarted program's first pass, on a connection of its own: J1 has
  // left the list, yet its attempt goes to a person before the list is
  // read; J2 is approved as usual.
  auto restarted = db::open_database(state().db_path());
  ASSERT_TRUE(restarted) << restarted.error();
  pages_[jd_] = list_page(kJdList, json::Value::array({jd_row("J2")}));
  clock_.advance(4s);
  watch(*restarted);
  ASSERT_EQ(actions_.size(), 2u);
  EXPECT_EQ(actions_[1], R"({"adapter":"jd_prescription","orderId":"J2"})");
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.order_id'), status, COALESCE(error_message, '-') "
                 "FROM workflow_tasks ORDER BY rowid"),
            "J1|FAILED|" + std::string(approvals::kInterruptedApprovalError) + "\nJ2|SUCCEEDED|-\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.approval_action_interrupted'"), "1\n");
}

// The channels are listed before the turns, which may take many seconds:
// the Pinduoduo store removed (through the removal the command runs, with
// the program's window locks) while the JD channel's page is read gets no
// approval window, nor the browser and profile folder that come with one.
TEST_F(ApprovalWatchTest, AStoreRemovedDuringAnEarlierChannelsTurnGetsNoWindow) {
  platform::DetachedWork detached;
  StopSignal purge_stop;
  bool removed = false;
  on_script_ = [&](std::string_view label) {
    if (removed || label != jd_) return;
    removed = true;
    auto answer = stores::remove_platform_account({.shell = &shell_}, "a2", state().paths(), detached, purge_stop,
                                                  {}, &locks_);
    ASSERT_TRUE(answer) << answer.error();
  };
  watch();
  detached.wait_all();
  ASSERT_TRUE(removed);
  EXPECT_EQ(journal_count("create " + jd_), 1u);
  EXPECT_EQ(journal_count("create " + pdd_), 0u);
  EXPECT_FALSE(shell_.contains(pdd_));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM platform_approval_channels WHERE account_id = 'a2'"), "0\n");
}

}  // namespace
}  // namespace lumora::sessions
