// The customer-service surface command through the real command layer
// (lumora-invoke), where there is no desktop program and so no window: each
// way answers its own text where it first needs a window, after the checks
// that come before it, and records nothing.
#include <gtest/gtest.h>

#include <string>

#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"

namespace lumora::sessions {
namespace {

// Runs the command as a separate process on a home directory holding one store and four accounts,
// and judges it by exit code and error output. SetUp writes the rows, invoke hands the same home
// to the child, and the test finally counts audit rows through its own connection.
class CustomerServiceSurfaceInvokeTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenedHomeTest::SetUp());
    // All four accounts belong to a 美团 store, yet j1 and x1 are answered as 京东 and 闲鱼, so the
    // platform of the account row counts and not that of its store.
    ASSERT_NO_FATAL_FAILURE(exec(R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', '美团', '店', 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, enabled, created_at, updated_at)
VALUES ('j1', 's1', '京东', '京东号', 'p-j1', 1, 't0', 't0'),
       ('m1', 's1', '美团', '美团号', 'p-m1', 1, 't0', 't0'),
       ('x1', 's1', '闲鱼', '闲鱼号', 'p-x1', 1, 't0', 't0'),
       ('off', 's1', '美团', '停用号', 'p-off', 0, 't0', 't0');
)sql"));
  }

  testing::ProcessResult invoke(std::string_view arguments) {
    return testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(),
                                 "open_platform_customer_service", std::string(arguments)});
  }
};

TEST_F(CustomerServiceSurfaceInvokeTest, WithoutADesktopEachWayAnswersItsText) {
  struct Case {
    std::string arguments;
    std::string text;
  };
  // The texts fix the order of the checks: off is refused as disabled, and x1 as the wrong
  // platform, before a window is missed. " im_settings " passes as IM_SETTINGS and "chat" is
  // reported as CHAT, so the surface is trimmed and put in capitals first; null is answered like a
  // surface left out.
  const Case cases[] = {
      {R"({"accountId":"nobody"})", "账号 nobody 不存在或已停用"},
      {R"({"accountId":"off","surface":"CHAT_RECORDS"})", "账号 off 不存在或已停用"},
      {R"({"accountId":"j1"})", "京东官方咚咚 Web 会话尚未建立，请先在软件内登录京东账号"},
      {R"({"accountId":"m1"})", "软件内登录会话尚未建立，请先打开该账号"},
      {R"({"accountId":"m1","surface":" im_settings "})", "软件内登录会话尚未建立，请先打开该账号"},
      {R"({"accountId":"m1","surface":null})", "软件内登录会话尚未建立，请先打开该账号"},
      {R"({"accountId":"m1","surface":"chat"})", "不支持的客服诊断入口: CHAT"},
      {R"({"accountId":"x1","surface":"IM_SETTINGS"})", "平台 闲鱼 的账号不能打开美团新客服设置；该设置只属于美团账号"},
      {R"({"surface":"CHAT_RECORDS"})", "invalid args `accountId` for command `open_platform_customer_service`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = invoke(c.arguments);
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_NE(result.err.find(c.text), std::string::npos) << result.err;
  }
  EXPECT_EQ(testing::dump_joined_rows(connection_,
                                      "SELECT COUNT(*) FROM audit_events WHERE entity_type = 'platform_account'"),
            "0\n");
}

}  // namespace
}  // namespace lumora::sessions
