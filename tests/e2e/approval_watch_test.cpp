// The approval watch in the real program on the fixture back offices: a
// Pinduoduo pharmacy's channel waits for the account's local login, then its
// hidden approval window steps through the console's own menu to the
// prescription list and reports the pending rows; a JD pharmacy's channel
// with automatic approval approves each listed order once on the page and
// proves it by the row leaving the list. A program stopped right after such
// a click never clicks that order again once restarted: it goes to a person.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop_program.h"
#include "approvals/approval_attempt.h"
#include "db/connection.h"
#include "fakes/fixture_page_server.h"
#include "support/db_probe.h"
#include "support/desktop_program.h"
#include "support/eventually.h"
#include "support/file_probe.h"
#include "support/home_database.h"
#include "support/run_process.h"
#include "support/seller_key_settings.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::eventually;
using testing::FixturePage;
using testing::FixturePageServer;
using namespace std::chrono_literals;

// Two pharmacies whose accounts are worked by no other pass of the cycle
// (no reconnection, no ready adapter): the JD one verified on this computer,
// the Pinduoduo one not yet. Their channels exist already; the JD channel
// approves automatically.
constexpr std::string_view kScene = R"sql(
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode,
                      created_at, updated_at) VALUES
    ('s1', '京东', '京东大药房', 'REAL', NULL, 0, 'draft', 't', 't'),
    ('s2', '拼多多', '拼多多药房', 'REAL', NULL, 0, 'draft', 't', 't');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, login_status,
                                 verification_state, adapter_state, auto_reconnect, created_at, updated_at) VALUES
    ('a1', 's1', '京东', '京东主号', 'p1', '', 'LOGGED_IN', 'VERIFIED', '', 0, 't', 't'),
    ('a2', 's2', '拼多多', '拼多多主号', 'p2', '', 'NOT_LOGGED_IN', 'UNVERIFIED', '', 0, 't', 't');
  INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, target_url,
                                          monitor_enabled, auto_approve_enabled, created_at, updated_at) VALUES
    ('approval-channel-a1-prescription', 'a1', 's1', '京东', '京麦处方管理',
     'https://rx.jd.com/rx/rxInfo_list.action', 1, 1, 't', 't'),
    ('approval-channel-a2-prescription', 'a2', 's2', '拼多多', '拼多多处方单管理',
     'https://mms.pinduoduo.com/', 1, 0, 't', 't');
)sql";

// The back office keeps an approved order off its list when the list is
// loaded again, as the platform does (the page remembers the approvals of
// its browser profile).
constexpr std::string_view kApprovalsKept = R"html(<script>
  (() => {
    const key = 'fixture-approved-orders';
    const approved = () => JSON.parse(localStorage.getItem(key) || '[]');
    for (const order of approved()) document.querySelector('tr[data-order="' + order + '"]')?.remove();
    document.addEventListener('click', (event) => {
      const button = event.target.closest('button.approve');
      const row = button && button.closest('tr');
      if (row) localStorage.setItem(key, JSON.stringify(approved().concat([row.dataset.order])));
    }, true);
  })();
</script>
)html";

// The back office reports every click on a "通过" button to the page server
// before the click's answer returns, so the count survives the program and
// its browsers being killed right after it.
constexpr std::string_view kClickReportPath = "/fixture-approval-click";
constexpr std::string_view kClicksReported = R"html(<script>
  document.addEventListener('click', (event) => {
    const button = event.target.closest('button.approve');
    const row = button && button.closest('tr');
    if (!row) return;
    const report = new XMLHttpRequest();
    report.open('GET', '/fixture-approval-click?order=' + row.dataset.order, false);
    try { report.send(); } catch (error) { /* the count is read on the server */ }
  }, true);
</script>
)html";

class ApprovalWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    serve("approval_jd_list.html", "/rx/rxInfo_list.action", kApprovalsKept);
    serve("approval_pinduoduo.html", "/");

    auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    // The seller's own model key, so that the program runs the background
    // cycle; no model is ever called.
    auto keyed = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings",
         testing::seller_key_settings("sk-test-approval-watch")});
    ASSERT_EQ(keyed.exit_code, 0) << keyed.err;
    {
      db::DbConnection connection = testing::open_file(testing::home_database_path(home_.path()));
      ASSERT_NO_FATAL_FAILURE(testing::exec(connection, kScene));
    }
  }

  // Starts the program on the home (a stopped one may be started again),
  // with `environment` added to its own.
  void start_program(std::vector<std::string> environment = {}) {
    environment.push_back("LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES=" + pages_.switches_environment_value());
    program_.reset();
    program_ = std::make_unique<DesktopProgram>(home_.path(), std::vector<std::string>{}, std::string{},
                                                std::move(environment));
  }

  // How often the page reported a click on the order's "通过" button.
  int clicks(std::string_view order) const {
    const std::string target = std::string(kClickReportPath) + "?order=" + std::string(order);
    int count = 0;
    for (const testing::FixtureRequest& request : pages_.requests()) count += request.target == target ? 1 : 0;
    return count;
  }

  // Serves the fixture page `file` at `path`, with `script` added at the
  // end of its body.
  void serve(std::string_view file, std::string path, std::string_view script = "") {
    const auto source = std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" / "pages" / std::string(file);
    std::string body = testing::read_bytes(source);
    ASSERT_FALSE(body.empty()) << source;
    const auto end = body.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    body.insert(end, script);
    pages_.set_page(std::move(path), FixturePage{.body = std::move(body)});
  }

  std::string rows(const std::string& sql) { return testing::home_rows(home_.path(), sql); }

  // connection_state|pending_count|status_message of the account's channel.
  std::string channel(std::string_view account) {
    return rows("SELECT connection_state, pending_count, status_message FROM platform_approval_channels "
                "WHERE account_id = '" + std::string(account) + "'");
  }

  // Waits for the channel to show `expected`; the rows seen meanwhile on failure.
  void expect_channel(std::string_view account, const std::string& expected) {
    std::string seen;
    const bool shown = eventually(
        [&] {
          const std::string now = channel(account);
          if (seen.empty() || !seen.ends_with(now)) seen += now;
          return now == expected + "\n";
        },
        90s);
    EXPECT_TRUE(shown) << "expected " << expected << "\nseen:\n" << seen;
  }

  FixturePageServer pages_;
  testing::TempDir home_;
  std::unique_ptr<DesktopProgram> program_;
};

TEST_F(ApprovalWatch, ChannelsWalkToTheirListsAndTheJdOrdersAreApprovedOnce) {
  start_program();
  // Pinduoduo: no window until the account is verified on this computer.
  ASSERT_NO_FATAL_FAILURE(
      expect_channel("a2", "NEEDS_LOGIN|0|该店铺尚未完成本机登录核对，审批监控不会打开或复用其他账号窗口"));

  // JD, automatic approval on: each listed order is approved on the page,
  // one per cycle, and confirmed by its row leaving the list.
  ASSERT_NO_FATAL_FAILURE(expect_channel("a1", "MONITORING|0|待审核列表已接通，自动审核已开启"));
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.order_id'), status, approved_by, "
                 "json_extract(result_json, '$.verified') FROM workflow_tasks ORDER BY created_at"),
            "123456789012|SUCCEEDED|channel:approval-channel-a1-prescription|1\n"
            "123456789013|SUCCEEDED|channel:approval-channel-a1-prescription|1\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.approval_verified'"), "2\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM workflow_tasks WHERE status <> 'SUCCEEDED'"), "0\n");

  // The seller verifies the Pinduoduo account: its window opens hidden on
  // the console's home page, steps through 发货管理 and 处方单管理, and
  // the list's two rows wait for the seller.
  {
    db::DbConnection connection = testing::open_file(testing::home_database_path(home_.path()));
    ASSERT_NO_FATAL_FAILURE(testing::exec(
        connection, "UPDATE platform_accounts SET login_status = 'LOGGED_IN', verification_state = 'VERIFIED' "
                    "WHERE id = 'a2'"));
  }
  ASSERT_NO_FATAL_FAILURE(expect_channel("a2", "CHECKING|0|正在按官方菜单进入处方/订单待审核列表"));
  ASSERT_NO_FATAL_FAILURE(expect_channel("a2", "MONITORING|2|已发现待审核项目，自动审核当前关闭"));
  // The state is written before the rows are handed over.
  const std::string pending = "240101-558800001|PENDING_APPROVAL\n240101-558800002|PENDING_APPROVAL\n";
  const auto pinduoduo_tasks = [&] {
    return rows("SELECT json_extract(payload_json, '$.order_id'), status FROM workflow_tasks "
                "WHERE account_id = 'a2' ORDER BY json_extract(payload_json, '$.order_id')");
  };
  EXPECT_TRUE(eventually([&] { return pinduoduo_tasks() == pending; }, 30s)) << pinduoduo_tasks();
}

TEST_F(ApprovalWatch, AnApprovalStoppedRightAfterItsClickIsNeverClickedAgainAfterARestart) {
  // The back office forgets nothing and approves nothing by itself: after a
  // restart the list shows both orders again, as a platform that has not
  // yet taken the first approval would.
  serve("approval_jd_list.html", "/rx/rxInfo_list.action", kClicksReported);

  // The program stops the moment the first order's "通过" was clicked,
  // before anything of the click's outcome is written.
  start_program({"LUMORA_TEST_EXIT_AFTER_APPROVAL_CLICK=1"});
  ASSERT_EQ(program_->wait_exit(180s), app::kApprovalClickExitCode);
  EXPECT_EQ(clicks("123456789012"), 1);
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.order_id'), status FROM workflow_tasks "
                 "WHERE account_id = 'a1'"),
            "123456789012|EXECUTING\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.approval_action_started'"), "1\n");

  // Restarted without the stop: the first order goes to a person and is
  // not clicked again; the second is approved as usual in the same pass,
  // which shows the pass went past the first.
  start_program();
  const auto second_approved = [&] {
    return rows("SELECT status FROM workflow_tasks WHERE json_extract(payload_json, '$.order_id') = '123456789013'");
  };
  ASSERT_TRUE(eventually([&] { return second_approved() == "SUCCEEDED\n"; }, 120s)) << second_approved();
  EXPECT_EQ(clicks("123456789012"), 1);
  EXPECT_EQ(clicks("123456789013"), 1);
  EXPECT_EQ(rows("SELECT json_extract(payload_json, '$.order_id'), status, COALESCE(error_message, '-') "
                 "FROM workflow_tasks WHERE account_id = 'a1' ORDER BY created_at, rowid"),
            "123456789012|FAILED|自动审核过程中断，无法确认平台是否已通过，禁止自动重试，请人工核对该处方单\n"
            "123456789013|SUCCEEDED|-\n");
  EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.orderId'), json_extract(detail_json, '$.automaticRetry') "
                 "FROM audit_events WHERE action = 'platform.approval_action_interrupted'"),
            "123456789012|0\n");
}

// The same stop, and the seller clears the model key before the restart:
// the next run approves nothing (no cycle serves the stores), yet the order
// clicked without an outcome still goes to a person at its start instead of
// reading "平台提交中" for as long as the program runs without a key.
TEST_F(ApprovalWatch, AnApprovalStoppedAfterItsClickGoesToAPersonAlsoWhenTheNextRunServesNoStore) {
  serve("approval_jd_list.html", "/rx/rxInfo_list.action", kClicksReported);
  start_program({"LUMORA_TEST_EXIT_AFTER_APPROVAL_CLICK=1"});
  ASSERT_EQ(program_->wait_exit(180s), app::kApprovalClickExitCode);
  ASSERT_EQ(rows("SELECT status FROM workflow_tasks WHERE account_id = 'a1'"), "EXECUTING\n");

  std::string cleared = testing::seller_key_settings("");
  cleared.insert(cleared.rfind("}}"), R"(,"clear_api_key":true)");
  const auto saved =
      testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings", cleared});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  start_program();

  const auto first = [&] {
    return rows("SELECT status, COALESCE(error_message, '-') FROM workflow_tasks "
                "WHERE json_extract(payload_json, '$.order_id') = '123456789012'");
  };
  const std::string handed_over = "FAILED|" + std::string(approvals::kInterruptedApprovalError) + "\n";
  ASSERT_TRUE(eventually([&] { return first() == handed_over; }, 120s)) << first();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.approval_action_interrupted'"), "1\n");
  EXPECT_EQ(clicks("123456789012"), 1);
  EXPECT_EQ(clicks("123456789013"), 0);
}

// The renderer of the JD channel's hidden approval window is killed (as a
// crash would end it): the page then answers no script, and the channel
// says so instead of "loading" for ever; its next turn builds the window
// again on the account's profile, and the list is watched once more.
TEST_F(ApprovalWatch, AChannelWhoseWindowsPageCrashedBuildsItAgain) {
  start_program();
  ASSERT_NO_FATAL_FAILURE(expect_channel("a1", "MONITORING|0|待审核列表已接通，自动审核已开启"));
  // The renderers of the browser on this home's profile of the account:
  // each renderer's ancestors are walked up to that browser.
  constexpr std::string_view kKillRenderers = R"sh(
profile=$1
for renderer in $(pgrep -f -- '--type=renderer'); do
  up=$renderer
  while [ "$up" -gt 1 ]; do
    case "$(tr '\0' ' ' < /proc/$up/cmdline 2>/dev/null)" in
      *--user-data-dir=$profile*) kill -9 "$renderer" && echo "$renderer"; break;;
    esac
    up=$(awk '{print $4}' /proc/$up/stat 2>/dev/null || echo 1)
  done
done
)sh";
  const std::string profile =
      (home_.path() / "data" / "app.lumora.workstation" / "webview2" / "accounts" / "p1").string();
  const auto killed = testing::run_process({"/bin/sh", "-c", std::string(kKillRenderers), "sh", profile});
  ASSERT_FALSE(killed.out.empty()) << "no renderer of the approval window was found " << killed.err;

  const std::string crashed =
      "ERROR|0|独立审批窗口的页面没有响应（可能已崩溃），已关闭该窗口，下一轮核对时会自动重新打开\n";
  std::string seen;
  const bool back = eventually(
      [&] {
        const std::string now = channel("a1");
        if (!seen.ends_with(now)) seen += now;
        return seen.find(crashed) != std::string::npos && now == "MONITORING|0|待审核列表已接通，自动审核已开启\n";
      },
      120s);
  EXPECT_TRUE(back) << seen;
  EXPECT_EQ(seen.find("审批页面正在加载"), std::string::npos) << seen;
}

}  // namespace
}  // namespace lumora
