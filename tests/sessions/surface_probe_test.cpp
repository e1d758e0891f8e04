// The surface probe's command side: the missing-permission block, the
// Qianniu record (scripted desktop clients and this computer's through
// lumora-invoke), the answers without an account or a window, and what a
// scripted page answers (time-out, refusal, bad text, an answer missing
// every member). The probe script itself runs in surface_probe_page_test.
#include "sessions/surface_probe.h"

#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "common/json/json.h"
#include "fakes/fake_desktop_clients.h"
#include "fakes/fake_window_shell.h"
#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;

// The ten member names in the order the record must be written, joined as written_keys joins them.
// A missing, added, renamed or reordered member makes the comparison fail.
constexpr std::string_view kRecordKeys =
    "account_id,platform,url,title,body_excerpt,interactive_elements,shadow_roots,im_status,captured_at,message";
constexpr std::string_view kDefaultPermissionText =
    "美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → 在线联系相关权限’中开通";

json::Value parsed(std::string_view text) {
  // EXPECT, because ASSERT cannot be used in a function that returns a value. A bad text is marked
  // as a failure and the caller goes on with a default Value.
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

// The member names of a written record, in the order written.
std::string written_keys(std::string_view text) {
  // Scans the text itself instead of a parsed object, so the result shows the order the writer
  // chose. For example {"a":{"b":"x"},"c":[1]} gives "a,c": b sits at depth 2 and x is no name.
  std::string keys;
  std::size_t depth = 0;
  bool in_string = false;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // An escape is taken as a pair, so that an escaped quote does not end the string. In
      // complete JSON a backslash has a character after it.
      if (c == '\\') {
        current += c;
        current += text[++i];
        continue;
      }
      if (c == '"') {
        in_string = false;
        // A string is a member name when a colon directly follows its closing quote. This counts
        // on a writer that puts no space before the colon.
        if (depth == 1 && i + 1 < text.size() && text[i + 1] == ':') keys += (keys.empty() ? "" : ",") + current;
        continue;
      }
      current += c;
      continue;
    }
    if (c == '"') {
      in_string = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      // Arrays deepen the count too, so names of objects inside a list are left out.
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

// A Meituan account "acc" (primary of a running real store and of a demo
// store), a disabled account and a Taobao account served by Qianniu.
class SurfaceProbeTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    // The stores are controls for the block: s1 should change, s2 has the same primary account but
    // is DEMO, s3 is REAL but names another primary, and s4 belongs to qn. No heartbeat is given,
    // so the dumps start with 0 in their last column.
    exec(R"sql(
      INSERT INTO stores (id, platform, name, integration_kind, running, runtime_state, primary_account_id,
                          health_message, created_at, updated_at)
      VALUES ('s1', '美团', '一号店', 'REAL', 1, 'RUNNING_READ_ONLY', 'acc', '运行中', 't0', 't0'),
             ('s2', '美团', '演示店', 'DEMO', 1, 'RUNNING_READ_ONLY', 'acc', '运行中', 't0', 't0'),
             ('s3', '美团', '二号店', 'REAL', 1, 'RUNNING_READ_ONLY', 'other', '运行中', 't0', 't0'),
             ('s4', '淘宝', '淘宝店', 'REAL', 1, 'RUNNING_READ_ONLY', 'qn', '运行中', 't0', 't0');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
                                     verification_state, adapter_state, adapter_stage, status_message, enabled,
                                     created_at, updated_at)
      VALUES ('acc', 's1', '美团', '主号', 'p1', 'LOGGED_IN', 'VERIFIED', 'READ_ONLY_READY', 'ready', '正常', 1,
              't0', 't0'),
             ('off', 's3', '美团', '停用号', 'p2', 'LOGGED_IN', 'VERIFIED', 'READ_ONLY_READY', 'ready', '', 0,
              't0', 't0'),
             ('qn', 's4', '淘宝', '千牛主号', 'p3', 'LOGGED_IN', 'VERIFIED', 'READ_ONLY_READY', 'ready', '', 1,
              't0', 't0');
    )sql");
  }

  testing::ProcessResult invoke(std::string_view account_id) {
    // Starts the command program as a separate process on the fixture's home, so it sees the rows
    // inserted in SetUp but none of the fakes. The id goes into the JSON unescaped, which suits
    // the plain ids used here.
    return testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), "probe_platform_surface",
                                 fmt::format(R"({{"accountId":"{}"}})", account_id)});
  }

  std::string accounts() {
    // The last column tells whether the heartbeat was set to the same time as updated_at. A NULL
    // heartbeat makes the comparison NULL, and coalesce turns that into 0.
    return testing::dump_joined_rows(
        connection_,
        "SELECT id, login_status, verification_state, adapter_state, adapter_stage, status_message, "
        "coalesce(last_heartbeat = updated_at, 0) FROM platform_accounts ORDER BY id",
        {});
  }
  std::string stores() {
    // For a store without runtime_updated_at the IS NOT NULL test is 0, and 0 AND NULL is 0 in
    // SQL, so untouched stores print 0 rather than NULL.
    return testing::dump_joined_rows(
        connection_,
        "SELECT id, running, runtime_state, health_message, runtime_updated_at IS NOT NULL AND "
        "runtime_updated_at = last_heartbeat FROM stores ORDER BY id",
        {});
  }
  std::string audits() {
    return testing::dump_joined_rows(connection_, "SELECT action, entity_id, detail_json FROM audit_events "
                                     "WHERE entity_type = 'platform_account' ORDER BY id",
                                     {});
  }

  desktop::LoginSurfaces surfaces() { return {.shell = &shell_, .clients = &clients_}; }

  shell::FakeWindowShell shell_;
  testing::FakeDesktopClients clients_;
};

TEST_F(SurfaceProbeTest, PermissionBlockFollowsOnlyTheSettingsFlag) {
  struct Case {
    const char* name;
    const char* im_status;
    std::optional<std::string> message;
  };
  // The order matters: the cases without a block come first and are compared with the snapshots
  // taken before the loop, while a denying case changes the rows. The flag must be the JSON
  // boolean true; the text "true" does not count.
  const Case cases[] = {
      {"no settings", R"({"rootPresent":true})", std::nullopt},
      {"not denied", R"({"settings":{"permissionDenied":false,"permissionMessage":"无权限"}})", std::nullopt},
      {"a text is no flag", R"({"settings":{"permissionDenied":"true"}})", std::nullopt},
      {"blank page text", R"({"settings":{"permissionDenied":true,"permissionMessage":" \n "}})",
       std::string(kDefaultPermissionText)},
      {"page text used untrimmed", R"({"settings":{"permissionDenied":true,"permissionMessage":" 缺少权限 "}})",
       std::string(" 缺少权限 ")},
  };
  const std::string accounts_before = accounts();
  const std::string stores_before = stores();
  for (const Case& c : cases) {
    auto message = record_permission_block(connection_, "acc", "2026-01-02T03:04:05.000+08:00", parsed(c.im_status));
    ASSERT_TRUE(message) << c.name << ": " << message.error();
    EXPECT_EQ(*message, c.message) << c.name;
    if (!c.message) {
      EXPECT_EQ(accounts(), accounts_before) << c.name;
      EXPECT_EQ(stores(), stores_before) << c.name;
    }
  }
  // The last block stands: the account and its real store only.
  EXPECT_EQ(accounts(),
            "acc|LOGGED_IN|VERIFIED|BLOCKED_PERMISSION|blocked| 缺少权限 |1\n"
            "off|LOGGED_IN|VERIFIED|READ_ONLY_READY|ready||0\n"
            "qn|LOGGED_IN|VERIFIED|READ_ONLY_READY|ready||0\n");
  // s1 is stopped, set to BLOCKED and given the page text. s2 shares the primary account but keeps
  // running because it is a DEMO store.
  EXPECT_EQ(stores(),
            "s1|0|BLOCKED| 缺少权限 |1\n"
            "s2|1|RUNNING_READ_ONLY|运行中|0\n"
            "s3|1|RUNNING_READ_ONLY|运行中|0\n"
            "s4|1|RUNNING_READ_ONLY|运行中|0\n");
}

TEST_F(SurfaceProbeTest, AFailedStoreStopLeavesTheAccountUnblocked) {
  // The trigger makes each update of stores fail. The account must then keep its old row as well,
  // so the two changes have to succeed or fail together.
  exec("CREATE TRIGGER refuse_store_stop BEFORE UPDATE ON stores BEGIN SELECT RAISE(ABORT, 'stores refused'); END;");
  const std::string accounts_before = accounts();
  auto message = record_permission_block(connection_, "acc", "2026-01-02T03:04:05.000+08:00",
                                         parsed(R"({"settings":{"permissionDenied":true}})"));
  ASSERT_FALSE(message);
  EXPECT_NE(message.error().find("stores refused"), std::string::npos) << message.error();
  EXPECT_EQ(accounts(), accounts_before);
}

TEST_F(SurfaceProbeTest, ThroughTheCommandLayerWithoutADesktop) {
  struct Case {
    const char* account;
    const char* error;
  };
  // An unknown account and a disabled one give the same answer. acc passes that check and stops at
  // the next one, because the separate process has no login window.
  const Case failures[] = {
      {"ghost", "账号 ghost 不存在或已停用"},
      {"off", "账号 off 不存在或已停用"},
      {"acc", "软件内登录会话窗口尚未建立，请先打开该账号的登录窗口"},
  };
  for (const Case& c : failures) {
    auto result = invoke(c.account);
    EXPECT_EQ(result.exit_code, 1) << c.account << ": " << result.out;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << c.account << ": " << result.err;
  }

  // No workbench runs on this computer: the not-running record.
  auto result = invoke("qn");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(written_keys(result.out), kRecordKeys);
  json::Value record = parsed(result.out);
  EXPECT_EQ(record.find("url")->as_string(), "official-desktop-client://AliWorkbench.exe");
  EXPECT_EQ(record.find("message")->as_string(), "未检测到千牛桌面工作台。请先从店铺与账号中打开官方客户端并完成登录。");
  // Member names inside im_status come out in alphabetical order, unlike the record's own, and the
  // expected text has to follow that.
  EXPECT_EQ(json::to_text(*record.find("im_status")),
            R"({"desktopClientRunning":false,"nextAction":"打开并登录千牛桌面工作台","processIds":[],)"
            R"("realtimeReady":false,"rootPresent":false})");
  EXPECT_EQ(record.find("interactive_elements")->size(), 0u);
  // The whole list is one row, which also shows that the three failed commands above wrote no
  // account event.
  EXPECT_EQ(audits(),
            "platform.qianniu_desktop_client_probed|qn|{\"desktopClientRunning\":false,\"imStatus\":"
            "{\"desktopClientRunning\":false,\"nextAction\":\"打开并登录千牛桌面工作台\",\"processIds\":[],"
            "\"realtimeReady\":false,\"rootPresent\":false},\"messageAccess\":false,\"readOnly\":true,"
            "\"sendAccess\":false}\n");
}

TEST_F(SurfaceProbeTest, QianniuAccountReportsTheRunningWorkbenchWithoutAWindow) {
  clients_.qianniu_pids = {7, 9};
  auto probe = probe_platform_surface(surfaces(), state().db_path(), "qn");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->account_id, "qn");
  EXPECT_EQ(probe->platform, "淘宝");
  EXPECT_EQ(probe->title, "千牛桌面工作台");
  EXPECT_EQ(probe->body_excerpt,
            "千牛客服由官方桌面客户端承载。为避免嵌入式白屏，软件不会加载或探测该客户端页面。");
  EXPECT_EQ(probe->message, "千牛桌面工作台正在运行。软件未读取页面、消息或凭据，也未接通自动回复。");
  EXPECT_EQ(json::to_text(probe->im_status),
            R"({"desktopClientRunning":true,"nextAction":"在官方千牛桌面端中进入客服页面","processIds":[7,9],)"
            R"("realtimeReady":false,"rootPresent":false})");
  EXPECT_FALSE(probe->captured_at.empty());
  // A Qianniu account is answered without the window shell: the client's processes are looked up
  // once and the client is not opened.
  EXPECT_TRUE(shell_.journal().empty());
  EXPECT_EQ(clients_.calls().qianniu_lookups, 1);
  EXPECT_EQ(clients_.calls().qianniu_opens, 0);
}

TEST_F(SurfaceProbeTest, PageFailuresUseTheProbeTextsAndWriteNothing) {
  shell::WindowOptions spec;
  // The probe finds an account's window by this label: platform-login- followed by the account id.
  spec.label = "platform-login-acc";
  spec.url = "https://e.waimai.meituan.com/im";
  ASSERT_TRUE(shell_.create(spec));
  struct Case {
    const char* name;
    shell::EvaluateResult answer;
    std::string error;  // a prefix of the error text
  };
  // A late answer and a vanished page share one text, while a refusal carries the shell's own
  // message after the colon. The last case is a string value that the probe parses as JSON; the
  // parser's message follows the prefix.
  const Case cases[] = {
      {"no answer in time", std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kTimedOut, "late"}),
       "页面探针超时，登录页面可能尚未完成加载"},
      {"page gone", std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kPageGone, "gone"}),
       "页面探针超时，登录页面可能尚未完成加载"},
      {"refused", std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kNotStarted, "浏览器已关闭"}),
       "无法执行页面探针: 浏览器已关闭"},
      {"text that is no JSON", json::Value("{oops"), "页面探针内容无效: "},
  };
  const std::string accounts_before = accounts();
  for (const Case& c : cases) {
    shell_.set_evaluator([&](std::string_view, std::string_view) { return c.answer; });
    auto probe = probe_platform_surface(surfaces(), state().db_path(), "acc");
    ASSERT_FALSE(probe) << c.name;
    EXPECT_TRUE(probe.error().starts_with(c.error)) << c.name << ": " << probe.error();
  }
  EXPECT_EQ(accounts(), accounts_before);
  EXPECT_EQ(audits(), "");

  // The evaluator of the last case is still set, yet the error is about the address, so a failed
  // address read is what the caller gets when both would fail.
  shell_.fail_operation("current_url", "窗口已销毁");
  auto unreadable = probe_platform_surface(surfaces(), state().db_path(), "acc");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "无法读取登录会话地址: 窗口已销毁");
}

// A page answer without any of the members (also as JSON text, and a
// script that threw) still gives all ten, with the defaults.
TEST_F(SurfaceProbeTest, AnAnswerMissingEveryMemberGivesTheDefaults) {
  shell::WindowOptions spec;
  spec.label = "platform-login-acc";
  spec.url = "https://e.waimai.meituan.com/im";
  ASSERT_TRUE(shell_.create(spec));
  // In the second answer the members are present but of the wrong type, such as the number 7 for
  // title, and count as missing. A script that threw yields a default record, unlike the
  // evaluation failures in the test above, which yield errors.
  const shell::EvaluateResult answers[] = {
      json::Value(json::Object{}),
      json::Value("{\"title\":7,\"nodes\":{},\"imStatus\":\"x\"}"),
      std::unexpected(shell::EvaluateError{shell::EvaluateErrorKind::kThrew, "TypeError"}),
  };
  for (const shell::EvaluateResult& answer : answers) {
    shell_.set_evaluator([&](std::string_view, std::string_view) { return answer; });
    auto probe = probe_platform_surface(surfaces(), state().db_path(), "acc");
    ASSERT_TRUE(probe) << probe.error();
    const std::string text = json::to_text(*probe);
    EXPECT_EQ(written_keys(text), kRecordKeys) << text;
    // None of the answers holds an address, so this one comes from the window.
    EXPECT_EQ(probe->url, "https://e.waimai.meituan.com/im");
    EXPECT_EQ(probe->title, "");
    EXPECT_EQ(probe->body_excerpt, "");
    EXPECT_EQ(json::to_text(probe->interactive_elements), "[]");
    EXPECT_EQ(json::to_text(probe->shadow_roots), "[]");
    EXPECT_EQ(json::to_text(probe->im_status), R"({"realtimeReady":false,"rootPresent":false})");
    EXPECT_EQ(probe->message, "已读取登录页面结构；尚未读取或发送平台消息");
  }
  EXPECT_EQ(audits(), "");  // the page probe's event is never stored
}

// While the page is read the window's lock is held: other page work on the
// window (another thread) cannot take it.
TEST_F(SurfaceProbeTest, HoldsTheWindowLockWhileThePageIsRead) {
  shell::WindowOptions spec;
  spec.label = "platform-login-acc";
  spec.url = "https://e.waimai.meituan.com/im";
  ASSERT_TRUE(shell_.create(spec));
  desktop::WindowLocks locks;
  // Starts empty: if the evaluator did not run, the check below would fail, since an empty
  // optional does not equal false.
  std::optional<bool> free_elsewhere;
  shell_.set_evaluator([&](std::string_view label, std::string_view) -> shell::EvaluateResult {
    // The attempt comes from a second thread, and get waits for it inside the evaluator, while the
    // probe is still reading the page. The zero time limit makes it return at once instead of
    // waiting for a lock that this call chain holds.
    free_elsewhere = std::async(std::launch::async, [&] {
                       return locks.try_lock_for(label, std::chrono::milliseconds(0)).has_value();
                     }).get();
    return json::Value(json::Object{});
  });
  auto probe = probe_platform_surface(surfaces(), state().db_path(), "acc", &locks);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(free_elsewhere, false);
  // The probe must also give the lock back when it returns.
  EXPECT_TRUE(locks.try_lock_for("platform-login-acc", std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace lumora::sessions
