// The login-window commands through the real command layer (lumora-invoke),
// where there is no desktop program: a web-view login cannot open and
// leaves nothing behind, while hiding, checking and the auto-reconnect
// switch still answer the operations snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "command/command_context.h"
#include "common/json/json.h"
#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"

namespace lumora::stores {
namespace {

class LoginWindowInvokeTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenedHomeTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(exec(R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s-pdd', '拼多多', '拼多多店', 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, status_message, enabled,
  created_at, updated_at) VALUES
  ('a-pdd', 's-pdd', '拼多多', '拼多多主号', 'p-pdd', 'before', 1, 't0', 't0'),
  ('a-off', 's-pdd', '拼多多', '停用号', 'p-off', 'before', 0, 't0', 't0');
)sql"));
  }

  testing::ProcessResult invoke(std::string_view command, std::string_view arguments) {
    return testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command), std::string(arguments)});
  }
  std::string stored(std::string_view sql) { return testing::dump_joined_rows(connection_, sql); }
  // The account's view in an answered operations snapshot.
  static const json::Value* account_view(const json::Value& snapshot, std::string_view id) {
    for (const json::Value& account : snapshot.find("accounts")->as_array()) {
      if (account.find("id")->string_if() == id) return &account;
    }
    return nullptr;
  }
};

TEST_F(LoginWindowInvokeTest, AWebLoginCannotOpenWithoutTheDesktopAndWritesNothing) {
  struct Case {
    std::string account;
    std::string text;
  };
  const Case cases[] = {
      {"a-pdd", std::string(command::kNoDesktopText)},
      {"a-off", "启用中的账号档案 a-off 不存在"},
  };
  for (const Case& c : cases) {
    auto result = invoke("open_platform_login", R"({"accountId":")" + c.account + "\"}");
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_NE(result.err.find(c.text), std::string::npos) << result.err;
  }
  EXPECT_EQ(stored("SELECT status_message FROM platform_accounts WHERE id IN ('a-pdd', 'a-off')"), "before\nbefore\n");
  EXPECT_EQ(stored("SELECT COUNT(*) FROM audit_events WHERE entity_id IN ('a-pdd', 'a-off')"), "0\n");
  EXPECT_FALSE(std::filesystem::exists(state().paths().local_data_dir / "webview2" / "accounts" / "p-pdd"));
}

TEST_F(LoginWindowInvokeTest, HideCheckAndAutoReconnectAnswerTheSnapshotWithoutADesktop) {
  auto hidden = invoke("hide_platform_login", R"({"accountId":"a-off"})");
  ASSERT_EQ(hidden.exit_code, 0) << hidden.err;
  EXPECT_EQ(stored("SELECT status_message FROM platform_accounts WHERE id = 'a-off'"),
            "软件内登录窗口已转入离屏后台，登录资料保留在本机\n");

  auto checked = invoke("check_platform_login", R"({"accountId":"a-pdd"})");
  ASSERT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(stored("SELECT status_message FROM platform_accounts WHERE id = 'a-pdd'"),
            "登录窗口未打开；请先在软件内启动登录\n");
  auto unknown = invoke("check_platform_login", R"({"accountId":"a-none"})");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(unknown.err.starts_with("账号档案 a-none 不存在")) << unknown.err;

  auto switched = invoke("account_set_auto_reconnect", R"({"accountId":"a-pdd","enabled":false})");
  ASSERT_EQ(switched.exit_code, 0) << switched.err;
  auto snapshot = json::parse(switched.out);
  ASSERT_TRUE(snapshot) << switched.out;
  const json::Value* view = account_view(*snapshot, "a-pdd");
  ASSERT_NE(view, nullptr) << switched.out;
  EXPECT_EQ(*view->find("auto_reconnect"), json::Value(false));
  EXPECT_EQ(stored("SELECT action FROM audit_events WHERE entity_id IN ('a-pdd', 'a-off') ORDER BY id"),
            "platform_account.login_window_hidden\nplatform_account.login_checked\n"
            "platform_account.auto_reconnect_changed\n");
}

}  // namespace
}  // namespace lumora::stores
