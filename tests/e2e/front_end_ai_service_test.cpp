// The AI service page inside the real program: a relay saved from the
// provider form together with its key gets an id of its own, the key is
// stored under that id, and the relay card's connection test reaches a fake
// OpenAI-compatible service on loopback with that key.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "support/desktop_program.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::FakeAnswer;
using testing::page_shows;
using testing::text_is_shown;
using namespace std::chrono_literals;

constexpr std::string_view kRelayKey = "sk-e2e-relay-key";

// Sets a field of the relay form the way typing or choosing would, so that
// the page's own change handlers run.
std::string fill_field(const std::string& label, const std::string& value) {
  return "(() => { const label = [...document.querySelectorAll('.ai-form label')].find(l => "
         "l.querySelector('.ai-field__label')?.innerText.trim() === " +
         json::to_text(json::Value(label)) +
         "); const field = label.querySelector('input, select'); "
         "const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype; "
         "Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, " +
         json::to_text(json::Value(value)) +
         "); field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', {bubbles: true})); "
         "return true; })()";
}

std::string click_button(const std::string& scope, const std::string& text) {
  return "(() => { const button = [...document.querySelectorAll(" + json::to_text(json::Value(scope + " button")) +
         ")].find(b => b.innerText.trim().startsWith(" + json::to_text(json::Value(text)) + ")" +
         " && !b.disabled); if (!button) return false; button.click(); return true; })()";
}

TEST(FrontEndAiService, SaveRelayWithKeyAndRunARealConnectionTest) {
  testing::FakeOpenAiServer service;
  service.on("POST", "/chat/completions", FakeAnswer::chat("可用", 4, 1, "qwen-plus"));
  testing::TempDir files;
  // Every address the model centre may reach on its own is the fake's, so no
  // request of this test leaves the machine.
  const auto overrides = files.path() / "service-overrides.json";
  std::ofstream(overrides) << json::to_text(json::Value::object({
      {"ai.text_client.total_ms", 10000},
      {"ai.deepseek_balance_url", service.base_url("/user/balance")},
  }));

  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;

  DesktopProgram program(home.path(), {}, {}, {"LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(program.evaluate(
      "[...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes('AI 服务')).click(), true"));
  ASSERT_TRUE(page_shows(program, "document.querySelector('.ai-service') !== null"));
  // The program has no shared image service command yet: the page reads that
  // as a service not yet provided.
  EXPECT_TRUE(page_shows(program, "document.querySelector('.ai-image')?.innerText.includes('待开通') === true"));

  // The advanced section, relay tab, with the model centre loaded.
  // Opened again on every look: the view is built anew once the model centre
  // has loaded, with the section closed.
  ASSERT_TRUE(page_shows(program, "(() => { const d = document.querySelector('details.ai-advanced');"
                                  " if (d && !d.open) d.open = true; return " +
                                      click_button(".ai-tabs", "中转站") + "; })()"));
  ASSERT_TRUE(page_shows(program, text_is_shown("添加 Provider / 中转站")));

  for (const auto& [label, value] : {std::pair<std::string, std::string>{"名称", "E2E 中转站"},
                                     {"API 地址", service.base_url()},
                                     {"API Key", std::string(kRelayKey)},
                                     {"默认 Model ID（选填）", "qwen-plus"}}) {
    auto filled = program.evaluate(fill_field(label, value));
    ASSERT_TRUE(filled) << label << ": " << filled.error();
  }
  // Text only: the relay then carries exactly one model, the one typed above.
  ASSERT_TRUE(program.evaluate("[...document.querySelectorAll('.ai-form label.ai-check')].find(l => "
                               "l.innerText.includes('图片')).querySelector('input').click(), true"));
  ASSERT_TRUE(page_shows(program, click_button(".ai-form", "保存 Provider")));

  // The saved relay shows with its key, under an id the page chose in the
  // back end's own form.
  ASSERT_TRUE(page_shows(program, "[...document.querySelectorAll('.ai-list .ai-row')].some(r => "
                                  "r.innerText.includes('E2E 中转站') && r.innerText.includes('Key 已配置'))"));
  auto center = program.evaluate("window.__LUMORA_IPC__.invoke('get_ai_model_center', {})");
  ASSERT_TRUE(center) << center.error();
  std::string relay_id;
  for (const auto& provider : center->find("providers")->as_array()) {
    if (provider.find("displayName")->string_if() == "E2E 中转站") relay_id = provider.find("id")->as_string();
  }
  ASSERT_FALSE(relay_id.empty()) << json::to_text(*center);
  EXPECT_TRUE(relay_id.starts_with("custom-") && relay_id.size() == std::string("custom-").size() + 36) << relay_id;

  // The relay card's connection test reaches the fake with the saved key.
  ASSERT_TRUE(program.evaluate("[...document.querySelectorAll('.ai-list .ai-row')].find(r => "
                               "r.innerText.includes('E2E 中转站')).click(), true"));
  ASSERT_TRUE(page_shows(program, "document.querySelector('.ai-detail h3')?.innerText === 'E2E 中转站'"));
  ASSERT_TRUE(page_shows(program, click_button(".ai-detail", "真实连接测试")));
  // The overview's figure always reads "真实连接测试成功": the card's result
  // carries its message after it.
  ASSERT_TRUE(page_shows(program, "document.body.innerText.includes('真实连接测试成功 · ')", 20s));
  ASSERT_EQ(service.request_count(), 1u);
  EXPECT_EQ(service.last_request().header("Authorization"), "Bearer " + std::string(kRelayKey));
  const auto body = service.last_request().json();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("model")->string_if(), "qwen-plus");
}

}  // namespace
}  // namespace lumora
