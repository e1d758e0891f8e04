// No developer's word reaches the seller: not in the built front end, not in
// what any view of the real program shows, not in the texts of the update
// check and the operations snapshot. The home holds what used to bring them
// out: an untitled refund task decided in this program, a relay speaking the
// OpenAI-compatible protocol, no update service.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "support/desktop_program.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::DesktopProgram;
using testing::evaluated;
using testing::page_shows;
using testing::text_is_shown;

// Words of the code, the protocol and the storage that no seller should
// read, and the stored task-type codes.
constexpr auto kBundleWords = std::to_array<std::string_view>({
    "Command ", "not found", "SQLite", "REFUND", "ADDRESS_CHANGE", "ORDER_CANCEL", "INVENTORY_ADJUST",
    "PRODUCT_PRICE_CHANGE", "ORDER_AFTER_SALES", "PRESCRIPTION_REVIEW", "COMPLIANCE_AUDIT",
});
// The bundle must send "operator" and "openai_compatible" as stored values;
// on the screen and in shown texts they never appear; nor do the stored
// names of audit actions, decisions, policy values, fact sources, runtime
// states and model failure kinds, nor a service's own failure wording.
constexpr auto kShownWords = std::to_array<std::string_view>({
    "operator", "openai_compatible", "Command ", "operations.bootstrap", "store.created", "ignored",
    "not_shipped", "risk_level", "local_analyzer", "key_invalid", "provider_error", "network",
    "Couldn't connect", "Connection refused", "Unauthorized", "rules 规则模式", "idle", "normal", "执行器 ready",
});

std::vector<std::string_view> words_in(const std::string& text, bool bundle_only) {
  std::vector<std::string_view> found;
  for (std::string_view word : kBundleWords) {
    if (text.find(word) != std::string::npos) found.push_back(word);
  }
  if (!bundle_only) {
    for (std::string_view word : kShownWords) {
      if (text.find(word) != std::string::npos) found.push_back(word);
    }
  }
  return found;
}

std::string joined(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view word : words) out += "[" + std::string(word) + "]";
  return out;
}

std::string invoke(const fs::path& home, const std::string& command, const std::string& args) {
  auto run = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.string(), command, args});
  EXPECT_EQ(run.exit_code, 0) << command << ": " << run.err << run.out;
  return run.out;
}

constexpr std::string_view kSeed = R"sql(
  INSERT INTO stores(id, platform, name, account_label, reply_mode, created_at, updated_at)
    VALUES ('s1', '美团', '美团社区药房', '主账号', 'auto', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
  INSERT INTO workflow_tasks(id, task_type, status, risk_level, store_id, payload_json, requested_by, approved_by,
                             created_at, updated_at, approved_at)
    VALUES ('task-refund', 'REFUND', 'APPROVED', 'HIGH', 's1', '{}', 'operator', 'operator',
            '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', '2026-01-01T00:05:00Z');
)sql";

TEST(DeveloperWords, NoneInTheBuiltFrontEnd) {
  const fs::path dist = fs::path(LUMORA_BINARY_DIR) / "frontend_dist";
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    const std::string name = entry.path().extension().string();
    if (!entry.is_regular_file() || (name != ".js" && name != ".html" && name != ".css")) continue;
    std::stringstream text;
    text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
    EXPECT_EQ(joined(words_in(text.str(), true)), "") << entry.path();
    ++files;
  }
  EXPECT_GE(files, 3);
}

TEST(DeveloperWords, NoneOnAnyViewNorInTheShownTextsOfTheAnswers) {
  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  testing::run_home_sql(home.path(), std::string(kSeed));
  const auto center = json::parse(invoke(
      home.path(), "save_ai_provider_profile",
      R"({"input":{"displayName":"本机中转","protocol":"openai_compatible","baseUrl":"http://127.0.0.1:9/v1",)"
      R"("description":"","providerKind":"relay","autoScopes":["text"],"defaultModelId":"deepseek-chat",)"
      R"("enabled":true}})"));
  ASSERT_TRUE(center);
  // A failed test of the relay leaves the service's own wording (curl's
  // "Couldn't connect …") in its records; the page reads it in words.
  std::string relay_id;
  for (const auto& provider : center->find("providers")->as_array()) {
    if (provider.find("displayName")->string_if() == "本机中转") relay_id = provider.find("id")->as_string();
  }
  ASSERT_FALSE(relay_id.empty());
  invoke(home.path(), "save_ai_provider_key",
         json::to_text(json::Value::object({{"input", json::Value::object({{"providerProfileId", relay_id},
                                                                           {"apiKey", "sk-words-test"},
                                                                           {"clear", false}})}})));
  const auto tested = json::parse(invoke(home.path(), "test_ai_provider_connection",
                                         json::to_text(json::Value::object(
                                             {{"providerProfileId", relay_id}, {"modelId", "deepseek-chat"}}))));
  ASSERT_TRUE(tested);
  EXPECT_EQ(tested->find("errorKind")->string_if(), "network") << json::to_text(*tested);

  // The update check answers an unconfigured service rather than no command.
  const auto update = json::parse(invoke(home.path(), "check_for_update", "{}"));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->find("state")->as_string(), "UNCONFIGURED");
  EXPECT_TRUE(update->find("checkedAt")->is_null());

  // The task reads in words: its kind as title, the decider as a person.
  const auto operations = json::parse(invoke(home.path(), "bootstrap_operations", "{}"));
  ASSERT_TRUE(operations);
  const json::Value* tasks = operations->find("approvals");
  ASSERT_TRUE(tasks != nullptr && tasks->is_array() && !tasks->as_array().empty()) << json::to_text(*operations);
  const json::Value& task = tasks->as_array().front();
  EXPECT_EQ(task.find("title")->as_string(), "退款 / 售后 本地任务");
  EXPECT_EQ(task.find("reviewer")->as_string(), "本机管理员");

  DesktopProgram program(home.path());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  // Every view of the sidebar, the product library and, in the AI service
  // view, the relay list under the advanced settings.
  struct View {
    std::string open;
    std::string shows;
  };
  const auto nav = [](const std::string& label) {
    return "[...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes('" + label +
           "')).click(), true";
  };
  const std::vector<View> views = {
      {nav("经营总览"), "今日客户咨询"},
      {nav("AI 客服"), "会话"},
      {nav("业务审批"), "业务审批中心"},
      {"[...document.querySelectorAll('.ap-row')][0]?.click(), true", "本机管理员"},
      {nav("AI 服务"), "高级设置"},
      {"document.querySelector('details.ai-advanced').open = true, "
       "[...document.querySelectorAll('[role=tab]')].find(b => b.innerText.includes('中转站')).click(), true",
       "OpenAI-compatible"},
      {"[...document.querySelectorAll('.ai-list .ai-row')].find(r => r.innerText.includes('本机中转')).click(), true",
       "网络连接失败"},
      {nav("业务审批"), "业务审批中心"},
      {"[...document.querySelectorAll('button')].find(b => b.innerText.includes('审批规则')).click(), true",
       "发货状态 等于 未发货"},
      {nav("业务记录"), "业务记录"},
      {nav("系统设置"), "更新服务未配置"},
      {"document.querySelector('details.st-advanced').open = true, true", "验收"},
  };
  for (const View& view : views) {
    ASSERT_TRUE(program.evaluate(view.open)) << view.open;
    EXPECT_TRUE(page_shows(program, text_is_shown(view.shows))) << view.shows;
    const auto shown = program.evaluate("document.body.innerText");
    ASSERT_TRUE(shown && shown->is_string());
    EXPECT_EQ(joined(words_in(shown->as_string(), false)), "") << "after opening for " << view.shows;
  }
  // The product library, reached from the AI customer-service view.
  ASSERT_TRUE(program.evaluate(nav("AI 客服")));
  ASSERT_TRUE(page_shows(program, text_is_shown("商品设置")));
  ASSERT_TRUE(program.evaluate(
      "[...document.querySelectorAll('button')].find(b => b.innerText.trim() === '商品设置').click(), true"));
  EXPECT_TRUE(page_shows(program, "document.querySelector('.shell-breadcrumb')?.innerText.includes('商品设置')"));
  EXPECT_EQ(evaluated(program, "document.querySelector('.shell-breadcrumb').innerText.includes('Lumora\\nLumora')"),
            "false");
  const auto library = program.evaluate("document.body.innerText");
  ASSERT_TRUE(library && library->is_string());
  EXPECT_EQ(joined(words_in(library->as_string(), false)), "");
}

}  // namespace
}  // namespace lumora
