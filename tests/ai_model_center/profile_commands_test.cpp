// The provider and model profile commands on a real application home.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "ai_model_center/model_center_commands.h"
#include "ai_model_center/model_center_store.h"
#include "model_center_app.h"
#include "support/file_probe.h"

namespace lumora::ai_model_center {
namespace {

// Runs the save and delete commands for providers and models on an application state, then reads
// the tables back with SQL. model_input and provider_input build complete requests, so a test
// changes just the fields it is about, and error_of reduces a result to its error text. Keys live
// in a second store beside the database, the key container, which put_key fills and keys() reads,
// and the tests check that a command keeps the two in step. Expected table texts rely on rows()
// joining columns with a bar and ending each row with a newline.
class ProfileCommands : public testing::ModelCenterApp {
 protected:
  SaveAiModelProfileInput model_input(std::string provider_id, std::string model_id,
                                      std::optional<std::string> id = std::nullopt) {
    SaveAiModelProfileInput input;
    input.id = std::move(id);
    input.provider_id = std::move(provider_id);
    input.model_id = std::move(model_id);
    input.display_name = "模型";
    // The outer spaces are deliberate: a later check expects the stored description without them.
    input.description = " 说明 ";
    input.model_type = AiModelType::kText;
    input.capabilities = {AiModelCapability::kText};
    input.call_scopes = {AiModelCallScope::kCustomerReply};
    input.enabled = true;
    return input;
  }
  SaveAiProviderProfileInput provider_input(std::string display_name, std::optional<std::string> id = std::nullopt) {
    SaveAiProviderProfileInput input;
    input.id = std::move(id);
    input.display_name = std::move(display_name);
    input.protocol = "openai_compatible";
    input.base_url = " https://relay.test/v1/ ";
    input.description = "中转站";
    input.provider_kind = AiProviderKind::kRelay;
    input.enabled = true;
    return input;
  }
  // Writes the container directly, without going through a key-saving command, so a test can place
  // a key even before its profile exists.
  void put_key(std::string entry, std::string key) {
    ASSERT_TRUE(update_model_keys(state(), [&](ModelKeyContainer& keys) -> Status {
      keys[entry] = key;
      return {};
    }));
  }
  // A failed load marks the test as failed but still returns an empty container, so callers can
  // compare the result without checking it first.
  ModelKeyContainer keys() {
    auto loaded = load_model_keys(state());
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : ModelKeyContainer{};
  }
  // Returning "ok" for success lets one comparison demand both a refusal and its exact text.
  std::string error_of(const Result<AiModelCenterView>& result) { return result ? "ok" : result.error(); }
};

TEST_F(ProfileCommands, ModelChecksRunInOrderAndARefusalWritesNothing) {
  // Provider, model ID and name are blank together, so the reported error shows which check comes
  // first. The next inputs fill one field at a time to reach the following check.
  SaveAiModelProfileInput blank = model_input(" ", " ");
  blank.display_name = "\u3000";
  EXPECT_EQ(error_of(save_ai_model_profile(state(), blank)), "Provider不能为空");
  EXPECT_EQ(error_of(save_ai_model_profile(state(), model_input("deepseek", " "))), "模型 ID不能为空");
  SaveAiModelProfileInput unnamed = model_input("deepseek", "deepseek-chat");
  unnamed.display_name = "";
  EXPECT_EQ(error_of(save_ai_model_profile(state(), unnamed)), "模型名称不能为空");
  // With the three texts filled in, the provider lookup is what refuses. A blank provider gets the
  // blank message above, so that check runs before the lookup.
  EXPECT_EQ(error_of(save_ai_model_profile(state(), model_input("nope", "deepseek-chat"))), "所选 Provider 不存在");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ai_model_profiles"), "0\n");
}

TEST_F(ProfileCommands, ModelIdsCredentialsAndUniqueness) {
  // An id of spaces counts as no id, so the command generates one. The spaces around the provider
  // and model ids are trimmed before storing.
  auto created = save_ai_model_profile(state(), model_input(" deepseek ", " deepseek-chat ", "  "));
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(created->models.size(), 1u);
  const AiModelProfileView& model = created->models[0];
  // The generated id is "model-" followed by a random UUID: the fixed 4 marks version 4, and 8, 9,
  // a or b marks the variant.
  EXPECT_TRUE(std::regex_match(model.id, std::regex("model-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << model.id;
  EXPECT_EQ(model.provider_id, "deepseek");
  EXPECT_EQ(model.model_id, "deepseek-chat");
  EXPECT_EQ(model.description, "说明");
  EXPECT_EQ(model.call_scopes, std::vector<AiModelCallScope>{AiModelCallScope::kCustomerReply});
  // A credential row is written even without a key. It holds the container's entry name and
  // configured = 0, never the key itself.
  EXPECT_EQ(rows("SELECT credential_ref, configured FROM ai_model_credentials"), "ai-model:" + model.id + "|0\n");

  // The key is there before the profile is. Saving the profile must find it in the container and
  // store configured = 1.
  put_key("ai-model:model-own", "sk-own");
  SaveAiModelProfileInput own = model_input("deepseek", "deepseek-reasoner", "model-own");
  own.capabilities = {};
  auto saved = save_ai_model_profile(state(), own);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(rows("SELECT configured FROM ai_model_credentials WHERE model_profile_id = 'model-own'"), "1\n");
  // The other model has no key, so this first entry must be the profile just saved: the view does
  // not list the older one first.
  EXPECT_TRUE(saved->models[0].key_configured);
  EXPECT_TRUE(saved->models[0].capabilities.empty());

  // A different profile id does not help, because the first model already uses deepseek-chat under
  // deepseek. The count stays at 2.
  auto duplicate = save_ai_model_profile(state(), model_input("deepseek", "deepseek-chat", "model-other"));
  EXPECT_EQ(error_of(duplicate), "该 Provider 下已有模型配置使用模型 ID：deepseek-chat");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ai_model_profiles"), "2\n");
}

TEST_F(ProfileCommands, ProviderChecksTheLinkFirstAndStoresNormalisedValues) {
  // The empty name is wrong too, so getting the link's error proves that the link is checked
  // before the name.
  SaveAiProviderProfileInput bad_link = provider_input("");
  bad_link.recommended_config_url = "http://relay.test/register";
  EXPECT_EQ(error_of(save_ai_provider_profile(state(), bad_link)),
            "推荐配置链接只允许 HTTPS（本地开发可使用 localhost/127.0.0.1）");
  EXPECT_EQ(error_of(save_ai_provider_profile(state(), provider_input(" "))), "Provider名称不能为空");
  SaveAiProviderProfileInput no_protocol = provider_input("R");
  no_protocol.protocol = " ";
  EXPECT_EQ(error_of(save_ai_provider_profile(state(), no_protocol)), "接口协议不能为空");
  SaveAiProviderProfileInput placeholder = provider_input("R");
  placeholder.base_url = "https://api.example.com/v1";
  EXPECT_EQ(error_of(save_ai_provider_profile(state(), placeholder)),
            "api.example.com 是示例占位地址，不是真实接口。请填写服务商控制台给出的 API 地址");
  // Three providers exist before any save succeeds, so 3 means that none of the four refusals
  // added a row.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ai_provider_profiles"), "3\n");

  SaveAiProviderProfileInput input = provider_input(" 中转站 ", "custom-fixed");
  input.recommended_config_url = " HTTPS://Relay.TEST ";
  auto saved = save_ai_provider_profile(state(), input);
  ASSERT_TRUE(saved) << saved.error();
  // The description column holds more than the description: kind and link are packed with it into
  // prefixed JSON, so the column cannot be compared with the plain input.
  EXPECT_EQ(rows("SELECT display_name, base_url, description, built_in FROM ai_provider_profiles "
                 "WHERE id = 'custom-fixed'"),
            "中转站|https://relay.test/v1|@ai-provider-v2:{\"description\":\"中转站\",\"providerKind\":\"relay\","
            "\"recommendedConfigUrl\":\"https://relay.test/\"}|0\n");

  // Saving over a built-in provider changes its name but must leave built_in at 1, as that flag is
  // what bars its deletion.
  SaveAiProviderProfileInput builtin = provider_input("DeepSeek 官方", "deepseek");
  builtin.provider_kind = AiProviderKind::kDirect;
  ASSERT_TRUE(save_ai_provider_profile(state(), builtin));
  EXPECT_EQ(rows("SELECT display_name, built_in FROM ai_provider_profiles WHERE id = 'deepseek'"),
            "DeepSeek 官方|1\n");
}

// A tested model stays tested through an edit only while the edit leaves
// what the test reached: the model id at its provider, the provider's
// address and protocol. A new name, description or switch keeps it.
TEST_F(ProfileCommands, AnEditKeepsTheHealthOnlyWhileTheTestedEndpointStays) {
  ASSERT_TRUE(save_ai_provider_profile(state(), provider_input("甲", "custom-a")));
  ASSERT_TRUE(save_ai_provider_profile(state(), provider_input("乙", "custom-b")));
  struct Case {
    std::string_view name;
    std::function<Result<AiModelCenterView>()> edit;
    std::string_view health;
  };
  // Each edit runs from the same tested start. The first two leave the endpoint alone, and the
  // other four each change one part of it.
  const Case cases[] = {
      {"model renamed",
       [this] {
         auto input = model_input("custom-a", "chat-1", "model-t");
         input.display_name = "改名";
         input.enabled = false;
         return save_ai_model_profile(state(), input);
       },
       "healthy"},
      {"provider described anew",
       [this] {
         auto input = provider_input("甲方", "custom-a");
         input.description = "新的说明";
         // Differs from the original input by spaces and a slash, yet normalises to the stored
         // address. Comparing the raw input would wrongly reset the health.
         input.base_url = "https://relay.test/v1";
         return save_ai_provider_profile(state(), input);
       },
       "healthy"},
      {"model id changed",
       [this] { return save_ai_model_profile(state(), model_input("custom-a", "chat-2", "model-t")); },
       "not_configured"},
      {"model moved to another provider",
       [this] { return save_ai_model_profile(state(), model_input("custom-b", "chat-1", "model-t")); },
       "not_configured"},
      {"provider address changed",
       [this] {
         auto input = provider_input("甲", "custom-a");
         input.base_url = "https://other-relay.test/v1";
         return save_ai_provider_profile(state(), input);
       },
       "not_configured"},
      {"provider protocol changed",
       [this] {
         auto input = provider_input("甲", "custom-a");
         // The address stays the same here, so the protocol alone has to be enough to reset the
         // health.
         input.protocol = "ollama";
         return save_ai_provider_profile(state(), input);
       },
       "not_configured"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(std::string(one.name));
    // Saving provider and model again undoes the edit of the previous round, such as chat-2 going
    // back to chat-1.
    ASSERT_TRUE(save_ai_provider_profile(state(), provider_input("甲", "custom-a")));
    ASSERT_TRUE(save_ai_model_profile(state(), model_input("custom-a", "chat-1", "model-t")));
    // Has to follow both saves, since restoring the endpoint is itself an edit that resets the
    // health. Setting the column directly stands in for a successful test call.
    exec("UPDATE ai_model_profiles SET health_state = 'healthy', last_error_kind = NULL WHERE id = 'model-t'");
    auto edited = one.edit();
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(rows("SELECT health_state FROM ai_model_profiles WHERE id = 'model-t'"), std::string(one.health) + "\n");
  }
}

TEST_F(ProfileCommands, AutoScopesEnsureTheDefaultModelsOnce) {
  SaveAiProviderProfileInput input = provider_input(" 中转站 ", "custom-r");
  // The repeated scope must not add its models twice. "image" brings two models, one for
  // generation and one for recognition, and "text" brings one.
  input.auto_scopes = {"image", "text", "image"};
  ASSERT_TRUE(save_ai_provider_profile(state(), input));
  const std::string listing_sql =
      "SELECT model_id, display_name, description, capabilities_json, enabled, health_state FROM ai_model_profiles "
      "WHERE provider_id = 'custom-r' ORDER BY model_id";
  // Ordered by model_id as bytes, so the upper-case K and Q come before the lower-case d. The
  // display names start with the trimmed provider name.
  const std::string expected =
      "Kwai-Kolors/Kolors|中转站 图片生成|自动配置：商品图生成（可再改）|{\"schemaVersion\":2,\"modelType\":"
      "\"image_generation\",\"capabilities\":[\"image_generation\"],\"callScopes\":[\"image_generation\"]}|1|"
      "not_configured\n"
      "Qwen/Qwen3-VL-30B-A3B-Instruct|中转站 图片识别|自动配置：商品识别与视觉质检|{\"schemaVersion\":2,\"modelType\":"
      "\"vision\",\"capabilities\":[\"vision\"],\"callScopes\":[\"product_recognition\"]}|1|not_configured\n"
      "deepseek-chat|中转站 文字模型|自动配置：客服回复与知识库|{\"schemaVersion\":2,\"modelType\":\"text\","
      "\"capabilities\":[\"text\",\"structured_output\"],\"callScopes\":[\"customer_reply\",\"knowledge_base\"]}|1|"
      "not_configured\n";
  EXPECT_EQ(rows(listing_sql), expected);
  // Models added this way get no credential row, unlike those saved through the model command.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ai_model_credentials"), "0\n");

  // Renames one default model by hand. After the second save, 3|1 means that nothing was added and
  // the user's name was not overwritten.
  exec("UPDATE ai_model_profiles SET display_name = '我的文字模型' WHERE model_id = 'deepseek-chat'");
  ASSERT_TRUE(save_ai_provider_profile(state(), input));
  EXPECT_EQ(rows("SELECT COUNT(*), SUM(display_name = '我的文字模型') FROM ai_model_profiles"), "3|1\n");

  SaveAiProviderProfileInput other = provider_input("Other", "custom-o");
  // Neither spelling makes the save fail, and "images" must add no image models.
  other.auto_scopes = {"Text", "images"};
  // Takes the place of deepseek-chat as the text model, so qwen-plus is the one row expected at
  // the end.
  other.default_model_id = "qwen-plus";
  ASSERT_TRUE(save_ai_provider_profile(state(), other));
  other.auto_scopes = {"text"};
  ASSERT_TRUE(save_ai_provider_profile(state(), other));
  EXPECT_EQ(rows("SELECT model_id FROM ai_model_profiles WHERE provider_id = 'custom-o'"), "qwen-plus\n");
}

TEST_F(ProfileCommands, DeletesRemoveProfilesThenTheirKeys) {
  ASSERT_TRUE(save_ai_provider_profile(state(), provider_input("Relay", "custom-r")));
  ASSERT_TRUE(save_ai_model_profile(state(), model_input("custom-r", "m1", "model-1")));
  ASSERT_TRUE(save_ai_model_profile(state(), model_input("custom-r", "m2", "model-2")));
  ASSERT_TRUE(save_ai_model_profile(state(), model_input("deepseek", "deepseek-chat", "model-3")));
  put_key("ai-model:model-1", "k1");
  put_key("ai-model:model-2", "k2");
  put_key("ai-model:model-3", "k3");
  put_key("ai-provider:custom-r", "kp");
  put_key("ai-provider:deepseek", "kd");
  // A call record of the provider about to be deleted. History has to outlive the profile, so the
  // view must still show one call afterwards.
  exec("INSERT INTO ai_model_call_records (id, request_id, provider, model, operation, status, created_at) "
       "VALUES ('c1', 'r', 'Relay', 'm1', 'customer_incoming', 'success', '2025-01-01T00:00:00.000Z')");

  // Taken before three refused deletes: an unknown model, a built-in provider and an unknown
  // provider. None of them may touch the key file.
  const std::string container_before = testing::read_bytes(state().ai_model_keys_path());
  EXPECT_EQ(error_of(delete_ai_model(state(), "model-x")), kModelNotFound);
  EXPECT_EQ(error_of(delete_ai_provider(state(), "deepseek")), kBuiltinProviderNotDeletable);
  EXPECT_EQ(error_of(delete_ai_provider(state(), "custom-x")), kProviderNotFound);
  EXPECT_EQ(testing::read_bytes(state().ai_model_keys_path()), container_before);

  auto after_provider = delete_ai_provider(state(), "custom-r");
  ASSERT_TRUE(after_provider) << after_provider.error();
  // Deleting the provider removes its own key and those of its two models, which leaves 2 of the 5
  // entries.
  EXPECT_EQ(keys(), (ModelKeyContainer{{"ai-model:model-3", "k3"}, {"ai-provider:deepseek", "kd"}}));
  EXPECT_EQ(after_provider->models.size(), 1u);
  EXPECT_EQ(after_provider->recent_calls.size(), 1u);

  auto after_model = delete_ai_model(state(), "model-3");
  ASSERT_TRUE(after_model) << after_model.error();
  // Deleting a model takes only that model's key. The key of its provider stays, even though no
  // model is left.
  EXPECT_EQ(keys(), (ModelKeyContainer{{"ai-provider:deepseek", "kd"}}));
  EXPECT_TRUE(after_model->models.empty());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM ai_model_credentials"), "0\n");
}

}  // namespace
}  // namespace lumora::ai_model_center
