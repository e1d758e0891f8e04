// The key commands on a real application home: container entries,
// credential rows, the health reset and the media settings a provider key
// points at.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "ai_model_center/key_commands.h"
#include "ai_model_center/model_center_store.h"
#include "command/app_state.h"
#include "model_center_app.h"

namespace lumora::ai_model_center {
namespace {

// Runs the model and provider key commands against a real application home and checks the places a
// key change touches: the key container, the credential and profile rows, and the media settings
// with their separate key. SetUp seeds two providers and a model whose last test failed, so a
// health reset is visible. Each test may add more models, builds a save or clear request through
// model_key or provider_key, runs it, and reads the outcome back from the container and the
// database as well as from the returned view.
class KeyCommands : public testing::ModelCenterApp {
 protected:
  void SetUp() override {
    ModelCenterApp::SetUp();
    // model-1 starts with a failed health state and an error text so that both a save and a clear
    // must be seen to wipe them. custom-r starts without models, which lets each test decide what
    // the media service can pick up from it.
    exec("INSERT INTO ai_provider_profiles (id, display_name, protocol, base_url, created_at, updated_at) VALUES "
         "('custom-r', 'Relay', 'openai_compatible', 'https://relay.test/v1', 'x', 'x'),"
         "('custom-t', 'Text only', 'openai_compatible', 'https://text.test/v1', 'x', 'x');"
         "INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, capabilities_json, health_state, "
         "last_error_kind, last_error_message, created_at, updated_at) VALUES "
         "('model-1', 'custom-t', 'chat', 'Chat', '[\"text\"]', 'key_invalid', 'key_invalid', 'bad', 'x', 'x');");
  }
  // ?1 is bound twice, so the display name equals the id. The caller chooses updated_at because
  // the order of models in the view, and with it the model the media settings take, depends on it.
  void add_model(std::string_view id, std::string_view provider, std::string_view model_id,
                 std::string_view capabilities, std::string_view updated_at) {
    testing::exec_statement(connection(),
                            "INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, "
                            "capabilities_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?1, ?4, 'x', ?5)",
                            {id, provider, model_id, capabilities, updated_at});
  }
  // A load error and an empty container both come back as an empty map, so the clearing test also
  // checks that the file itself is gone.
  ModelKeyContainer keys() { return load_model_keys(state()).value_or(ModelKeyContainer{}); }
  std::string media_settings() { return rows("SELECT media_base_url, vision_model, image_model FROM settings"); }
  // Flattens an error and an absent key into the same nullopt.
  std::optional<std::string> media_key() { return command::media_api_key(state()).value_or(std::nullopt); }
  // Success becomes "ok", so a refusal that did not happen shows up as a readable mismatch against
  // the expected error text.
  std::string error_of(const Result<AiModelCenterView>& result) { return result ? "ok" : result.error(); }

  SaveAiModelKeyInput model_key(std::string id, std::optional<std::string> key, bool clear = false) {
    return SaveAiModelKeyInput{.model_profile_id = std::move(id), .api_key = std::move(key), .clear = clear};
  }
  SaveAiProviderKeyInput provider_key(std::string id, std::optional<std::string> key, bool clear = false) {
    return SaveAiProviderKeyInput{.provider_profile_id = std::move(id), .api_key = std::move(key), .clear = clear};
  }
};

TEST_F(KeyCommands, ModelKeySavesTrimmedMarksTheRowAndResetsHealth) {
  // Ids are matched exactly: the leading space makes this an unknown model, whereas spaces around
  // a key are trimmed.
  EXPECT_EQ(error_of(save_ai_model_key(state(), model_key(" model-1", "k"))), kModelNotFound);
  // The ideographic space U+3000 counts as blank too, and below a missing key is refused like a
  // blank one unless the request clears.
  EXPECT_EQ(error_of(save_ai_model_key(state(), model_key("model-1", " \u3000"))), kApiKeyBlank);
  EXPECT_EQ(error_of(save_ai_model_key(state(), model_key("model-1", std::nullopt))), kApiKeyBlank);
  // A refusal must come before any write, so not even an empty container is created.
  EXPECT_FALSE(std::filesystem::exists(state().ai_model_keys_path()));

  auto saved = save_ai_model_key(state(), model_key("model-1", "  sk-model-1  "));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(keys(), (ModelKeyContainer{{"ai-model:model-1", "sk-model-1"}}));
  ASSERT_EQ(saved->models.size(), 1u);
  EXPECT_TRUE(saved->models[0].key_configured);
  // The state describes the last test, not the presence of a key: a new key has not been tested
  // yet, so key_invalid goes back to not_configured although key_configured is true.
  EXPECT_EQ(saved->models[0].health_state, AiModelHealthState::kNotConfigured);
  EXPECT_EQ(saved->models[0].last_error_kind, std::nullopt);
  EXPECT_EQ(saved->models[0].last_error_message, std::nullopt);
  // SQL equality yields 1, so this row shows that the credential's and the profile's times are one
  // and the same timestamp without knowing the clock. The pattern then pins its form: UTC written
  // as +00:00, with an optional fraction.
  const std::string row = rows(
      "SELECT c.configured, c.last_test_state, c.last_test_at = m.last_test_at, c.updated_at = m.last_test_at, "
      "m.updated_at = m.last_test_at, m.last_test_at FROM ai_model_credentials c JOIN ai_model_profiles m "
      "ON m.id = c.model_profile_id");
  EXPECT_TRUE(std::regex_match(row, std::regex(R"(1\|not_configured\|1\|1\|1\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00\n)")))
      << row;

  // clear wins over a key sent along with it: sk-ignored is never stored.
  auto cleared = save_ai_model_key(state(), model_key("model-1", "sk-ignored", true));
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_TRUE(keys().empty());
  // Removing the last entry removes the file, while the credential row stays and is only marked 0.
  EXPECT_FALSE(std::filesystem::exists(state().ai_model_keys_path()));
  EXPECT_FALSE(cleared->models[0].key_configured);
  EXPECT_EQ(rows("SELECT configured FROM ai_model_credentials"), "0\n");
}

TEST_F(KeyCommands, ClearingAModelWithoutAKeyStillResetsIt) {
  // Nothing was ever saved for model-1, so the credential row is created by the clear itself,
  // already unconfigured.
  auto cleared = save_ai_model_key(state(), model_key("model-1", std::nullopt, true));
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(rows("SELECT credential_ref, configured FROM ai_model_credentials"), "ai-model:model-1|0\n");
  EXPECT_EQ(rows("SELECT health_state, last_error_kind FROM ai_model_profiles"), "not_configured|NULL\n");
}

TEST_F(KeyCommands, ProviderKeyPointsTheMediaServiceAtItsVisionAndImageModels) {
  const std::string defaults = media_settings();
  EXPECT_EQ(error_of(save_ai_provider_key(state(), provider_key("custom-x", "k"))), kRelayNotFound);
  EXPECT_EQ(error_of(save_ai_provider_key(state(), provider_key("custom-t", "  "))), kApiKeyBlank);

  // A provider without vision or image models changes no setting.
  ASSERT_TRUE(save_ai_provider_key(state(), provider_key("custom-t", " sk-text ")));
  EXPECT_EQ(keys(), (ModelKeyContainer{{"ai-provider:custom-t", "sk-text"}}));
  EXPECT_EQ(media_settings(), defaults);
  EXPECT_EQ(media_key(), std::nullopt);

  // The view lists newer models first, so the older of two vision models is
  // the last one met and wins.
  add_model("model-v-new", "custom-r", "vision-new", R"(["vision"])", "2025-02-01T00:00:00.000Z");
  add_model("model-v-old", "custom-r", "vision-old", R"(["vision","text"])", "2025-01-01T00:00:00.000Z");
  add_model("model-i", "custom-r", "image-1", R"(["image_generation"])", "2025-01-15T00:00:00.000Z");
  auto saved = save_ai_provider_key(state(), provider_key("custom-r", " sk-relay "));
  // Worked through in view order: vision-new (February) is met first, then image-1, then
  // vision-old (1 January), which replaces vision-new. The settings take the service's model_id,
  // not the profile id.
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(media_settings(), "https://relay.test/v1|vision-old|image-1\n");
  EXPECT_EQ(media_key(), "sk-relay");
  EXPECT_TRUE(std::filesystem::exists(state().media_key_path()));
  const auto relay = std::find_if(saved->providers.begin(), saved->providers.end(),
                                  [](const AiProviderProfileView& p) { return p.id == "custom-r"; });
  ASSERT_NE(relay, saved->providers.end());
  EXPECT_TRUE(relay->key_configured);

  // Clearing leaves the media service and its key as they are.
  ASSERT_TRUE(save_ai_provider_key(state(), provider_key("custom-r", "ignored", true)));
  // Only custom-r's entry goes; the container is shared, so the other provider's key must survive
  // the rewrite.
  EXPECT_EQ(keys(), (ModelKeyContainer{{"ai-provider:custom-t", "sk-text"}}));
  EXPECT_EQ(media_settings(), "https://relay.test/v1|vision-old|image-1\n");
  EXPECT_EQ(media_key(), "sk-relay");
}

// A model without a key of its own is tested with its provider's key: a new
// or cleared provider key makes that test say nothing of the key now in use.
TEST_F(KeyCommands, AProviderKeyChangeUndoesOnlyTheTestsMadeWithIt) {
  // Three models separate the cases: one with its own key, one relying on custom-t's key, and one
  // under another provider. Only the second may lose its health.
  add_model("model-own", "custom-t", "own", R"(["text"])", "2025-01-01T00:00:00.000Z");
  add_model("model-shared", "custom-t", "shared", R"(["text"])", "2025-01-01T00:00:00.000Z");
  add_model("model-other", "custom-r", "other", R"(["text"])", "2025-01-01T00:00:00.000Z");
  ASSERT_TRUE(save_ai_model_key(state(), model_key("model-own", "sk-own")));
  const auto all_healthy = [&] {
    exec("UPDATE ai_model_profiles SET health_state = 'healthy', last_error_kind = NULL, last_error_message = NULL");
  };
  const auto health = [&] {
    // The pattern takes in model-own, model-other and model-shared but leaves out the seeded
    // model-1, which also belongs to custom-t.
    return rows("SELECT id, health_state FROM ai_model_profiles WHERE id GLOB 'model-[os]*' ORDER BY id");
  };
  const std::string shared_reset = "model-other|healthy\nmodel-own|healthy\nmodel-shared|not_configured\n";

  // Saving runs first so that the clearing pass has a provider key to remove. Health is set back
  // to healthy in each pass, otherwise the second reset could not be told from the first.
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "cleared" : "saved");
    all_healthy();
    auto changed = save_ai_provider_key(state(), provider_key("custom-t", "sk-new", clear));
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(health(), shared_reset);
    const auto shared = std::find_if(changed->models.begin(), changed->models.end(),
                                     [](const AiModelProfileView& m) { return m.id == "model-shared"; });
    ASSERT_NE(shared, changed->models.end());
    EXPECT_EQ(shared->health_state, AiModelHealthState::kNotConfigured);
  }

  // A refused key changes no health.
  all_healthy();
  EXPECT_EQ(error_of(save_ai_provider_key(state(), provider_key("custom-t", " "))), kApiKeyBlank);
  EXPECT_EQ(health(), "model-other|healthy\nmodel-own|healthy\nmodel-shared|healthy\n");
}

TEST_F(KeyCommands, AnImageOnlyProviderKeepsTheVisionModel) {
  // The address carries spaces and a trailing slash on purpose: it must reach media_base_url
  // exactly as the provider row holds it.
  exec("INSERT INTO ai_provider_profiles (id, display_name, protocol, base_url, created_at, updated_at) VALUES "
       "('custom-i', 'Images', 'openai_compatible', ' https://img.test/v1/ ', 'x', 'x')");
  add_model("model-i", "custom-i", "kolors", R"(["image_generation"])", "x");
  // Remembered before the save because a provider with no vision model must replace the address
  // and image model only.
  const std::string vision = rows("SELECT vision_model FROM settings");
  ASSERT_TRUE(save_ai_provider_key(state(), provider_key("custom-i", "sk-img")));
  EXPECT_EQ(rows("SELECT media_base_url, image_model FROM settings"), " https://img.test/v1/ |kolors\n");
  EXPECT_EQ(rows("SELECT vision_model FROM settings"), vision);
}

}  // namespace
}  // namespace lumora::ai_model_center
