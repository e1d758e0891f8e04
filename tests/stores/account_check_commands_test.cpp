// The operator's account checks: the manual-login mark, and "account_
// complete_login", "account_reconnect" and "account_health_check" through
// the real command layer (lumora-invoke) or with scripted desktop clients.
#include "stores/account_check_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fake_window_shell.h"
#include "fakes/fake_desktop_clients.h"
#include "stores/account_windows.h"
#include "stores/jd_identity.h"
#include "stores/login_page_tests.h"
#include "stores/login_verification.h"
#include "stores/manual_login.h"
#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"

namespace lumora::stores {
namespace {

using desktop::JdClientKind;
using testing::FakeDesktopClients;

// One real Meituan store "一号店" (running) with its primary account "acc",
// and a JD store with its account "jd-acc", in an opened home.
class AccountChecks : public app::OpenedHomeTest {
 protected:
  // The base class opens the home first, since the inserts need its database. Both accounts start
  // logged in and verified, so a check that withdraws this shows in the row. Neither has a
  // manual-login mark; tests that need one set it themselves.
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(R"sql(
      INSERT INTO stores (id, platform, name, integration_kind, running, runtime_state, primary_account_id,
                          created_at, updated_at)
      VALUES ('s1', '美团', '一号店', 'REAL', 1, 'RUNNING_READ_ONLY', 'acc', 't0', 't0'),
             ('s2', '京东', 'Foo Shop', 'REAL', 1, 'RUNNING_SEND', 'jd-acc', 't0', 't0');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
                                     verification_state, adapter_state, adapter_stage, created_at, updated_at)
      VALUES ('acc', 's1', '美团', '主号', 'p1', 'LOGGED_IN', 'VERIFIED', 'READ_ONLY_READY', 'ready', 't0', 't0'),
             ('jd-acc', 's2', '京东', '小王', 'p2', 'LOGGED_IN', 'VERIFIED', 'SEND_READY', 'jd-cdp-v1', 't0', 't0');
    )sql");
  }

  // Runs the command in a process of its own on the same home, so what it wrote is read back
  // through the database. The doubled braces are literal ones for fmt. The id goes into the JSON
  // unescaped and must hold no quotes or backslashes.
  testing::ProcessResult invoke(std::string_view command, std::string_view account_id) {
    return testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command),
                                 fmt::format(R"({{"accountId":"{}"}})", account_id)});
  }

  // One account's columns joined by '|' and ended by a newline, with SQL nulls shown as NULL. The
  // column list is pasted into the statement, so expressions such as "x IS NOT NULL" work too;
  // only the id is bound.
  std::string row(std::string_view columns, std::string_view id) {
    return testing::dump_joined_rows(connection_, fmt::format("SELECT {} FROM platform_accounts WHERE id = ?1", columns),
                                     {id});
  }
  // The events of one entity in the order of their ids, each as "action|detail" on its own line.
  // An entity without events gives an empty string, so comparing the whole text also proves that
  // no further event was written.
  std::string audits(std::string_view id) {
    return testing::dump_joined_rows(
        connection_, "SELECT action, detail_json FROM audit_events WHERE entity_id = ?1 ORDER BY id", {id});
  }

  // Surfaces without a window shell, for checks that go through the desktop clients alone. They
  // point at the fixture's own fake, so a test can script it before the call and count its calls
  // afterwards.
  desktop::LoginSurfaces surfaces() { return {.shell = nullptr, .clients = &clients_}; }

  FakeDesktopClients clients_;
};

// The result points into the snapshot, which must outlive it. The snapshot must have an "accounts"
// array whose entries carry an "id"; an id that is not among them gives a null pointer.
const json::Value* account_in(const json::Value& snapshot, std::string_view id) {
  for (const json::Value& account : snapshot.find("accounts")->as_array()) {
    if (account.find("id")->string_if() == id) return &account;
  }
  return nullptr;
}

// With no mark stored, the reconnect still succeeds as a command, but it takes the login away: the
// outcome is recorded in the account, its store and one event.
TEST_F(AccountChecks, ReconnectWithoutMarkExpiresAndCounts) {
  auto result = invoke("account_reconnect", "acc");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto snapshot = json::parse(result.out);
  ASSERT_TRUE(snapshot) << result.out;
  const json::Value* account = account_in(*snapshot, "acc");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->find("reconnect_attempts")->int_if(), 1);
  EXPECT_EQ(account->find("verification_state")->string_if(), "EXPIRED");

  constexpr std::string_view kText = "重试已执行；请先完成人工登录确认，再核对本机身份";
  EXPECT_EQ(row("login_status, verification_state, reconnect_attempts, status_message, manual_login_marked_at", "acc"),
            fmt::format("EXPIRED|EXPIRED|1|{}|NULL\n", kText));
  // The store keeps its running flag and is blocked with the account's text, so the operator's
  // wish to run it survives the failed check.
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT running, runtime_state, health_message FROM stores "
                                                   "WHERE id = 's1'"),
            fmt::format("1|BLOCKED|{}\n", kText));
  // previousStatus is the status found before the check; the row itself already says EXPIRED by
  // now. The client fields are null because a Meituan account has no desktop client in this check.
  EXPECT_EQ(audits("acc"),
            "platform_account.reconnected|{\"desktopClient\":null,\"desktopClientStarted\":null,"
            "\"identityVerified\":false,\"observation\":{\"manualLoginMarked\":false,\"mode\":\"LOCAL_OBSERVER\"},"
            "\"performedLocally\":true,\"platform\":\"美团\",\"platformApiVerified\":false,"
            "\"previousStatus\":\"LOGGED_IN\",\"verificationSource\":\"LOCAL_OBSERVER\"}\n");

  // The counter goes on from the stored value, even though the account is already expired.
  ASSERT_EQ(invoke("account_reconnect", "acc").exit_code, 0);
  EXPECT_EQ(row("reconnect_attempts", "acc"), "2\n");
}

// The same missing mark as for the reconnect, but with a text of its own and a counter that stays
// at 0.
TEST_F(AccountChecks, HealthCheckWithoutMarkWritesItsTextAndNoCounter) {
  auto result = invoke("account_health_check", "acc");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(row("login_status, verification_state, reconnect_attempts, status_message", "acc"),
            "EXPIRED|EXPIRED|0|尚未完成人工登录确认；不能开始本机身份核对\n");
  // loginStatus here is what the check found, LOGGED_IN, while the row above has already moved to
  // EXPIRED.
  EXPECT_EQ(audits("acc"),
            "platform_account.health_checked|{\"identityVerified\":false,\"loginStatus\":\"LOGGED_IN\","
            "\"observation\":{\"manualLoginMarked\":false,\"mode\":\"LOCAL_OBSERVER\"},\"platform\":\"美团\","
            "\"platformApiVerified\":false,\"verificationSource\":\"LOCAL_OBSERVER\"}\n");
}

TEST_F(AccountChecks, UnknownAccountFailsInEveryCommand) {
  for (std::string_view command : {"account_complete_login", "account_reconnect", "account_health_check"}) {
    auto result = invoke(command, "nope");
    EXPECT_EQ(result.exit_code, 1) << command;
    EXPECT_NE(result.err.find("账号档案 nope 不存在"), std::string::npos) << command << ": " << result.err;
  }
  // Counting by entity type rather than by the unknown id also catches an event written under
  // another id.
  EXPECT_EQ(testing::column0(connection_, "SELECT count(*) FROM audit_events WHERE entity_type = 'platform_account'"),
            std::vector<std::string>{"0"});
}

// The event cannot be written, as on a full disk: each check answers the
// error and leaves the account and its store as they were, so neither
// shows an observation (or a mark, or a count) no event accounts for.
TEST_F(AccountChecks, AFailedAuditWriteLeavesTheAccountAndItsStoreAsTheyWere) {
  // The trigger refuses account events alone. ABORT undoes just the failing insert and leaves an
  // open transaction's earlier changes in place, so unchanged rows show that the command took back
  // its other updates as well.
  exec("CREATE TRIGGER refuse_account_audit BEFORE INSERT ON audit_events WHEN NEW.entity_type = "
       "'platform_account' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  exec("UPDATE platform_accounts SET manual_login_marked_at = 't0' WHERE id = 'acc'");
  // All columns of both tables, so a change to a timestamp or to the other store would show too.
  const auto everything = [&] {
    return testing::dump_joined_rows(connection_, "SELECT * FROM platform_accounts ORDER BY id") +
           testing::dump_joined_rows(connection_, "SELECT * FROM stores ORDER BY id");
  };
  const std::string before = everything();
  for (std::string_view command : {"account_complete_login", "account_reconnect", "account_health_check"}) {
    for (std::string_view marked : {"t0", ""}) {
      SCOPED_TRACE(fmt::format("{} marked '{}'", command, marked));
      exec(fmt::format("UPDATE platform_accounts SET manual_login_marked_at = '{}' WHERE id = 'acc'", marked));
      // Taken after the test's own update of the mark, so the comparison covers only what the
      // command did. Three commands with two marks each make six runs.
      const std::string start = everything();
      auto result = invoke(command, "acc");
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_NE(result.err.find("database or disk is full"), std::string::npos) << result.err;
      EXPECT_EQ(everything(), start);
    }
  }
  // The loop ends with the other mark stored; putting the first one back makes the rows comparable
  // with the state before all six runs.
  exec("UPDATE platform_accounts SET manual_login_marked_at = 't0' WHERE id = 'acc'");
  EXPECT_EQ(everything(), before);
}

TEST_F(AccountChecks, CompleteLoginLeavesThePermissionBlock) {
  exec("UPDATE platform_accounts SET adapter_state = 'BLOCKED_PERMISSION', adapter_stage = 'blocked' "
       "WHERE id = 'acc'");
  auto result = invoke("account_complete_login", "acc");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // No window is open under lumora-invoke, so the login is not confirmed;
  // but the mark lifted the block first, so the store is not switched off.
  EXPECT_EQ(row("adapter_state, adapter_stage, manual_login_marked_at IS NOT NULL", "acc"),
            "NOT_INSTALLED|calibrating|1\n");
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT running, runtime_state FROM stores WHERE id = 's1'"),
            "1|BLOCKED\n");
  // Selected by action, so other events do not matter. If the mark event is absent, at(0) throws
  // and the test fails here.
  auto detail = json::parse(testing::column0(connection_, "SELECT detail_json FROM audit_events WHERE "
                                                          "action = 'platform_account.manual_login_marked'")
                                .at(0));
  ASSERT_TRUE(detail);
  // The unconfirmed login is reported as still being verified, with the adapter state that the
  // lifted block left behind.
  EXPECT_EQ(detail->find("verificationState")->string_if(), "VERIFYING");
  EXPECT_EQ(detail->find("adapterState")->string_if(), "NOT_INSTALLED");
  EXPECT_EQ(detail->find("verificationSource")->string_if(), "LOCAL_OBSERVER");
  EXPECT_EQ(detail->find("platformApiVerified")->bool_if(), false);
  EXPECT_TRUE(detail->find("observation")->is_object());
}

// The window under "acc"'s label shows a logged-in back office. An account
// of another store stored later under an id that reduces to the same label
// ("acc店") is refused that window: completing its login confirms nothing,
// while "acc" itself is confirmed from the same page.
TEST_F(AccountChecks, ALoginIsNeverConfirmedFromAnotherAccountsWindow) {
  exec(R"sql(
    INSERT INTO stores (id, platform, name, integration_kind, running, runtime_state, primary_account_id,
                        created_at, updated_at)
    VALUES ('s3', '美团', '三号店', 'REAL', 1, 'BLOCKED', 'acc店', 't9', 't9');
    INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
                                   verification_state, adapter_state, created_at, updated_at)
    VALUES ('acc店', 's3', '美团', '三号', 'p3', 'LOGGED_OUT', 'UNVERIFIED', 'NOT_INSTALLED', 't9', 't9');
  )sql");
  shell::FakeWindowShell shell;
  shell::WindowOptions spec;
  // The label and the profile directory are those of "acc", so the window belongs to it and merely
  // shares its label with the other account.
  spec.label = login_window_label("acc");
  spec.url = "https://" + std::string(domain::kMeituanPharmacyHost) + "/im";
  spec.profile_dir = home_.path() / "p1";
  ASSERT_TRUE(shell.create(spec));
  // Only the exact login test script gets the ready answer; any other script gets a null value.
  // The login can therefore be confirmed by that test alone.
  shell.set_evaluator([](std::string_view, std::string_view script) -> shell::EvaluateResult {
    if (script == login_page_test(false)) return json::Value::object({{"authenticatedSurfaceReady", json::Value(true)}});
    return json::Value();
  });
  const desktop::LoginSurfaces with_window{.shell = &shell, .clients = &clients_};

  struct Case {
    std::string_view account;
    std::string_view stored;  // login, verification, store state; message starts with the refusal
  };
  // The refused account goes first, so the second case also shows that the refusal left the window
  // usable for its owner. The last field is 1 when the status message contains the refusal: "acc店"
  // expects 1 and "acc" expects 0.
  for (const Case& c : {Case{"acc店", "EXPIRED|EXPIRED|BLOCKED|1"}, Case{"acc", "LOGGED_IN|VERIFIED|RUNNING_READ_ONLY|0"}}) {
    auto completed = complete_account_login(state().db_path(), with_window, c.account);
    // A refused window is an outcome written to the account, not an error of the call, so both
    // cases must succeed here.
    ASSERT_TRUE(completed) << completed.error();
    EXPECT_EQ(testing::dump_joined_rows(
                  connection_,
                  "SELECT a.login_status, a.verification_state, s.runtime_state, "
                  "instr(a.status_message, '两个账号不能共用一个登录会话') > 0 FROM platform_accounts a "
                  "JOIN stores s ON s.id = a.store_id WHERE a.id = ?1",
                  {c.account}),
              std::string(c.stored) + "\n")
        << c.account;
  }
}

// Two ways for a JD check to fail before it begins: no client is running, or the bridge to the
// client reports an error. Either comes back as the call's error, unlike a missing mark, which is
// recorded in the account.
TEST_F(AccountChecks, JdChecksThatCannotStartWriteNothing) {
  const std::string before = row("*", "jd-acc");
  auto completed = complete_account_login(state().db_path(), surfaces(), "jd-acc");
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error(), "未检测到正在运行的京麦或商家咚咚，不能开始京东账号核对");

  clients_.bridge = fail("京麦调试端口未就绪");
  auto reconnected = reconnect_account(state().db_path(), surfaces(), "jd-acc");
  ASSERT_FALSE(reconnected);
  EXPECT_EQ(reconnected.error(), "京麦调试端口未就绪");

  // The whole row is compared, so even a raised counter or a new timestamp would fail. Zero probes
  // show that both calls gave up before asking a client for its session.
  EXPECT_EQ(row("*", "jd-acc"), before);
  EXPECT_EQ(audits("jd-acc"), "");
  EXPECT_EQ(clients_.calls().probes, 0);
}

// The mark is set first, as a reconnect without one ends in an expired login. The running client
// and the bridge's answer name the same process, 812, so the two agree on which client was used.
TEST_F(AccountChecks, JdReconnectRecordsTheClientTheBridgeWorkedOn) {
  exec("UPDATE platform_accounts SET manual_login_marked_at = 't1' WHERE id = 'jd-acc'");
  clients_.run_jd_client(desktop::JdClientKind::kJingmai, 812, {});
  clients_.bridge = desktop::JdBridgeOutcome{.process_id = 812, .executable_path = std::nullopt, .started = true,
                                              .kind = desktop::JdClientKind::kJingmai};
  auto reconnected = reconnect_account(state().db_path(), surfaces(), "jd-acc");
  ASSERT_TRUE(reconnected) << reconnected.error();
  EXPECT_EQ(clients_.calls().bridges, 1);
  EXPECT_EQ(row("reconnect_attempts", "jd-acc"), "1\n");
  // The reconnect has written the only event of this account so far, so the first row is the one
  // meant.
  auto detail = json::parse(
      testing::column0(connection_, "SELECT detail_json FROM audit_events WHERE entity_id = 'jd-acc'").at(0));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->find("desktopClient")->string_if(), "京麦");
  EXPECT_EQ(detail->find("desktopClientStarted")->bool_if(), true);
  EXPECT_EQ(detail->find("previousStatus")->string_if(), "LOGGED_IN");

  // The health check never touches the bridge or the counter.
  ASSERT_TRUE(check_account_health(state().db_path(), surfaces(), "jd-acc"));
  EXPECT_EQ(clients_.calls().bridges, 1);
  EXPECT_EQ(row("reconnect_attempts", "jd-acc"), "1\n");
}

// Completing the login of an account that can already send must not take that ability away while
// it is verified again.
TEST_F(AccountChecks, CompleteLoginOnAFullyReadyAccountKeepsItsStates) {
  desktop::JdSessionProbe probe;
  probe.ready = true;
  probe.send_ready = true;
  probe.merchant_pin = "pin-a";
  probe.merchant_app = "im.waiter";
  probe.vender_id = "1001";
  // The stored fingerprint is computed from the same probe the fake client will answer with, so
  // the running client is recognised as this account's. The dereference needs a probe that yields
  // a fingerprint.
  const std::string fingerprint = *stores::jd_client_identity_fingerprint(probe);
  exec(fmt::format("UPDATE platform_accounts SET verified_account_fingerprint = '{}', adapter_version = 'jd-v3', "
                   "capabilities_json = '[\"SEND\"]' WHERE id = 'jd-acc'",
                   fingerprint));
  clients_.run_jd_client(desktop::JdClientKind::kDongdong, 501, {});
  clients_.probe = probe;
  // The account's login is verified against the running client first.
  ASSERT_TRUE(
      verify_platform_login(surfaces(), connection_, "jd-acc", "京东", "小王", "s2", "Foo Shop").identity_verified);

  auto completed = complete_account_login(state().db_path(), surfaces(), "jd-acc");
  ASSERT_TRUE(completed) << completed.error();
  // The mark is the one column here that changes; the adapter's state, stage, version and
  // capabilities stay as they were stored.
  EXPECT_EQ(row("login_status, verification_state, adapter_state, adapter_stage, adapter_version, capabilities_json, "
                "manual_login_marked_at IS NOT NULL",
                "jd-acc"),
            "LOGGED_IN|VERIFIED|SEND_READY|jd-cdp-v1|jd-v3|[\"SEND\"]|1\n");
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT running, runtime_state FROM stores WHERE id = 's2'"),
            "1|RUNNING_SEND\n");
  // The audit tells what this verification granted, not the kept state.
  auto detail = json::parse(
      testing::column0(connection_, "SELECT detail_json FROM audit_events WHERE entity_id = 'jd-acc'").at(0));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->find("verificationState")->string_if(), "VERIFIED");
  // The event says READ_ONLY_READY although the row above still holds SEND_READY; the two are
  // meant to differ.
  EXPECT_EQ(detail->find("adapterState")->string_if(), "READ_ONLY_READY");
}

// Calls the mark directly, with no verification after it, so the rows show what the mark alone
// does. The states are kept only when the login is LOGGED_IN, the verification is VERIFIED and the
// adapter is SEND_READY or DRAFT_READY.
TEST_F(AccountChecks, ManualLoginMarkResetsAllButAFullyReadyAccount) {
  struct Case {
    std::string_view stored;  // login | verification | adapter
    std::string expected;
  };
  const std::string kResetText = "已人工标记登录，等待安装或接入平台验证器";
  const std::string kKeptText = "正在重新核对登录会话；已验证的消息能力暂时保留";
  // The first two cases meet all three conditions. Each later one breaks a single condition, so a
  // reset can be traced to it; READ_ONLY_READY, for one, is not enough to be kept.
  const Case cases[] = {
      {"LOGGED_IN|VERIFIED|SEND_READY", "LOGGED_IN|VERIFIED|SEND_READY|" + kKeptText},
      {"LOGGED_IN|VERIFIED|DRAFT_READY", "LOGGED_IN|VERIFIED|DRAFT_READY|" + kKeptText},
      {"LOGGED_IN|VERIFIED|READ_ONLY_READY", "LOGGING_IN|VERIFYING|NOT_INSTALLED|" + kResetText},
      {"EXPIRED|VERIFIED|SEND_READY", "LOGGING_IN|VERIFYING|NOT_INSTALLED|" + kResetText},
      {"LOGGED_IN|VERIFYING|SEND_READY", "LOGGING_IN|VERIFYING|NOT_INSTALLED|" + kResetText},
      {"LOGGED_IN|VERIFIED|BLOCKED_PERMISSION", "LOGGING_IN|VERIFYING|NOT_INSTALLED|" + kResetText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string stored(c.stored);
    // Splits the stored text at its two bars. In "EXPIRED|VERIFIED|SEND_READY" they stand at 7 and
    // 16, so the middle part starts at 8 and is 16 - 7 - 1 = 8 characters long.
    const auto first = stored.find('|');
    const auto second = stored.find('|', first + 1);
    const db::SqlValue values[] = {stored.substr(0, first), stored.substr(first + 1, second - first - 1),
                                   stored.substr(second + 1)};
    // All cases use the same row, so the states an earlier mark left there must be overwritten
    // first. The stage, version, capabilities and fingerprints get recognisable values, to show
    // whether the mark touches them.
    testing::exec_statement(connection_,
                            "UPDATE platform_accounts SET login_status = ?1, verification_state = ?2, adapter_state = "
                            "?3, adapter_stage = 'dom-v1', adapter_version = 'v5', capabilities_json = '[\"X\"]', "
                            "verified_account_fingerprint = 'fa', verified_store_fingerprint = 'fs' WHERE id = 'acc'",
                            values);
    auto marked = mark_manual_login(connection_, "acc", "2026-03-01T08:00:00.000Z");
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_EQ(row("login_status, verification_state, adapter_state, status_message", "acc"), c.expected + "\n");
    // The given time goes into all three timestamps. The adapter's details and both fingerprints
    // survive even a reset, which changes just the states and the message.
    EXPECT_EQ(row("manual_login_marked_at, last_heartbeat, updated_at, adapter_stage, adapter_version, "
                  "capabilities_json, verified_account_fingerprint, verified_store_fingerprint",
                  "acc"),
              "2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z|2026-03-01T08:00:00.000Z|dom-v1|v5|[\"X\"]|fa|fs\n");
  }

  // An unknown account is an error here too, with the same text the commands print.
  auto missing = mark_manual_login(connection_, "nope", "2026-03-01T08:00:00.000Z");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "账号档案 nope 不存在");
}

}  // namespace
}  // namespace lumora::stores
