/*
 * Converts profile metadata to the text kept in a database column and back. Provider text carries
 * a prefix that tells metadata from a plain description, while model text is bare JSON. The two
 * readers report bad JSON as a failure, but parse_provider_description turns that failure into
 * default metadata, so its result alone does not reveal it.
 */
#include "ai_model_center/profile_records.h"

#include "common/json/json.h"
#include "common/text.h"

namespace lumora::ai_model_center {

std::string build_provider_description(std::string_view description, AiProviderKind kind,
                                       std::optional<std::string_view> recommended_config_url) {
  ProviderProfileMetadata metadata;
  metadata.description = std::string(trim(description));
  metadata.provider_kind = kind;
  if (recommended_config_url) {
    const std::string_view link = trim(*recommended_config_url);
    // A link of only spaces leaves the optional unset, which is what makes it null in the JSON.
    if (!link.empty()) metadata.recommended_config_url = std::string(link);
  }
  return std::string(kProviderMetadataPrefix) + json::to_text(metadata);
}

ProviderProfileMetadata parse_provider_description(std::string_view stored) {
  if (!stored.starts_with(kProviderMetadataPrefix)) {
    ProviderProfileMetadata plain;
    plain.description = std::string(stored);
    return plain;
  }
  // Just one prefix is cut off, so a description that itself begins with the prefix survives a
  // build and parse.
  auto metadata = read_provider_profile_metadata(stored.substr(kProviderMetadataPrefix.size()));
  if (!metadata) return ProviderProfileMetadata{};
  return std::move(*metadata);
}

std::string build_model_metadata_json(const ModelProfileMetadata& metadata) { return json::to_text(metadata); }

Result<ProviderProfileMetadata> read_provider_profile_metadata(std::string_view text) {
  auto metadata = json::from_text<ProviderProfileMetadata>(text);
  if (!metadata) return fail(metadata.error().text());
  return std::move(*metadata);
}

Result<ModelProfileMetadata> read_model_profile_metadata(std::string_view text) {
  auto metadata = json::from_text<ModelProfileMetadata>(text);
  if (!metadata) return fail(metadata.error().text());
  return std::move(*metadata);
}

}  // namespace lumora::ai_model_center

namespace lumora {
// Pairs with the header's extern template declarations: a record declared there but not
// instantiated here can fail at link time.
template struct json::Codec<ai_model_center::SaveAiProviderProfileInput>;
template struct json::Codec<ai_model_center::SaveAiModelProfileInput>;
template struct json::Codec<ai_model_center::SaveAiModelKeyInput>;
template struct json::Codec<ai_model_center::SaveAiProviderKeyInput>;
template struct json::Codec<ai_model_center::ProviderProfileMetadata>;
template struct json::Codec<ai_model_center::ModelProfileMetadata>;
}  // namespace lumora
