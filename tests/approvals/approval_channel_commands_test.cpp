// The approval channel commands: through lumora-invoke (no desktop, so the
// answer where a window is first needed) and with a fake shell for the
// window steps, on a home with real and demo stores.
#include "approvals/approval_channel_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "approvals/approval_channels.h"
#include "approvals/approval_window.h"
#include "command/command_context.h"
#include "fakes/fake_window_shell.h"
#include "stores/invoked_home.h"

namespace lumora::approvals {
namespace {

// The rows differ on purpose: the platform is stored both as "jd" and as "京东", and the login and
// verification values of mt-1 are in lower case. off-1 starts enabled, because it has to receive a
// channel before SetUp disables it.
constexpr std::string_view kAccounts = R"sql(
  INSERT INTO stores (id, platform, name, integration_kind, created_at, updated_at) VALUES
    ('s-real', 'jd', '真实药房', 'REAL', 't', 't'),
    ('s-demo', 'jd', '演示店', 'DEMO', 't', 't');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
      verification_state, enabled, created_at, updated_at) VALUES
    ('jd-1', 's-real', '京东', '京东号', 'p-jd-1', 'LOGGED_IN', 'VERIFIED', 1, 't', 't'),
    ('jd-2', 's-real', 'jd', '京东二号', 'p-jd-2', 'LOGGED_IN', 'UNVERIFIED', 1, 't', 't'),
    ('mt-1', 's-real', '美团', '美团号', 'p-mt-1', 'logged_in', 'verified', 1, 't', 't'),
    ('tb-1', 's-real', '淘宝', '淘宝号', 'p-tb-1', 'LOGGED_OUT', 'UNVERIFIED', 1, 't', 't'),
    ('xy-1', 's-real', '闲鱼', '闲鱼号', 'p-xy-1', 'LOGGED_IN', 'VERIFIED', 1, 't', 't'),
    ('demo-1', 's-demo', 'jd', '演示号', 'p-demo-1', 'LOGGED_IN', 'VERIFIED', 1, 't', 't'),
    ('off-1', 's-real', 'jd', '停用号', 'p-off-1', 'LOGGED_IN', 'VERIFIED', 1, 't', 't');
)sql";

// The order here is the order of the expected texts: "1|0|WAITING|...|2|old" reads as monitoring
// on, automatic approval off, the state, its message, two pending and the earlier error. An SQL
// null shows as NULL.
constexpr std::string_view kChannelColumns =
    "monitor_enabled, auto_approve_enabled, connection_state, status_message, pending_count, last_error";

class ApprovalChannelCommandsTest : public stores::InvokedHome {
 protected:
  // The order matters: the accounts must exist before the channels are made from them, and off-1
  // is disabled only after its channel exists. The macro around the base call is needed because a
  // fatal failure inside a called function returns from that function alone, and this one would
  // carry on.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InvokedHome::SetUp());
    exec(kAccounts);
    auto ensured = ensure_prescription_approval_channels(db_);
    ASSERT_TRUE(ensured) << ensured.error();
    // A disabled account keeps its channel; an earlier error and a count
    // are there to be kept or cleared.
    exec("UPDATE platform_accounts SET enabled = 0 WHERE id = 'off-1';"
         "UPDATE platform_approval_channels SET pending_count = 2, last_error = 'old'");
  }

  // The column list is joined into the statement, since names cannot be bound, while the account
  // id is a parameter. Each row ends with a newline, so expected texts need one too.
  std::string channel(std::string_view account_id, std::string_view columns = kChannelColumns) {
    return rows("SELECT " + std::string(columns) + " FROM platform_approval_channels WHERE account_id = ?1",
                {account_id});
  }

  // Gives every event of the action, oldest first, and an empty text when there is none; tests use
  // that to show that nothing was audited.
  std::string audit(std::string_view action) {
    return rows("SELECT entity_type, entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY id",
                {action});
  }

  // The JSON is put together without escaping, so an id with a quote or a backslash would break
  // it.
  static std::string configure_args(std::string_view account_id, bool monitor, bool automatic) {
    return std::string(R"({"accountId":")") + std::string(account_id) + R"(","monitorEnabled":)" +
           (monitor ? "true" : "false") + R"(,"autoApproveEnabled":)" + (automatic ? "true" : "false") + "}";
  }

  static std::string account_arg(std::string_view account_id) {
    return std::string(R"({"accountId":")") + std::string(account_id) + R"("})";
  }

  // windows_ keeps the addresses of the two members above it, so it is declared last and destroyed
  // first. Tests call the commands with it directly to reach the window steps, and read the result
  // from shell_.
  shell::FakeWindowShell shell_;
  desktop::WindowLocks locks_;
  ApprovalChannelWindows windows_{&shell_, &locks_};
};

TEST_F(ApprovalChannelCommandsTest, ConfigureThroughTheCommandLayer) {
  // Automatic approval without monitoring is refused before anything is
  // read, also for an account that has no channel.
  for (std::string_view account : {"jd-1", "nobody"}) {
    // "nobody" gets the same text as jd-1. Were the channel looked up first, it would get the
    // missing-channel text instead.
    EXPECT_EQ(invoke_error("configure_platform_approval_channel", configure_args(account, false, true)),
              "开启自动审核前必须先开启审批监控");
  }
  // The refusal left the row as SetUp made it, with the old error still there.
  EXPECT_EQ(channel("jd-1"), "1|0|WAITING|等待建立独立审批会话|2|old\n");

  // Both off: stopped, and the snapshot shows it.
  json::Value answer = invoke("configure_platform_approval_channel", configure_args("jd-1", false, false));
  const json::Value* listed = item_with_id(answer["approval_channels"], prescription_channel_id("jd-1"));
  ASSERT_NE(listed, nullptr) << json::to_text(answer);
  const json::Value* state = listed->find("connection_state");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(json::to_text(*state), R"("STOPPED")");
  // Stopping clears the earlier error but keeps the pending count of 2.
  EXPECT_EQ(channel("jd-1"), "0|0|STOPPED|审批监控已停止|2|NULL\n");
  EXPECT_EQ(audit("platform_approval.configuration_changed"),
            "platform_approval_channel|approval-channel-jd-1-prescription|"
            R"({"accountId":"jd-1","autoApproveEnabled":false,"monitorEnabled":false})"
            "\n");

  // Monitoring on: the row is written first, then the window step finds no
  // desktop; the row stays and no audit event follows.
  EXPECT_EQ(invoke_error("configure_platform_approval_channel", configure_args("jd-1", true, true)),
            command::kNoDesktopText);
  // The flags and the CHECKING state are already saved when the window step fails, so a failed
  // command does not mean an unchanged row.
  EXPECT_EQ(channel("jd-1"), "1|1|CHECKING|正在建立独立审批会话|2|NULL\n");
  // The one event from switching off holds only false values, so a "true" could come only from the
  // failed call.
  EXPECT_EQ(audit("platform_approval.configuration_changed").find("true"), std::string::npos);

  // No channel: a demo store, a platform without one, a disabled account.
  for (std::string_view account : {"demo-1", "xy-1", "off-1", "nobody"}) {
    EXPECT_EQ(invoke_error("configure_platform_approval_channel", configure_args(account, true, false)),
              "账号 " + std::string(account) + " 没有可用的处方审批通道");
  }
}

TEST_F(ApprovalChannelCommandsTest, OpenAndHideThroughTheCommandLayer) {
  // Open needs the window after its reads: a missing channel is said first,
  // then the missing desktop, with nothing written.
  EXPECT_EQ(invoke_error("open_platform_approval_channel", account_arg("off-1")), "账号 off-1 没有可用的处方审批通道");
  // jd-1 has a channel, so its reads succeed and the missing desktop is what remains to be
  // reported.
  EXPECT_EQ(invoke_error("open_platform_approval_channel", account_arg("jd-1")), command::kNoDesktopText);
  EXPECT_EQ(channel("jd-1"), "1|0|WAITING|等待建立独立审批会话|2|old\n");
  EXPECT_EQ(audit("platform_approval.window_opened"), "");

  // Hide finds no window and changes nothing, also for a disabled account.
  const std::string before = rows("SELECT * FROM platform_approval_channels ORDER BY id");
  // off-1 is accepted here although open refuses it above: hiding needs the channel row but not an
  // enabled account. xy-1 has no channel and is refused further down.
  for (std::string_view account : {"jd-1", "off-1"}) {
    json::Value answer = invoke("hide_platform_approval_channel", account_arg(account));
    EXPECT_TRUE(answer["approval_channels"].is_array()) << json::to_text(answer);
  }
  // All columns are compared, so even a touched timestamp would show.
  EXPECT_EQ(rows("SELECT * FROM platform_approval_channels ORDER BY id"), before);
  EXPECT_EQ(invoke_error("hide_platform_approval_channel", account_arg("xy-1")), "账号 xy-1 没有可用的处方审批通道");
}

// Goes through on, off, off again and a failing close on one account, then a failing create on
// another. Closing is best effort, while creating must succeed.
TEST_F(ApprovalChannelCommandsTest, ConfigureLeavesAHiddenWindowOnAndClosesItOff) {
  const std::string label = approvals::approval_window_label("jd-1");
  auto configured = configure_platform_approval_channel(windows_, paths_, "jd-1", true, false);
  ASSERT_TRUE(configured) << configured.error();
  ASSERT_TRUE(shell_.contains(label));
  // Switching monitoring on creates the window without showing it; showing it is left to the open
  // command.
  EXPECT_FALSE(shell_.is_visible(label));
  EXPECT_EQ(shell_.spec(label)->url, "https://rx.jd.com/rx/rxInfo_list.action");
  // The account's own profile folder under "accounts" is used here, while tb-1 in the next test
  // gets one under "approval".
  EXPECT_EQ(shell_.spec(label)->profile_dir, paths_.local_data_dir / "webview2" / "accounts" / "p-jd-1");

  configured = configure_platform_approval_channel(windows_, paths_, "jd-1", false, false);
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_FALSE(shell_.contains(label));
  // With no window left, switching off again is no error; nor is a close
  // that fails.
  ASSERT_TRUE(configure_platform_approval_channel(windows_, paths_, "jd-1", false, false));
  ASSERT_TRUE(configure_platform_approval_channel(windows_, paths_, "jd-1", true, false));
  // The window exists again after the call above, so the close is really attempted. Its failure is
  // swallowed and the channel still ends as STOPPED.
  shell_.fail_operation("close", "boom");
  ASSERT_TRUE(configure_platform_approval_channel(windows_, paths_, "jd-1", false, false));
  EXPECT_EQ(channel("jd-1"), "0|0|STOPPED|审批监控已停止|2|NULL\n");

  // A window that cannot be created fails the command after the row is
  // written.
  shell_.fail_operation("create", "no browser");
  // mt-1 has had no window so far, so this call has to create one and meets the injected failure.
  // A jd-1 call could find its window still there.
  configured = configure_platform_approval_channel(windows_, paths_, "mt-1", true, true);
  ASSERT_FALSE(configured);
  EXPECT_EQ(configured.error(), "创建独立审批窗口失败: no browser");
  EXPECT_EQ(channel("mt-1"), "1|1|CHECKING|正在建立独立审批会话|2|NULL\n");
}

// Covers the first opening for each kind of account, then a second opening of an existing window
// and one that fails half way.
TEST_F(ApprovalChannelCommandsTest, OpenShowsTheWindowThenSaysWhetherTheProfileMustLogIn) {
  struct Case {
    std::string account;
    std::string expected;
  };
  // The stored login status alone does not decide the message: tb-1 is LOGGED_OUT and gets
  // CHECKING, while jd-2 is LOGGED_IN but UNVERIFIED and gets NEEDS_LOGIN.
  const Case cases[] = {
      {"jd-1", "CHECKING|审批窗口已打开，正在核对登录与待审核列表|NULL"},
      {"mt-1", "CHECKING|审批窗口已打开，正在核对登录与待审核列表|NULL"},
      {"tb-1", "CHECKING|审批窗口已打开，正在核对登录与待审核列表|NULL"},
      {"jd-2",
       "NEEDS_LOGIN|审批窗口已打开，但独立审批档案尚未完成官方登录；其他浏览器或客服窗口的登录状态不会复用|NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    auto opened = open_platform_approval_channel(windows_, paths_, c.account);
    ASSERT_TRUE(opened) << opened.error();
    const std::string label = approvals::approval_window_label(c.account);
    EXPECT_TRUE(shell_.is_visible(label));
    // The NULL at the end shows that opening clears the "old" error set in SetUp.
    EXPECT_EQ(channel(c.account, "connection_state, status_message, last_error"), c.expected + "\n");
  }
  EXPECT_EQ(shell_.spec(approvals::approval_window_label("tb-1"))->profile_dir,
            paths_.local_data_dir / "webview2" / "approval" / "p-tb-1");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'platform_approval.window_opened' "
                 "AND entity_id = 'approval-channel-jd-1-prescription'"),
            R"({"accountId":"jd-1","embeddedApprovalWindow":true,"isolatedFromCustomerService":true,)"
            R"("platform":"京东","target":"https://rx.jd.com/rx/rxInfo_list.action"})"
            "\n");

  // An existing window is shown, centred and focused again; a failing step
  // writes nothing.
  const std::string label = approvals::approval_window_label("jd-2");
  // Hidden first, so that the window is there but out of sight. The journal is measured after this
  // call, which keeps the hide out of the compared part.
  ASSERT_TRUE(shell_.hide(label));
  const std::size_t before = shell_.journal().size();
  ASSERT_TRUE(open_platform_approval_channel(windows_, paths_, "jd-2"));
  const auto journal = shell_.journal();
  // Only the entries added by the second opening are compared, and in exact order. No create is
  // among them: the existing window is sent to the list address and then brought to the front.
  EXPECT_EQ(std::vector<std::string>(journal.begin() + static_cast<std::ptrdiff_t>(before), journal.end()),
            (std::vector<std::string>{"current_url " + label, "navigate " + label +
                                      " https://rx.jd.com/rx/rxInfo_list.action", "show " + label,
                                      "centre " + label, "focus " + label}));
  // BLOCKED is a marker. A successful opening of jd-2 would write NEEDS_LOGIN, so finding it
  // unchanged proves that the row was not written.
  exec("UPDATE platform_approval_channels SET connection_state = 'BLOCKED' WHERE account_id = 'jd-2'");
  // Focus is the last window step, so this failure comes after showing and centring have worked,
  // and still before the row is updated.
  shell_.fail_operation("focus", "boom");
  auto opened = open_platform_approval_channel(windows_, paths_, "jd-2");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "聚焦审批窗口失败: boom");
  EXPECT_EQ(channel("jd-2", "connection_state"), "BLOCKED\n");
}

TEST_F(ApprovalChannelCommandsTest, HideHidesAnExistingWindowAndWritesNothing) {
  const std::string label = approvals::approval_window_label("jd-1");
  ASSERT_TRUE(open_platform_approval_channel(windows_, paths_, "jd-1"));
  const std::string before = rows("SELECT * FROM platform_approval_channels ORDER BY id");
  auto hidden = hide_platform_approval_channel(windows_, paths_, "jd-1");
  ASSERT_TRUE(hidden) << hidden.error();
  // Hidden, not closed: the window stays in the shell.
  EXPECT_TRUE(shell_.contains(label));
  EXPECT_FALSE(shell_.is_visible(label));
  EXPECT_EQ(rows("SELECT * FROM platform_approval_channels ORDER BY id"), before);

  // Unlike a failed close when monitoring is switched off, a failed hide is returned to the
  // caller.
  shell_.fail_operation("hide", "boom");
  hidden = hide_platform_approval_channel(windows_, paths_, "jd-1");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "无法隐藏后台会话窗口: boom");
}

TEST_F(ApprovalChannelCommandsTest, AnAccountWhoseIdReducesToAnotherAccountsLabelGetsNoWindow) {
  // "店铺-1" was stored first; "门店-1" reduces to the same label and would
  // otherwise take over its approval window and back office.
  exec("INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status, "
       "verification_state, enabled, created_at, updated_at) VALUES "
       "('店铺-1', 's-real', '拼多多', '一店', 'p-shop-1', 'LOGGED_IN', 'VERIFIED', 1, '1', 't'),"
       "('门店-1', 's-real', '拼多多', '二店', 'p-shop-2', 'LOGGED_IN', 'VERIFIED', 1, '2', 't')");
  const std::string label = approvals::approval_window_label("店铺-1");
  // The rest depends on this collision. If the two ids gave different labels, the refusals below
  // would have nothing to refuse.
  ASSERT_EQ(label, approvals::approval_window_label("门店-1"));
  ASSERT_TRUE(open_platform_approval_channel(windows_, paths_, "店铺-1"));
  // Hidden so that a wrongly accepted open would be visible at the end.
  ASSERT_TRUE(shell_.hide(label));
  const std::size_t before = shell_.journal().size();

  // Both commands that can create or show a window must refuse, and the message names both
  // accounts.
  for (bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "configure");
    auto refused = open ? open_platform_approval_channel(windows_, paths_, "门店-1")
                        : configure_platform_approval_channel(windows_, paths_, "门店-1", true, false);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("账号 门店-1 与已保存的账号 店铺-1 对应同一个后台会话窗口"))
        << refused.error();
  }
  // The journal also records reads such as current_url, so an equal size means that the refusals
  // came before any journalled step on the window.
  EXPECT_EQ(shell_.journal().size(), before) << "the first account's window is not touched";
  EXPECT_FALSE(shell_.is_visible(label));
}

}  // namespace
}  // namespace lumora::approvals
