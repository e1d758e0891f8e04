// The model-centre enumerations, the command inputs as the command layer
// reads them (with the exact error texts), and the stored profile metadata.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ai_model_center/profile_records.h"
#include "command/command_args.h"
#include "common/json/json.h"

namespace lumora::ai_model_center {
namespace {

// Pins down the JSON forms of the model-centre types: enumeration names, command inputs given as
// objects or arrays, and the metadata texts kept for providers and models. read_input sends parsed
// arguments through command::read_argument, so its errors carry the command and key, while
// decode_error calls the JSON decoder directly and shows the bare message. expect_input_errors
// builds on read_input and adds the shared prefix, so its cases list just what differs. The
// metadata tests compare the built text exactly and then check what the readers make of incomplete
// or malformed text.
template <class T>
Result<T> read_input(std::string_view command, std::string_view arguments_json, std::string_view key = "input") {
  auto arguments = json::parse(arguments_json);
  EXPECT_TRUE(arguments) << arguments_json;
  // The payload points into the local `arguments`, so the value has to be read out before this
  // function returns.
  command::CommandCall call{.command = command, .payload = &*arguments, .raw_bytes = false};
  return command::read_argument<T>(call, key);
}

// Success gives "ok", so a test can either compare the exact message or just require that the text
// was refused.
template <class T>
std::string decode_error(std::string_view json_text) {
  auto value = json::from_text<T>(json_text);
  return value ? std::string("ok") : value.error().message;
}

TEST(ModelEnums, NamesAreExactAndBothShapesDecode) {
  // The same word decodes into two enumerations; the requested type decides which names are known.
  EXPECT_EQ(json::from_text<AiModelCapability>(R"("vision")"), AiModelCapability::kVision);
  EXPECT_EQ(json::from_text<AiModelType>(R"("vision")"), AiModelType::kVision);
  // The second accepted shape is an object with one member, named after the variant and holding
  // null.
  EXPECT_EQ(json::from_text<AiProviderKind>(R"({"relay": null})"), AiProviderKind::kRelay);
  auto scope = json::from_value<AiModelCallScope>(json::Value::object({{"knowledge_base", nullptr}}));
  EXPECT_EQ(scope, AiModelCallScope::kKnowledgeBase);

  // Names are matched by exact case, and the message lists the accepted names in a fixed order.
  EXPECT_EQ(decode_error<AiModelCapability>(R"("Vision")"),
            "unknown variant `Vision`, expected one of `text`, `vision`, `image_generation`, `structured_output`, "
            "`embedding`, `tool_call`");
  // Nothing is trimmed before matching, so a leading space makes the name unknown.
  EXPECT_NE(decode_error<AiModelCapability>(R"(" vision")"), "ok");
  // With two variants the message joins them with "or"; longer lists use "one of".
  EXPECT_EQ(decode_error<AiProviderKind>(R"("Direct")"), "unknown variant `Direct`, expected `direct` or `relay`");
  EXPECT_EQ(decode_error<AiModelCallScope>(R"("general")"),
            "unknown variant `general`, expected one of `customer_reply`, `product_recognition`, "
            "`image_generation`, `knowledge_base`");
  // The sets overlap but are not interchangeable: "general" is no capability, and
  // "structured_output" and "tool_call" are capabilities but not model types.
  EXPECT_NE(decode_error<AiModelCapability>(R"("general")"), "ok");
  EXPECT_NE(decode_error<AiModelType>(R"("structured_output")"), "ok");
  EXPECT_NE(decode_error<AiModelType>(R"("tool_call")"), "ok");
  // The object shape fails with a value other than null, with no member and with two members. The
  // last three are types that cannot name a variant at all.
  for (const char* refused : {R"({"relay": 1})", "{}", R"({"direct": null, "relay": null})", "1", "null", "[]"}) {
    EXPECT_NE(json::from_value<AiProviderKind>(*json::parse(refused)).error().message, "") << refused;
  }

  // Lists are written as they stand, so order and duplicates survive; removing repeats is not the
  // encoder's work.
  const std::vector<AiModelCallScope> scopes = {AiModelCallScope::kCustomerReply, AiModelCallScope::kKnowledgeBase,
                                                AiModelCallScope::kCustomerReply};
  EXPECT_EQ(json::to_text(scopes), R"(["customer_reply","knowledge_base","customer_reply"])");
  EXPECT_EQ(json::to_text(std::vector<AiModelCapability>{}), "[]");
}

TEST(ProfileInputs, ObjectFormTakesDefaultsAndSkipsUnknownMembers) {
  // "apiKey" and "extra" are unknown members and are skipped whatever their type. An "id" of null
  // reads the same as a missing one.
  auto provider = read_input<SaveAiProviderProfileInput>(
      "save_ai_provider_profile",
      R"({"input":{"displayName":"中转","protocol":"openai_compatible","baseUrl":"https://r.test/v1",)"
      R"("description":"d","enabled":true,"apiKey":"sk-secret","extra":[1,2],"id":null}})");
  ASSERT_TRUE(provider) << provider.error();
  EXPECT_FALSE(provider->id);
  EXPECT_EQ(provider->provider_kind, AiProviderKind::kDirect);
  EXPECT_FALSE(provider->recommended_config_url);
  EXPECT_TRUE(provider->auto_scopes.empty());
  EXPECT_EQ(provider->default_model_id, "");

  // "capabilities" may be empty but has to be present, whereas a missing model type becomes
  // general and missing call scopes become an empty list.
  auto model = read_input<SaveAiModelProfileInput>(
      "save_ai_model_profile",
      R"({"input":{"providerId":"p","modelId":"m","displayName":"n","description":"","capabilities":[],)"
      R"("enabled":false}})");
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->model_type, AiModelType::kGeneral);
  EXPECT_TRUE(model->capabilities.empty());
  EXPECT_TRUE(model->call_scopes.empty());

  // A missing key stays distinct from an empty one, because the field is optional; "clear" must be
  // given.
  auto key = read_input<SaveAiModelKeyInput>("save_ai_model_key", R"({"input":{"modelProfileId":"m","clear":false}})");
  ASSERT_TRUE(key) << key.error();
  EXPECT_FALSE(key->api_key);
}

// The command is part of each case because the error text repeats it.
struct InputErrorCase {
  std::string_view command;
  std::string_view arguments;
  std::string_view expected;  // the text after "invalid args `input` for command `<command>`: "
};

template <class T>
void expect_input_errors(std::initializer_list<InputErrorCase> cases) {
  for (const InputErrorCase& c : cases) {
    auto read = read_input<T>(c.command, c.arguments);
    // Stops at the first case that is wrongly accepted, since there is no error text to compare
    // then.
    ASSERT_FALSE(read) << c.arguments;
    EXPECT_EQ(read.error(), fmt::format("invalid args `input` for command `{}`: {}", c.command, c.expected))
        << c.arguments;
  }
}

// Members are visited in key order, not in the order written, and missing fields are reported
// after the members present. So {"enabled":"yes"} complains about the type and not about the
// absent displayName.
TEST(ProfileInputs, ErrorTextsNameTheFirstOffenceInKeyOrder) {
  // A default covers absence only: providerKind may be left out, but null is refused. The array
  // form must give all 10 elements, so 9 fail even though the last one has a default in the object
  // form.
  expect_input_errors<SaveAiProviderProfileInput>({
      {"save_ai_provider_profile",
       R"({"input":{"displayName":"x","protocol":"p","baseUrl":"u","description":"","enabled":true,"providerKind":null}})",
       "invalid type: null, expected string or map"},
      {"save_ai_provider_profile",
       R"({"input":{"id":7,"displayName":"x","protocol":"p","baseUrl":"u","description":"","enabled":true}})",
       "invalid type: integer `7`, expected a string"},
      // baseUrl sorts before protocol, so its error is the one reported.
      {"save_ai_provider_profile", R"({"input":{"protocol":1,"baseUrl":2}})",
       "invalid type: integer `2`, expected a string"},
      {"save_ai_provider_profile", R"({"input":{"enabled":"yes"}})",
       "invalid type: string \"yes\", expected a boolean"},
      {"save_ai_provider_profile", R"({"input":{"enabled":true}})", "missing field `displayName`"},
      {"save_ai_provider_profile", R"({"input":["c-1","n","p","u","d","direct",null,[]]})",
       "invalid length 9, expected struct SaveAiProviderProfileInput with 10 elements"},
      {"save_ai_provider_profile", R"({"input":["c-1","n","p","u"]})",
       "invalid length 4, expected struct SaveAiProviderProfileInput with 10 elements"},
      {"save_ai_provider_profile", R"({"input":"text"})",
       "invalid type: string \"text\", expected struct SaveAiProviderProfileInput"},
  });
  // A wrong element inside a list surfaces as the plain variant error, without its position or the
  // field's name.
  expect_input_errors<SaveAiModelProfileInput>({
      {"save_ai_model_profile",
       R"({"input":{"providerId":"p","modelId":"m","displayName":"n","description":"","enabled":true}})",
       "missing field `capabilities`"},
      {"save_ai_model_profile",
       R"({"input":{"providerId":"p","modelId":"m","displayName":"n","description":"","enabled":true,)"
       R"("capabilities":["Text"]}})",
       "unknown variant `Text`, expected one of `text`, `vision`, `image_generation`, `structured_output`, "
       "`embedding`, `tool_call`"},
  });
  // Too few and too many elements are worded differently: 2 names the struct and its 3 elements, 4
  // asks for fewer.
  expect_input_errors<SaveAiModelKeyInput>({
      {"save_ai_model_key", R"({"input":{"modelProfileId":"m"}})", "missing field `clear`"},
      {"save_ai_model_key", R"({"input":["m",null]})",
       "invalid length 2, expected struct SaveAiModelKeyInput with 3 elements"},
      {"save_ai_model_key", R"({"input":["m",null,true,1]})", "invalid length 4, expected fewer elements in array"},
      {"save_ai_model_key", R"({"input":null})", "invalid type: null, expected struct SaveAiModelKeyInput"},
  });

  // When the key itself is missing, the command's name appears twice: once in the shared prefix
  // and once in the inner message.
  auto missing = read_input<SaveAiProviderKeyInput>("save_ai_provider_key", R"({"other":1})");
  EXPECT_EQ(missing.error(), "invalid args `input` for command `save_ai_provider_key`: command save_ai_provider_key "
                             "missing required key input");
  // Elements follow the field order: profile id, key, clear. A null in the middle means that no
  // key was given.
  auto by_position = read_input<SaveAiModelKeyInput>("save_ai_model_key", R"({"input":["m",null,true]})");
  ASSERT_TRUE(by_position) << by_position.error();
  EXPECT_FALSE(by_position->api_key);
  EXPECT_TRUE(by_position->clear);
}

TEST(ProviderDescription, WritesPrefixedCompactMetadataAndReadsItBack) {
  // Ordinary and ideographic spaces are trimmed at the ends, while the space inside the text
  // stays. A link of nothing but spaces is stored as null.
  const std::string stored =
      build_provider_description(" \u3000通义 千问\u3000", AiProviderKind::kRelay, std::string_view("\u3000 "));
  EXPECT_EQ(stored, R"(@ai-provider-v2:{"description":"通义 千问","providerKind":"relay","recommendedConfigUrl":null})");
  EXPECT_EQ(parse_provider_description(stored),
            (ProviderProfileMetadata{.description = "通义 千问", .provider_kind = AiProviderKind::kRelay,
                                     .recommended_config_url = std::nullopt}));

  // The quote has to be escaped in the stored JSON, and a real link loses its outer spaces.
  const std::string with_link = build_provider_description("a\"b", AiProviderKind::kDirect, " https://x.test/r ");
  EXPECT_EQ(with_link,
            R"(@ai-provider-v2:{"description":"a\"b","providerKind":"direct","recommendedConfigUrl":"https://x.test/r"})");

  const ProviderProfileMetadata fallback{};
  // Text with the prefix but unusable JSON after it gives the default metadata, not an error and
  // not the raw text. A wrongly cased kind or a null description spoils the whole record.
  for (const std::string_view unreadable :
       {"@ai-provider-v2:", "@ai-provider-v2:not json", R"(@ai-provider-v2:{"providerKind":"Relay"})",
        R"(@ai-provider-v2:{"description":null})"}) {
    EXPECT_EQ(parse_provider_description(unreadable), fallback) << unreadable;
  }
  // Whitespace around the JSON and unknown members are tolerated, and a missing description
  // becomes empty.
  EXPECT_EQ(parse_provider_description("@ai-provider-v2: \n{\"providerKind\":\"relay\",\"x\":1}\r\n"),
            (ProviderProfileMetadata{.description = "", .provider_kind = AiProviderKind::kRelay,
                                     .recommended_config_url = std::nullopt}));
  // Without the exact prefix the whole text is the description, kept untrimmed. The upper-case
  // "AI" does not match, so even the JSON behind it is kept as plain text.
  for (const std::string_view plain : {"  中文文本模型  ", R"(@AI-provider-v2:{"providerKind":"relay"})", ""}) {
    EXPECT_EQ(parse_provider_description(plain),
              (ProviderProfileMetadata{.description = std::string(plain), .provider_kind = AiProviderKind::kDirect,
                                       .recommended_config_url = std::nullopt}));
  }
}

TEST(ModelMetadata, WritesSchemaTwoInFieldOrderAndReadsDefaults) {
  // The schema version is not set here, so the 2 in the expected text comes from the type's own
  // default.
  ModelProfileMetadata metadata;
  metadata.model_type = AiModelType::kText;
  metadata.capabilities = {AiModelCapability::kText, AiModelCapability::kStructuredOutput};
  metadata.call_scopes = {AiModelCallScope::kCustomerReply};
  EXPECT_EQ(build_model_metadata_json(metadata),
            R"({"schemaVersion":2,"modelType":"text","capabilities":["text","structured_output"],)"
            R"("callScopes":["customer_reply"]})");

  // Reading fills in the version and model type when they are missing, so a text with capabilities
  // alone still loads.
  auto defaults = read_model_profile_metadata(R"( {"capabilities":["vision"]} )");
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->schema_version, 2);
  EXPECT_EQ(defaults->model_type, AiModelType::kGeneral);
  // Unlike the command inputs, this array form may stop early: 7 is the version, "embedding" the
  // type, and the rest takes defaults. A version other than 2 is not refused.
  auto positional = read_model_profile_metadata(R"([7,"embedding"])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->model_type, AiModelType::kEmbedding);
  // The version must be a whole number: 256 is one more than an unsigned byte holds, and -1 lies
  // below zero. Bad text is an error here, whereas the provider description falls back to
  // defaults.
  for (const std::string_view bad : {R"({"schemaVersion":256})", R"({"schemaVersion":-1})", R"({"schemaVersion":1.5})",
                                     R"({"modelType":"x"})", R"({} x)", "\"text\""}) {
    EXPECT_FALSE(read_model_profile_metadata(bad)) << bad;
  }
}

}  // namespace
}  // namespace lumora::ai_model_center
