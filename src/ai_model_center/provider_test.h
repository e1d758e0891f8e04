// The live test of the settings' text AI source ("test_ai_provider"): one
// short chat request through the AI gateway with the text-model key held in
// memory (nothing is sent for the rules source), whose outcome is kept in
// the settings row (last_provider_status, last_provider_test_at), left as a
// call record and recorded as the audit event "provider.tested".
//
// A test that reaches the provider and fails is an ordinary answer with ok
// false; only the database, the settings read and the JSON form of the usage
// fail the command. Every failure text is masked with the key that was sent
// before it is stored, recorded, audited or answered.
//
// Thread-safety: each run opens its own connection and keeps nothing in
// memory; runs may overlap (the later settings update wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai_model_center/settings.h"
#include "common/json/record.h"
#include "common/result.h"
#include "net/http_client.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::ai_model_center {

inline constexpr std::string_view kRulesProviderTestText = "规则与本地知识库模式可用，无需网络或模型服务";

// The answer of "test_ai_provider" and of "test_media_provider".
struct ProviderTestResult {
  bool ok = false;
  std::string message;
  // Always none for the text-source test; the media test's vision model.
  std::optional<std::string> effective_vision_model;

  friend bool operator==(const ProviderTestResult&, const ProviderTestResult&) = default;

  friend constexpr auto json_record(const ProviderTestResult*) {
    using R = ProviderTestResult;
    return json::record<R>("ProviderTestResult", json::field("ok", &R::ok), json::field("message", &R::message),
                           json::field("effectiveVisionModel", &R::effective_vision_model));
  }
};

// The compact JSON text: "ok", "message", "effectiveVisionModel" in this order.
std::string serialize_provider_test_result(const ProviderTestResult& result);

// The test of the rules source: its success text, with no network call.
std::string direct_provider_test(const Settings& settings);

// Runs the test on the database at `db_path` with the in-memory text-model
// key (none: the request carries no key). Returns the answer, or the text of
// the first failing database step (opening, settings read, settings update,
// call record, audit event) or of the usage's JSON form.
Result<ProviderTestResult> test_ai_provider(const std::filesystem::path& db_path,
                                            const std::optional<std::string>& api_key,
                                            net::ClientTimeouts timeouts);
Result<ProviderTestResult> test_ai_provider(const std::filesystem::path& db_path,
                                            const std::optional<std::string>& api_key);

// The command: copies the key under the key lock ("模型密钥内存锁已损坏"
// when it is broken) and the database path, then runs the test.
Result<ProviderTestResult> test_ai_provider_command(command::CommandContext& context);

}  // namespace lumora::ai_model_center

// The record's codec is compiled once, in provider_test.cpp.
namespace lumora {
extern template struct json::Codec<ai_model_center::ProviderTestResult>;
}  // namespace lumora
