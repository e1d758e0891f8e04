// The role dialog's commands through the real command layer: the first read
// seeds and stores the default, a save normalises what it stores, answers
// with what was sent and records the audit event, and a bad argument never
// reaches the body.
#include <gtest/gtest.h>

#include "stores/invoked_home.h"

namespace lumora::pipeline {
namespace {

using RoleProfileCommands = stores::InvokedHome;

TEST_F(RoleProfileCommands, FirstReadStoresTheDefaultProfile) {
  EXPECT_EQ(rows("SELECT count(*) FROM ai_role_profile"), "0\n");
  auto first = run("get_ai_role_profile", "{}");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out,
            R"({"storeId":"default","storeName":"","serviceName":"店铺客服","serviceStyle":"friendly",)"
            R"("replyLength":"concise","emojiPolicy":"none","customerAddress":"您","customRules":[],)"
            R"("servicePrinciples":["先理解客户当前问题，再给出可确认的简短答复"],)"
            R"("prohibitedPromises":["不承诺未核实的价格、库存、时效、退款或订单修改结果"]})" "\n");
  EXPECT_EQ(rows("SELECT id, service_name FROM ai_role_profile"), "default|店铺客服\n");
}

TEST_F(RoleProfileCommands, SaveStoresNormalisedAndAnswersAsSent) {
  auto saved = run("save_ai_role_profile",
                             R"({"profile":{"storeId":"12","storeName":"药房","serviceName":"小露",)"
                             R"("serviceStyle":" Friendly ","emojiPolicy":"GENTLE","customRules":["a","a"]}})");
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(saved.out,
            R"({"storeId":"default","storeName":"","serviceName":"小露","serviceStyle":" Friendly ",)"
            R"("replyLength":"concise","emojiPolicy":"GENTLE","customerAddress":"您","customRules":["a","a"],)"
            R"("servicePrinciples":[],"prohibitedPromises":[]})" "\n");
  EXPECT_EQ(rows("SELECT service_style, emoji_policy, custom_rules_json FROM ai_role_profile"),
            R"(friendly|gentle|["a","a"])" "\n");
  EXPECT_EQ(rows("SELECT entity_type, entity_id, detail_json FROM audit_events WHERE action = 'customer.role_saved'"),
            R"(settings|ai-role|{"customRuleCount":2,"emojiPolicy":"GENTLE","prohibitedPromiseCount":0,)"
            R"("replyLength":"concise","serviceName":"小露","servicePrincipleCount":0,"serviceStyle":" Friendly "})" "\n");
  EXPECT_EQ(invoke("get_ai_role_profile", "{}").find("serviceStyle")->string_if(), "friendly");
}

TEST_F(RoleProfileCommands, RefusalsAnswerTheirTextAndStoreNothing) {
  EXPECT_EQ(invoke_error("save_ai_role_profile",
                         R"({"profile":{"storeId":"default","serviceName":"小露","serviceStyle":"friendly",)"
                         R"("customerAddress":"一二三四五六七八九十一二三四五六七八九十一"}})"),
            "客户称呼需为 1 到 20 个字符");
  std::string missing = invoke_error("save_ai_role_profile", R"({"profile":{"storeId":"default","serviceName":"小露"}})");
  EXPECT_NE(missing.find("profile"), std::string::npos) << missing;
  EXPECT_NE(missing.find("serviceStyle"), std::string::npos) << missing;
  EXPECT_EQ(rows("SELECT count(*) FROM ai_role_profile"), "0\n");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'customer.role_saved'"), "0\n");
}

// The profile and its audit event go together: a disk that refuses the
// event (a trigger answering as a full disk does) leaves the stored profile
// as it was, the first one as much as a change.
TEST_F(RoleProfileCommands, AFailedAuditWriteLeavesTheProfileAsItWas) {
  exec("CREATE TRIGGER refuse_role_audit BEFORE INSERT ON audit_events WHEN NEW.action = 'customer.role_saved' "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  constexpr std::string_view kSave =
      R"({"profile":{"storeId":"default","serviceName":"小露","serviceStyle":"friendly"}})";
  EXPECT_NE(invoke_error("save_ai_role_profile", kSave), "");
  EXPECT_EQ(rows("SELECT count(*) FROM ai_role_profile"), "0\n");

  exec("DELETE FROM ai_role_profile");
  invoke("get_ai_role_profile", "{}");
  const std::string seeded = rows("SELECT * FROM ai_role_profile");
  EXPECT_NE(invoke_error("save_ai_role_profile",
                         R"({"profile":{"storeId":"default","serviceName":"小雨","serviceStyle":"sales"}})"),
            "");
  EXPECT_EQ(rows("SELECT * FROM ai_role_profile"), seeded);
}

}  // namespace
}  // namespace lumora::pipeline
