// The surface probe in headless Chromium on fixture session pages: the
// record's ten members from a page with a login form, a shadow root, a
// same-origin and a cross-origin frame and a chat; nothing typed into an
// input reaches the record or the audit log; a buyer's 无权限 blocks
// nothing, while the permission route and the page's own notice do.
#include "sessions/surface_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fake_desktop_clients.h"
#include "fakes/fixture_account_windows.h"
#include "stores/account_windows.h"
#include "support/db_probe.h"
#include "support/file_probe.h"
#include "support/opened_home.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixturePage;
using lumora::testing::FixturePageServer;

// Runs the surface probe against fixture pages shown in a browser window and compares the record
// it returns, the account and store rows, and the audit log with what each page should cause. Each
// test shows a page in the account's one session window, waits until it is there, and only then
// runs the probe, which gets the shell and the database path. The rows are read back through the
// fixture's own connection. Page and row texts are compared literally, so the fixture pages, the
// inserted rows and the expected strings must change together.
constexpr std::string_view kAccount = "acc";
constexpr std::string_view kRecordKeys =
    "account_id,platform,url,title,body_excerpt,interactive_elements,shadow_roots,im_status,captured_at,message";
// Expected when the page's route is noPermission; a notice in the page itself gives kDefaultText
// instead. Either message goes unchanged into the record, the account row and the store row.
constexpr std::string_view kRouteText =
    "当前美团账号缺少在线联系相关权限，需由总账号在账号管理 - 子账号管理 - 权限编辑中开通";
constexpr std::string_view kDefaultText =
    "美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → 在线联系相关权限’中开通";
// What the seller typed or the page holds in its inputs.
constexpr std::string_view kSecrets[] = {"S3cret-pass-9", "hidden-token-77", "seller-name-1", "draft-reply-55",
                                         "note-markup-31"};

std::string keys_of(const json::Value& object) {
  std::string keys;
  for (const auto& [key, value] : object.as_object()) keys += (keys.empty() ? "" : ",") + key;
  return keys;
}

// Gives the first node whose member is a string equal to the value; nodes lacking the member or
// holding another type there are passed over. The pointer leads into nodes and is good only while
// that array lives unchanged. Null means no match, so callers assert on it before use.
const json::Value* node_where(const json::Value& nodes, std::string_view key, std::string_view value) {
  for (const json::Value& node : nodes.as_array()) {
    const json::Value* member = node.find(key);
    if (member != nullptr && member->is_string() && member->as_string() == value) return &node;
  }
  return nullptr;
}

// Seeds one account and two stores, serves the fixture pages, and offers helpers to show a page,
// run the probe and read rows back as text.
class SurfaceProbePageTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    // Both stores name acc as primary account, but acc belongs to s1 and s2 is a DEMO store. Both
    // start running, so a block that reached too far would show in s2's row.
    exec(R"sql(
      INSERT INTO stores (id, platform, name, integration_kind, running, runtime_state, primary_account_id,
                          health_message, created_at, updated_at)
      VALUES ('s1', '美团', '一号店', 'REAL', 1, 'RUNNING_READ_ONLY', 'acc', '运行中', 't0', 't0'),
             ('s2', '美团', '演示店', 'DEMO', 1, 'RUNNING_READ_ONLY', 'acc', '运行中', 't0', 't0');
      INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, login_status,
                                     verification_state, adapter_state, adapter_stage, status_message,
                                     created_at, updated_at)
      VALUES ('acc', 's1', '美团', '主号', 'p1', 'LOGGED_IN', 'VERIFIED', 'READ_ONLY_READY', 'ready', '正常',
              't0', 't0');
    )sql");
    for (auto [file, path] : {std::pair{"probe_session.html", "/probe/session"},
                              std::pair{"probe_no_permission.html", "/probe/denied"},
                              std::pair{"probe_permission_notice.html", "/probe/notice"},
                              std::pair{"probe_im_settings.html", "/probe/settings"}}) {
      // A fatal assertion inside a helper only returns from that helper; the wrapper stops SetUp
      // as well.
      ASSERT_NO_FATAL_FAILURE(windows.serve_fixture_file(file, path));
    }
  }

  // Shows `url` in the account's session window.
  void show(const std::string& url) {
    const std::string label = stores::login_window_label(kAccount);
    // The label derives from the account id, so later calls find the same window and move it
    // instead of opening a second one under the same label.
    if (!windows.shell->contains(label)) {
      windows.open(label, "p1", url);
    } else {
      ASSERT_TRUE(windows.shell->navigate(label, url));
    }
    ASSERT_TRUE(windows.wait_page(label, url)) << url;
  }

  // Runs a statement in the page until it gives true.
  bool page_holds(std::string_view expression) {
    const std::string label = stores::login_window_label(kAccount);
    // 200 tries with a 50 ms pause give the page at least 10 seconds before the answer is false,
    // plus the time of the evaluations. A failed try runs the expression again, so it must bear
    // repeating.
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto value = windows.shell->evaluate(label, expression, 2s);
      if (value && value->is_bool() && value->as_bool()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  Result<PlatformSurfaceProbe> run_probe() {
    return probe_platform_surface({.shell = windows.shell.get(), .clients = &clients}, state().db_path(), kAccount);
  }

  std::string account_row() {
    return testing::dump_joined_rows(
        connection_, "SELECT adapter_state, adapter_stage, status_message FROM platform_accounts WHERE id = 'acc'");
  }
  std::string store_rows() {
    return testing::dump_joined_rows(connection_,
                                     "SELECT id, running, runtime_state, health_message FROM stores ORDER BY id");
  }
  // Puts back the values SetUp inserted. The stores update has no WHERE, so s2 is restored along
  // with s1.
  void reset_rows() {
    exec("UPDATE platform_accounts SET adapter_state = 'READ_ONLY_READY', adapter_stage = 'ready', "
         "status_message = '正常' WHERE id = 'acc'; "
         "UPDATE stores SET running = 1, runtime_state = 'RUNNING_READ_ONLY', health_message = '运行中';");
  }

  testing::FakeDesktopClients clients;
  lumora::testing::FixtureAccountWindows windows;
};

TEST_F(SurfaceProbePageTest, ReadsTheSessionPageWithoutWhatItsInputsHold) {
  const std::string url = FixturePageServer::url(domain::kMeituanPharmacyHost, "/probe/session");
  ASSERT_NO_FATAL_FAILURE(show(url));
  // The seller types a password and a reply draft; the other site's frame
  // has left its blank first document.
  ASSERT_TRUE(page_holds(
      "(() => { const set = (el, v) => { el.focus(); el.value = v; el.dispatchEvent(new Event('input', "
      "{bubbles: true})); }; set(document.getElementById('pwd'), 'S3cret-pass-9'); "
      "set(document.querySelector('textarea'), 'draft-reply-55'); return true; })()"));
  // A browser gives null here once the frame holds a cross-origin document, while its initial
  // blank document is still readable. Probing earlier could find a document in the frame and miss
  // the NO_DOCUMENT entry expected below.
  ASSERT_TRUE(page_holds("document.getElementById('other').contentDocument === null"));

  auto probe = run_probe();
  ASSERT_TRUE(probe) << probe.error();
  const std::string text = json::to_text(*probe);
  const json::Value record = *json::from_text<json::Value>(text);
  std::string written_keys;
  // The record is written in its declared order.
  for (std::string_view key : {"account_id", "platform", "url", "title", "body_excerpt", "interactive_elements",
                               "shadow_roots", "im_status", "captured_at", "message"}) {
    ASSERT_NE(record.find(key), nullptr) << key;
    written_keys += (written_keys.empty() ? "" : ",") + std::string(key);
    EXPECT_NE(text.find("\"" + std::string(key) + "\":"), std::string::npos);
  }
  EXPECT_LT(text.find("\"account_id\""), text.find("\"platform\""));
  EXPECT_LT(text.find("\"im_status\""), text.rfind("\"captured_at\""));
  EXPECT_EQ(written_keys, kRecordKeys);

  EXPECT_EQ(probe->url, url);
  EXPECT_EQ(probe->title, "商家后台 - 在线客服");
  EXPECT_NE(probe->body_excerpt.find("[top] 商家后台 - 在线客服"), std::string::npos);
  EXPECT_NE(probe->body_excerpt.find("Shadow DOM"), std::string::npos);
  EXPECT_EQ(probe->message, "已读取登录页面结构；尚未读取或发送平台消息");

  const json::Value& nodes = probe->interactive_elements;
  const json::Value* password = node_where(nodes, "id", "pwd");
  ASSERT_NE(password, nullptr) << text;
  // A password field must not even tell that it is filled or how long its content is, though one
  // has just been typed in.
  EXPECT_EQ(password->find("hasValue"), nullptr);
  EXPECT_EQ(password->find("valueLength"), nullptr);
  const json::Value* account_input = node_where(nodes, "name", "account");
  ASSERT_NE(account_input, nullptr);
  // Other inputs may give a length: 13 is the length of seller-name-1, whose text must not appear
  // in the record.
  EXPECT_EQ(account_input->find("valueLength")->int_if(), 13);
  const json::Value* entry = node_where(nodes, "text", "客服工具");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->find("kind")->as_string(), "customer_service");
  EXPECT_TRUE(entry->find("hasClickHandler")->as_bool());
  const json::Value* framed = node_where(nodes, "text", "聊天记录");
  ASSERT_NE(framed, nullptr);
  // A path starts at top and adds a selector for the frame entered; the ::shadow ending below
  // marks a step into a shadow root instead.
  EXPECT_EQ(framed->find("framePath")->as_string(), "top > #inner");
  const json::Value* shadowed = node_where(nodes, "text", "联系客服");
  ASSERT_NE(shadowed, nullptr);
  EXPECT_EQ(shadowed->find("framePath")->as_string(), "top > #shadow-host::shadow");

  ASSERT_EQ(probe->shadow_roots.size(), 1u);
  EXPECT_EQ(keys_of(probe->shadow_roots.as_array()[0]), "bodyExcerpt,framePath,hostClassName,hostId,hostSelector");
  EXPECT_EQ(probe->shadow_roots.as_array()[0].find("hostId")->as_string(), "shadow-host");

  const json::Value& status = probe->im_status;
  EXPECT_TRUE(status.find("rootPresent")->as_bool());
  EXPECT_EQ(status.find("rootSelector")->as_string(), "#sg-im");
  EXPECT_TRUE(status.find("composerVisible")->as_bool());
  EXPECT_TRUE(status.find("realtimeReady")->as_bool());
  const json::Value& login = *status.find("login");
  EXPECT_TRUE(login.find("pageDetected")->as_bool());
  EXPECT_TRUE(login.find("phoneInputPresent")->as_bool());
  EXPECT_EQ(login.find("smsControlText")->as_string(), "获取验证码");
  const json::Value& settings = *status.find("settings");
  EXPECT_FALSE(settings.find("permissionDenied")->as_bool()) << json::to_text(settings);
  const json::Value& frame_errors = *settings.find("frameErrors");
  // The inner frame could be read, as its 聊天记录 node above shows, so the cross-origin frame is the
  // one entry here.
  ASSERT_EQ(frame_errors.size(), 1u) << json::to_text(frame_errors);
  EXPECT_EQ(frame_errors.as_array()[0].find("framePath")->as_string(), "top > #other");
  EXPECT_EQ(frame_errors.as_array()[0].find("error")->as_string(), "NO_DOCUMENT");

  // Nothing the inputs hold, anywhere; the bubble's 无权限 blocked nothing.
  const std::string audits = testing::dump_joined_rows(connection_, "SELECT action, detail_json FROM audit_events");
  // The secrets are sought in the whole serialised record, not in chosen members, and in the audit
  // rows, so a value that slips into some unexpected member fails here too.
  for (std::string_view secret : kSecrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(audits.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(account_row(), "READ_ONLY_READY|ready|正常\n");
  EXPECT_EQ(store_rows(), "s1|1|RUNNING_READ_ONLY|运行中\ns2|1|RUNNING_READ_ONLY|运行中\n");
}

TEST_F(SurfaceProbePageTest, ThePermissionRouteAndThePagesOwnNoticeBlockTheAccount) {
  struct Case {
    const char* path;
    std::optional<std::string_view> message;  // none: not blocked
  };
  // The route must match as a whole: a query after noPermission still blocks, while
  // noPermissionGuide, which merely begins with it, does not. The settings path appears with and
  // without denied=1, so the query alone decides between a blocked and an untouched account.
  const Case cases[] = {
      {"/probe/denied#/noPermission", kRouteText},
      {"/probe/denied#/noPermission?from=im", kRouteText},
      {"/probe/denied#/noPermissionGuide", std::nullopt},
      {"/probe/notice", kDefaultText},
      {"/probe/settings?denied=1", kDefaultText},
      {"/probe/settings", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The second case leaves the account blocked and s1 stopped, while the third expects untouched
    // rows; without the reset it could fail on what its predecessor wrote.
    reset_rows();
    ASSERT_NO_FATAL_FAILURE(show(FixturePageServer::url(domain::kMeituanMerchantHost, c.path)));
    auto probe = run_probe();
    ASSERT_TRUE(probe) << probe.error();
    if (!c.message) {
      EXPECT_EQ(probe->message, "已读取登录页面结构；尚未读取或发送平台消息");
      EXPECT_EQ(account_row(), "READ_ONLY_READY|ready|正常\n");
      EXPECT_EQ(store_rows(), "s1|1|RUNNING_READ_ONLY|运行中\ns2|1|RUNNING_READ_ONLY|运行中\n");
      continue;
    }
    const std::string message(*c.message);
    EXPECT_EQ(probe->message, message);
    EXPECT_EQ(account_row(), "BLOCKED_PERMISSION|blocked|" + message + "\n");
    // Only s1 is stopped, with the message as its health text; s2 names the same primary account
    // yet keeps its values.
    EXPECT_EQ(store_rows(), "s1|0|BLOCKED|" + message + "\ns2|1|RUNNING_READ_ONLY|运行中\n");
  }
}

TEST_F(SurfaceProbePageTest, ReadsTheImSettingsSwitchAndSaveAction) {
  ASSERT_NO_FATAL_FAILURE(show(FixturePageServer::url(domain::kMeituanMerchantHost, "/probe/settings")));
  auto probe = run_probe();
  ASSERT_TRUE(probe) << probe.error();
  const json::Value& settings = *probe->im_status.find("settings");
  SCOPED_TRACE(json::to_text(settings));
  EXPECT_TRUE(settings.find("pageDetected")->as_bool());
  // An enabled member that is null or not a boolean fails here just as false does.
  EXPECT_EQ(settings.find("enabled")->bool_if(), true);
  EXPECT_EQ(settings.find("stateSource")->as_string(), "CONTROL_STATE");
  EXPECT_EQ(settings.find("labelCandidates")->size(), 1u);
  ASSERT_GE(settings.find("controls")->size(), 1u);
  EXPECT_EQ(settings.find("controls")->as_array()[0].find("ariaChecked")->as_string(), "true");
  ASSERT_EQ(settings.find("saveActions")->size(), 1u);
  EXPECT_EQ(settings.find("saveActions")->as_array()[0].find("text")->as_string(), "保存");
  EXPECT_FALSE(settings.find("permissionDenied")->as_bool());
  EXPECT_FALSE(settings.find("migratedWorkbench")->as_bool());
}

}  // namespace
}  // namespace lumora::sessions
