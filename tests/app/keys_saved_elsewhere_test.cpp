// The program keeps running while the seller saves the settings from another
// process on the same home (lumora-invoke here). The keys it holds follow
// their files: its next buyer reply goes out with the other process's key
// and model together, never the new settings row with the key the program
// read at its start; a key cleared there is no longer sent, shown as saved
// or taken as ready for automatic reception, and one saved there is.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "common/json/json.h"
#include "conversations/fake_model_settings.h"
#include "conversations/running_store.h"
#include "fakes/fake_openai_server.h"
#include "sessions/reception_jobs.h"
#include "support/opened_home.h"
#include "support/run_process.h"

namespace lumora::app {
namespace {

using testing::FakeAnswer;

class KeysSavedElsewhere : public OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec("PRAGMA foreign_keys = OFF");
    exec(conversations::kRunningStore);
    server_.on("POST", "/chat/completions", FakeAnswer::chat("可以的，您放心。", 30, 8));
    const LaneSizes lanes{.interactive = 1, .short_commands = 2, .outside_cap = 4};
    dispatcher_ = std::make_unique<CommandDispatcher>(command_table(), state().paths(), &state(), lanes);
  }

  // The settings form as the other process saves it: the fake service with
  // `model`, and the key members of `keys`.
  json::Value settings_input(std::string_view model, json::Object keys) {
    json::Object input{
        {"default_mode", "auto"}, {"confidence_threshold", 0.9}, {"reply_delay_ms", 0}, {"max_auto_replies", 2},
        {"quiet_hours_enabled", false}, {"quiet_hours_start", "22:00"}, {"quiet_hours_end", "07:00"},
        {"ai_provider", "openai_compatible"}, {"ai_base_url", server_.base_url("/v1")}, {"ai_model", model},
        {"redact_logs", true}, {"risk_keywords", ""}, {"sensitive_alert_enabled", false},
        {"sensitive_alert_keywords", ""}, {"system_prompt", "提示"}, {"fallback_reply", "稍等，我帮您确认。"},
        {"media_base_url", server_.base_url("/v1")}, {"vision_model", "vision-model"},
        {"image_model", "image-model"}, {"gateway_enabled", true},
    };
    for (auto& [name, value] : keys) input.insert_or_assign(name, std::move(value));
    return json::Value::object({{"input", json::Value(std::move(input))}});
  }

  void save_elsewhere(const json::Value& arguments) {
    const auto done = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "save_settings", json::to_text(arguments)});
    ASSERT_EQ(done.exit_code, 0) << done.err;
  }

  command::CommandAnswer run(std::string_view command, std::string_view arguments) {
    auto answer = dispatcher_->invoke_and_wait(command, *json::parse(arguments));
    dispatcher_->wait_idle();
    return answer;
  }

  // What the program's settings view says of the two keys.
  std::pair<bool, bool> keys_shown() {
    const auto answer = run("bootstrap", "{}");
    EXPECT_TRUE(answer.ok) << answer.body;
    const auto snapshot = json::parse(answer.body);
    const json::Value* settings = snapshot ? snapshot->find("settings") : nullptr;
    if (settings == nullptr) return {};
    return {settings->find("has_api_key")->bool_if().value_or(false),
            settings->find("has_media_api_key")->bool_if().value_or(false)};
  }

  testing::FakeOpenAiServer server_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

TEST_F(KeysSavedElsewhere, TheRunningProgramsNextReplySendsTheKeyAndModelSavedByAnotherProcess) {
  struct Case {
    const char* name;
    std::string model;
    json::Object keys;
    std::optional<std::string> sent;  // the Authorization of the reply's call; none when nothing is sent
    bool model_key_shown;
    bool media_key_shown;
  };
  const Case cases[] = {
      {"another key and model", "second-model", {{"api_key", "sk-second"}}, "Bearer sk-second", true, false},
      {"a media key besides", "second-model", {{"media_api_key", "sk-media"}}, "Bearer sk-second", true, true},
      {"the keys cleared", "third-model", {{"clear_api_key", true}, {"clear_media_api_key", true}}, std::nullopt,
       false, false},
      {"a key again", "fourth-model", {{"api_key", "sk-fourth"}}, "Bearer sk-fourth", true, false},
  };
  auto first = ai_model_center::save_settings(
      state(), conversations::fake_model_settings(server_.base_url("/v1"), "sk-first"));
  ASSERT_TRUE(first) << first.error();
  int message = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(save_elsewhere(settings_input(c.model, c.keys)));
    EXPECT_EQ(keys_shown(), std::pair(c.model_key_shown, c.media_key_shown));
    auto ready = sessions::automatic_reception_ready(connection_, state());
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(*ready, c.model_key_shown) << "a store is stopped for a missing key only when none is saved";

    const std::size_t before = server_.request_count();
    const auto answer = run("simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小王","text":"在吗)" +
                                                     std::to_string(++message) + R"("}})");
    ASSERT_TRUE(answer.ok) << answer.body;
    if (!c.sent) {
      EXPECT_EQ(server_.request_count(), before) << "no call goes out with a key that was cleared";
      continue;
    }
    ASSERT_GT(server_.request_count(), before);
    const auto request = server_.last_request();
    EXPECT_EQ(request.header("Authorization"), c.sent);
    EXPECT_EQ(request.json()->find("model")->string_if(), c.model);
  }
}

}  // namespace
}  // namespace lumora::app
