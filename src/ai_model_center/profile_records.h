// The records the model centre's saving commands receive (a provider
// profile, a model profile, a key for either) and the two metadata records
// it keeps beside the plain columns of its profiles.
//
// Inputs are read from a command argument by key (members visited in byte
// order of their keys, unknown keys skipped) or by position; the defaults
// below fill what is missing, null means absent only for the optional texts,
// and no reader trims or folds anything. Checking the values is the
// commands' work.
//
// Provider metadata lives in the `description` column of
// ai_provider_profiles as "@ai-provider-v2:" followed by one compact JSON
// object; model metadata is the whole `capabilities_json` column of
// ai_model_profiles. Pure transformations; stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_center/model_enums.h"
#include "common/json/record.h"
#include "common/result.h"

namespace lumora::ai_model_center {

inline constexpr std::string_view kProviderMetadataPrefix = "@ai-provider-v2:";
inline constexpr std::uint8_t kModelMetadataSchemaVersion = 2;

namespace detail {
inline AiModelType general_model_type() { return AiModelType::kGeneral; }
inline std::uint8_t model_metadata_schema_version() { return kModelMetadataSchemaVersion; }
}  // namespace detail

struct SaveAiProviderProfileInput {
  std::optional<std::string> id;
  std::string display_name;
  std::string protocol;
  std::string base_url;
  std::string description;
  AiProviderKind provider_kind = AiProviderKind::kDirect;
  std::optional<std::string> recommended_config_url;
  // "text" and "image" ask for the provider's default models.
  std::vector<std::string> auto_scopes;
  std::string default_model_id;
  bool enabled = false;

  friend constexpr auto json_record(const SaveAiProviderProfileInput*) {
    using I = SaveAiProviderProfileInput;
    return json::record<I>(
        "SaveAiProviderProfileInput", json::field("id", &I::id), json::field("displayName", &I::display_name),
        json::field("protocol", &I::protocol), json::field("baseUrl", &I::base_url),
        json::field("description", &I::description), json::defaulted("providerKind", &I::provider_kind),
        json::defaulted("recommendedConfigUrl", &I::recommended_config_url),
        json::defaulted("autoScopes", &I::auto_scopes), json::defaulted("defaultModelId", &I::default_model_id),
        json::field("enabled", &I::enabled));
  }
};

struct SaveAiModelProfileInput {
  std::optional<std::string> id;
  std::string provider_id;
  std::string model_id;
  std::string display_name;
  std::string description;
  AiModelType model_type = AiModelType::kGeneral;
  std::vector<AiModelCapability> capabilities;
  std::vector<AiModelCallScope> call_scopes;
  bool enabled = false;

  friend constexpr auto json_record(const SaveAiModelProfileInput*) {
    using I = SaveAiModelProfileInput;
    return json::record<I>(
        "SaveAiModelProfileInput", json::field("id", &I::id), json::field("providerId", &I::provider_id),
        json::field("modelId", &I::model_id), json::field("displayName", &I::display_name),
        json::field("description", &I::description),
        json::defaulted("modelType", &I::model_type, &detail::general_model_type),
        json::field("capabilities", &I::capabilities), json::defaulted("callScopes", &I::call_scopes),
        json::field("enabled", &I::enabled));
  }
};

struct SaveAiModelKeyInput {
  std::string model_profile_id;
  std::optional<std::string> api_key;
  bool clear = false;

  friend constexpr auto json_record(const SaveAiModelKeyInput*) {
    using I = SaveAiModelKeyInput;
    return json::record<I>("SaveAiModelKeyInput", json::field("modelProfileId", &I::model_profile_id),
                           json::field("apiKey", &I::api_key), json::field("clear", &I::clear));
  }
};

struct SaveAiProviderKeyInput {
  std::string provider_profile_id;
  std::optional<std::string> api_key;
  bool clear = false;

  friend constexpr auto json_record(const SaveAiProviderKeyInput*) {
    using I = SaveAiProviderKeyInput;
    return json::record<I>("SaveAiProviderKeyInput", json::field("providerProfileId", &I::provider_profile_id),
                           json::field("apiKey", &I::api_key), json::field("clear", &I::clear));
  }
};

// A provider's description, kind and recommended-configuration link.
struct ProviderProfileMetadata {
  std::string description;
  AiProviderKind provider_kind = AiProviderKind::kDirect;
  std::optional<std::string> recommended_config_url;

  friend bool operator==(const ProviderProfileMetadata&, const ProviderProfileMetadata&) = default;
  friend constexpr auto json_record(const ProviderProfileMetadata*) {
    using M = ProviderProfileMetadata;
    return json::record<M>("ProviderProfileMetadata", json::defaulted("description", &M::description),
                           json::defaulted("providerKind", &M::provider_kind),
                           json::defaulted("recommendedConfigUrl", &M::recommended_config_url));
  }
};

// A model's stored capability record.
struct ModelProfileMetadata {
  std::uint8_t schema_version = kModelMetadataSchemaVersion;
  AiModelType model_type = AiModelType::kGeneral;
  std::vector<AiModelCapability> capabilities;
  std::vector<AiModelCallScope> call_scopes;

  friend bool operator==(const ModelProfileMetadata&, const ModelProfileMetadata&) = default;
  friend constexpr auto json_record(const ModelProfileMetadata*) {
    using M = ModelProfileMetadata;
    return json::record<M>(
        "ModelProfileMetadata",
        json::defaulted("schemaVersion", &M::schema_version, &detail::model_metadata_schema_version),
        json::defaulted("modelType", &M::model_type, &detail::general_model_type),
        json::defaulted("capabilities", &M::capabilities), json::defaulted("callScopes", &M::call_scopes));
  }
};

// The text to store in ai_provider_profiles.description: the prefix and the
// compact metadata object, the description trimmed (Unicode white space) and
// the link trimmed, a link blank after trimming written as null. The link's
// form is not checked here.
std::string build_provider_description(std::string_view description, AiProviderKind kind,
                                       std::optional<std::string_view> recommended_config_url);

// The metadata of a stored description; never fails. With the exact prefix
// (bytewise, case-sensitive) the rest is read as metadata, and unreadable
// metadata gives an empty description, `direct` and no link. Any other text
// is a plain description, returned whole and untrimmed, `direct`, no link.
ProviderProfileMetadata parse_provider_description(std::string_view stored);

// The text to store in ai_model_profiles.capabilities_json: the compact
// object, lists in the record's order.
std::string build_model_metadata_json(const ModelProfileMetadata& metadata);

// Read metadata JSON text: an object by key (every member optional) or an
// array by position; white space around it. Errors are the JSON reader's
// message.
Result<ProviderProfileMetadata> read_provider_profile_metadata(std::string_view text);
Result<ModelProfileMetadata> read_model_profile_metadata(std::string_view text);

}  // namespace lumora::ai_model_center

// The records' codecs are compiled once, in profile_records.cpp.
namespace lumora {
extern template struct json::Codec<ai_model_center::SaveAiProviderProfileInput>;
extern template struct json::Codec<ai_model_center::SaveAiModelProfileInput>;
extern template struct json::Codec<ai_model_center::SaveAiModelKeyInput>;
extern template struct json::Codec<ai_model_center::SaveAiProviderKeyInput>;
extern template struct json::Codec<ai_model_center::ProviderProfileMetadata>;
extern template struct json::Codec<ai_model_center::ModelProfileMetadata>;
}  // namespace lumora
