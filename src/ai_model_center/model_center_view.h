// The model-centre view: every provider profile, every model profile and the
// newest model calls, each with what the seller needs to judge it at a
// glance (key present, health, today's calls and tokens, last call). It is
// computed afresh for every request from the database and the names in the
// key container, never stored, and carries no key, only whether one is
// present.
//
// Written as compact JSON with the members in the order below, every member
// present (an absent optional value as null). Plain records; safe to copy
// between threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai_model_center/model_enums.h"
#include "common/json/record.h"

namespace lumora::ai_model_center {

struct AiProviderProfileView {
  std::string id;
  std::string display_name;
  std::string protocol;
  std::string base_url;
  // The plain description: without the metadata prefix and JSON. As the
  // input of upsert_provider_profile it is the full text to store instead.
  std::string description;
  AiProviderKind provider_kind = AiProviderKind::kDirect;
  std::optional<std::string> recommended_config_url;
  bool built_in = false;
  bool enabled = false;
  bool key_configured = false;
  std::int64_t model_count = 0;
  std::int64_t calls_today = 0;
  std::int64_t tokens_today = 0;
  std::optional<std::string> last_call_at;
  std::optional<std::string> last_call_status;
  std::optional<std::string> last_error_kind;
  std::string created_at;
  std::string updated_at;
  // The status of the newest call that succeeded or had its key refused
  // (counted as last_call_status is); not shown, the reply route reads it.
  std::optional<std::string> last_verdict_status;

  friend constexpr auto json_record(const AiProviderProfileView*) {
    using V = AiProviderProfileView;
    return json::record<V>(
        "AiProviderProfileView", json::field("id", &V::id), json::field("displayName", &V::display_name),
        json::field("protocol", &V::protocol), json::field("baseUrl", &V::base_url),
        json::field("description", &V::description), json::field("providerKind", &V::provider_kind),
        json::field("recommendedConfigUrl", &V::recommended_config_url), json::field("builtIn", &V::built_in),
        json::field("enabled", &V::enabled), json::field("keyConfigured", &V::key_configured),
        json::field("modelCount", &V::model_count), json::field("callsToday", &V::calls_today),
        json::field("tokensToday", &V::tokens_today), json::field("lastCallAt", &V::last_call_at),
        json::field("lastCallStatus", &V::last_call_status), json::field("lastErrorKind", &V::last_error_kind),
        json::field("createdAt", &V::created_at), json::field("updatedAt", &V::updated_at));
  }
};

struct AiModelProfileView {
  std::string id;
  std::string provider_id;
  std::string provider_name;
  std::string model_id;
  std::string display_name;
  std::string description;
  AiModelType model_type = AiModelType::kGeneral;
  std::vector<AiModelCapability> capabilities;
  std::vector<AiModelCallScope> call_scopes;
  bool enabled = false;
  AiModelHealthState health_state = AiModelHealthState::kNotConfigured;
  bool key_configured = false;
  std::int64_t calls_today = 0;
  std::int64_t tokens_today = 0;
  std::optional<std::string> last_test_at;
  std::optional<std::string> last_call_at;
  std::optional<std::string> last_call_status;
  // The failure kind of that newest call when it failed: what the page names
  // when a call has failed since the last test.
  std::optional<std::string> last_call_error_kind;
  // The profile's own last test result, not the call records'.
  std::optional<std::string> last_error_kind;
  std::optional<std::string> last_error_message;
  std::string created_at;
  std::string updated_at;

  friend constexpr auto json_record(const AiModelProfileView*) {
    using V = AiModelProfileView;
    return json::record<V>(
        "AiModelProfileView", json::field("id", &V::id), json::field("providerId", &V::provider_id),
        json::field("providerName", &V::provider_name), json::field("modelId", &V::model_id),
        json::field("displayName", &V::display_name), json::field("description", &V::description),
        json::field("modelType", &V::model_type), json::field("capabilities", &V::capabilities),
        json::field("callScopes", &V::call_scopes), json::field("enabled", &V::enabled),
        json::field("healthState", &V::health_state), json::field("keyConfigured", &V::key_configured),
        json::field("callsToday", &V::calls_today), json::field("tokensToday", &V::tokens_today),
        json::field("lastTestAt", &V::last_test_at), json::field("lastCallAt", &V::last_call_at),
        json::field("lastCallStatus", &V::last_call_status),
        json::field("lastCallErrorKind", &V::last_call_error_kind), json::field("lastErrorKind", &V::last_error_kind),
        json::field("lastErrorMessage", &V::last_error_message), json::field("createdAt", &V::created_at),
        json::field("updatedAt", &V::updated_at));
  }
};

// One row of ai_model_call_records, as stored.
struct AiModelCallRecordView {
  std::string id;
  std::string request_id;
  std::string provider;
  std::string model;
  std::string operation;
  std::string status;
  std::optional<std::string> error_kind;
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  std::int64_t elapsed_ms = 0;
  std::string created_at;

  friend constexpr auto json_record(const AiModelCallRecordView*) {
    using V = AiModelCallRecordView;
    return json::record<V>(
        "AiModelCallRecordView", json::field("id", &V::id), json::field("requestId", &V::request_id),
        json::field("provider", &V::provider), json::field("model", &V::model),
        json::field("operation", &V::operation), json::field("status", &V::status),
        json::field("errorKind", &V::error_kind), json::field("promptTokens", &V::prompt_tokens),
        json::field("completionTokens", &V::completion_tokens), json::field("totalTokens", &V::total_tokens),
        json::field("elapsedMs", &V::elapsed_ms), json::field("createdAt", &V::created_at));
  }
};

struct AiModelCenterView {
  // Built-in first, then by display name ignoring ASCII case.
  std::vector<AiProviderProfileView> providers;
  // Most recently updated first, ties by display name ignoring ASCII case.
  std::vector<AiModelProfileView> models;
  // The newest 100 call records, newest first.
  std::vector<AiModelCallRecordView> recent_calls;
  // Set when the key file is damaged: every key then shows as not
  // configured, and this says why and where the file will be kept.
  std::optional<std::string> key_file_notice;

  friend constexpr auto json_record(const AiModelCenterView*) {
    using V = AiModelCenterView;
    return json::record<V>("AiModelCenterView", json::field("providers", &V::providers),
                           json::field("models", &V::models), json::field("recentCalls", &V::recent_calls),
                           json::field("keyFileNotice", &V::key_file_notice));
  }
};

// Where one model profile is called: its ids, its provider's protocol and
// address, and the vendor's model id.
struct ModelEndpoint {
  std::string model_profile_id;
  std::string provider_id;
  std::string protocol;
  std::string base_url;
  std::string model_id;
};

// Whether the model profile lists the capability.
inline bool has_capability(const AiModelProfileView& model, AiModelCapability wanted) {
  return std::find(model.capabilities.begin(), model.capabilities.end(), wanted) != model.capabilities.end();
}

}  // namespace lumora::ai_model_center
