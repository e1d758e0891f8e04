// The AI service page inside the real program: a relay saved from the
// provider form together with its key gets an id of its own, the key is
// stored under that id, and the relay card's connection test reaches a fake
// OpenAI-compatible service on loopback with that key. Once its text model
// has passed its own test, every reader of "which model answers" names it:
// the page's figures, the settings' acceptance run (which calls it) and the
// intake of a buyer message. A service that refuses at HTTP 200 in its own
// words, or whose answer breaks off, is read by that reason. A one-key
// configuration that reaches no service says so on the quick panel within
// its probes' time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <vector>
#include <string>

#include "common/json/json.h"
#include "conversations/running_store.h"
#include "fakes/fake_openai_server.h"
#include "support/desktop_program.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::DesktopProgram;
using testing::FakeAnswer;
using testing::keep_picture;
using testing::open_view;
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
  ASSERT_TRUE(page_shows(program, open_view("AI 服务")));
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

  // A service that is reached but answers without any text: the card says
  // so in the model centre's words, not that the network is down.
  service.on("POST", "/chat/completions", FakeAnswer::chat(" "));
  ASSERT_TRUE(page_shows(program, click_button(".ai-detail", "真实连接测试")));
  ASSERT_TRUE(page_shows(program,
                         "document.body.innerText.includes('连接失败：服务商返回错误 · 兼容接口已连接，但没有返回生成内容 · ')",
                         20s));
  EXPECT_TRUE(page_shows(program, "!document.body.innerText.includes('网络连接失败')"));

  // A service that refuses at HTTP 200 in its own words (an account in
  // arrears), and one whose answer breaks off: the card gives that reason,
  // not that the address or model ID is wrong.
  for (const auto& [answer, words] : {
           std::pair<FakeAnswer, std::string>{FakeAnswer::json(200, R"({"code":30001,"msg":"账户已欠费"})"),
                                              "连接失败：服务商返回错误 · 账户已欠费 · "},
           {FakeAnswer::chat("可用").declaring(4000),
            "连接失败：服务商返回错误 · 服务器返回的内容不完整，传输中途中断；请稍后重试 · "}}) {
    service.on("POST", "/chat/completions", answer);
    ASSERT_TRUE(page_shows(program, click_button(".ai-detail", "真实连接测试")));
    EXPECT_TRUE(page_shows(program, "document.body.innerText.includes(" + json::to_text(json::Value(words)) + ")", 20s))
        << words;
    EXPECT_TRUE(page_shows(program, "!document.body.innerText.includes('请核对 API 地址和模型 ID')"));
  }
}


// Beside the running store (running_store.h), one product whose facts a
// person confirmed.
constexpr std::string_view kStoreSeed = R"sql(
  UPDATE settings SET default_mode = 'auto';
  INSERT INTO products (id, store_id, platform_product_id, title, category, enabled, created_at, updated_at)
    VALUES ('p1', 's1', 'a', '云雾绿茶', '绿茶', 1, 't', 't');
  INSERT INTO product_knowledge (id, product_id, name, analysis_status, human_confirmed, created_at, updated_at)
    VALUES ('k1', 'p1', '云雾绿茶', 'confirmed', 1, 't', 't');
  INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) VALUES
    ('k1-1', 'k1', 'feature', '清香回甘', 1.0, 'human_confirmed'),
    ('k1-2', 'k1', 'specification', '每罐250克', 1.0, 'human_confirmed');
)sql";

std::string open_advanced_tab(const std::string& tab) {
  return "(() => { const d = document.querySelector('details.ai-advanced');"
         " if (d && !d.open) d.open = true; return " +
         click_button(".ai-tabs", tab) + "; })()";
}

TEST(FrontEndAiService, TheTestedModelIsTheOneThatAnswersEverywhere) {
  testing::FakeOpenAiServer service;
  service.on("POST", "/chat/completions", FakeAnswer::chat("您好，云雾绿茶清香回甘，每罐250克。", 12, 8, "qwen-plus"));
  // The four one-key services: each holds its answer past the probe's limit.
  testing::FakeOpenAiServer silent;
  silent.on("GET", "/models", FakeAnswer::json(200, R"({"data":[]})").delayed(10s));
  testing::TempDir files;
  const auto overrides = files.path() / "service-overrides.json";
  std::ofstream(overrides) << json::to_text(json::Value::object({
      {"ai.text_client.total_ms", 10000},
      {"ai.deepseek_balance_url", service.base_url("/user/balance")},
      {"ai.siliconflow_base_url", silent.base_url("/a")},
      {"ai.deepseek_base_url", silent.base_url("/b")},
      {"ai.zavri_base_url", silent.base_url("/c")},
      {"ai.openai_base_url", silent.base_url("/d")},
      {"ai.probe_client.connect_ms", 1000},
      {"ai.probe_client.total_ms", 1500},
  }));

  testing::TempDir home;
  auto init = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  testing::run_home_sql(home.path(), conversations::kRunningStore + std::string(kStoreSeed));
  const std::string env = "LUMORA_SERVICE_OVERRIDES=" + overrides.string();

  auto running = std::make_unique<DesktopProgram>(home.path(), std::vector<std::string>{}, std::string{},
                                                  std::vector<std::string>{env});
  DesktopProgram& program = *running;
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("经营总览")));
  ASSERT_TRUE(page_shows(program, open_view("AI 服务")));
  ASSERT_TRUE(page_shows(program, "document.querySelector('.ai-service') !== null"));
  // Nothing tested yet: the rules would answer, and the figure says so; the
  // store stopped for want of a text model, so no reception runs.
  EXPECT_TRUE(page_shows(program, "document.querySelector('.ai-figures').innerText.includes('店铺接通后使用基础接待')"));

  // An unreachable one-key configuration: "正在配置…" while the probes run,
  // then the reason on the quick panel, in well under the probes' limits.
  ASSERT_TRUE(program.evaluate(testing::fill(".ai-quick input[type=password]", "sk-offline-key")));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(page_shows(program, click_button(".ai-quick", "保存并配好")));
  EXPECT_TRUE(page_shows(program, "document.querySelector('.ai-quick').innerText.includes('正在配置…')"));
  ASSERT_TRUE(page_shows(program, "document.querySelector('.ai-quick').innerText.includes('没有连上任何已知的模型服务商')",
                         20s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_EQ(silent.request_count(), 4u);
  keep_picture(program, "ai-service-offline.png");

  // The relay, its key and its model, then the relay's and the model's tests.
  ASSERT_TRUE(page_shows(program, open_advanced_tab("中转站")));
  ASSERT_TRUE(page_shows(program, text_is_shown("添加 Provider / 中转站")));
  for (const auto& [label, value] : {std::pair<std::string, std::string>{"名称", "E2E 中转站"},
                                     {"API 地址", service.base_url()},
                                     {"API Key", std::string(kRelayKey)},
                                     {"默认 Model ID（选填）", "qwen-plus"}}) {
    auto filled = program.evaluate(fill_field(label, value));
    ASSERT_TRUE(filled) << label << ": " << filled.error();
  }
  ASSERT_TRUE(page_shows(program, click_button(".ai-form", "保存 Provider")));
  ASSERT_TRUE(page_shows(program, "[...document.querySelectorAll('.ai-list .ai-row')].some(r => "
                                  "r.innerText.includes('E2E 中转站'))"));
  ASSERT_TRUE(program.evaluate("[...document.querySelectorAll('.ai-list .ai-row')].find(r => "
                               "r.innerText.includes('E2E 中转站')).click(), true"));
  ASSERT_TRUE(page_shows(program, click_button(".ai-detail", "真实连接测试")));
  ASSERT_TRUE(page_shows(program, "document.body.innerText.includes('真实连接测试成功 · ')", 20s));

  ASSERT_TRUE(page_shows(program, open_advanced_tab("文字模型")));
  ASSERT_TRUE(page_shows(program, "(() => { const row = [...document.querySelectorAll('.ai-list .ai-row')].find(r => "
                                  "r.innerText.includes('qwen-plus')); if (!row) return false; row.click(); "
                                  "return true; })()"));
  ASSERT_TRUE(page_shows(program, "document.querySelector('.ai-detail')?.innerText.includes('qwen-plus') === true"));
  ASSERT_TRUE(page_shows(program, click_button(".ai-detail", "真实连接测试")));
  ASSERT_TRUE(page_shows(program, "[...document.querySelectorAll('.ai-detail')].some(d => "
                                  "d.innerText.includes('正常'))", 20s));

  // The figures follow the model status (refreshed every 15 s): the model,
  // not the rules, answers once the stopped store is connected, and the
  // balance figure no longer speaks of local rules.
  EXPECT_TRUE(page_shows(program, "[...document.querySelectorAll('.ai-figure')].find(f => f.innerText.includes('本地兜底'))"
                                  "?.querySelector('.ai-figure__note')?.innerText === '店铺接通后由 qwen-plus 接待，模型异常仍可接待'",
                         40s));
  ASSERT_TRUE(page_shows(program, open_view("经营总览")));
  ASSERT_TRUE(page_shows(program, open_view("AI 服务")));
  EXPECT_TRUE(page_shows(program, "(() => { const f = document.querySelector('.ai-figures')?.innerText ?? '';"
                                  " return f.includes('OpenAI 兼容接口') && !f.includes('本地规则'); })()",
                         20s));
  keep_picture(program, "ai-service-model.png");

  // The settings' acceptance run names the model and calls it.
  ASSERT_TRUE(page_shows(program, open_view("系统设置")));
  ASSERT_TRUE(page_shows(program, "(() => { const d = document.querySelector('details.st-advanced');"
                                  " if (!d) return false; d.open = true; return true; })()"));
  ASSERT_TRUE(page_shows(program, text_is_shown("验收将调用接待客户的文字模型：qwen-plus"), 30s));
  const std::size_t before_acceptance = service.request_count();
  ASSERT_TRUE(page_shows(program, "(() => { const box = [...document.querySelectorAll('.st-check')].find(l => "
                                  "l.innerText.includes('我确认开始真实模型验收'))?.querySelector('input');"
                                  " if (!box) return false; if (!box.checked) box.click(); return box.checked; })()"));
  ASSERT_TRUE(page_shows(program, click_button(".st-advanced", "开始 20 轮验收")));
  ASSERT_TRUE(page_shows(program, text_is_shown("已完成回放"), 60s));
  EXPECT_TRUE(page_shows(program, "document.querySelector('.st-report')?.innerText.includes('qwen-plus') === true"));
  EXPECT_GE(service.request_count(), before_acceptance + 20);
  EXPECT_EQ(service.last_request().header("Authorization"), "Bearer " + std::string(kRelayKey));
  EXPECT_EQ(service.last_request().json()->find("model")->string_if(), "qwen-plus");

  ASSERT_TRUE(program.evaluate("document.querySelector('.st-report').scrollIntoView({block: 'center'}), true"));
  keep_picture(program, "acceptance-report.png");
  // A buyer message on the running store is answered by the same model. The
  // program stops a store whose platform login it cannot check: it is closed
  // first and the fixture store started again.
  running.reset();
  testing::run_home_sql(home.path(), "UPDATE stores SET running = 1 WHERE id = 's1'");
  const std::size_t before_message = service.request_count();
  auto message = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string(), "simulate_incoming",
                                       R"({"input":{"store_id":"s1","customer_name":"小王","text":"云雾绿茶怎么样？"}})"},
                                      {env});
  ASSERT_EQ(message.exit_code, 0) << message.err;
  EXPECT_GT(service.request_count(), before_message)
      << testing::home_rows(home.path(), "SELECT action || ' ' || detail_json FROM audit_events WHERE action LIKE "
                                         "'message.incoming%'");
  EXPECT_EQ(service.last_request().json()->find("model")->string_if(), "qwen-plus");
  EXPECT_EQ(testing::home_rows(home.path(), "SELECT DISTINCT provider || '|' || model FROM ai_model_call_records "
                                            "WHERE operation = 'customer_incoming'"),
            "openai_compatible|qwen-plus\n");
}

}  // namespace
}  // namespace lumora
