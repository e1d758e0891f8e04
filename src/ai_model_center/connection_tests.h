// Live connection tests of the model centre: "test_ai_model_connection"
// proves that one model profile answers with its own provider, address and
// key (an image model is asked for one image, every other model gets the
// gateway's short chat test) and writes the outcome onto the profile;
// "test_ai_provider_connection" tests a provider (a relay) with a model id
// chosen by the caller and changes no profile. Both leave one call record
// (except a model test refused by the gateway's target check) and answer
// with the same record.
//
// A test that ran and failed, or could not run for want of an address or
// key, is an answer with "ok" false; an error text means that the system
// around the test failed (database, key container, unknown profile, refused
// input). The failure text of a sent request is masked with the key used
// before it is classified, stored or answered.
//
// Thread-safety: each call opens its own connection and shares nothing in
// memory; tests of the same model may overlap (the profile keeps the update
// written last).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/result.h"
#include "net/http_client.h"

namespace lumora::command {
class AppState;
class CommandContext;
}  // namespace lumora::command

namespace lumora::ai_model_center {

inline constexpr std::string_view kTestedProviderMissing = "Provider不存在";
inline constexpr std::string_view kModelChangedDuringTest = "模型在测试期间已被修改，请重新测试";
inline constexpr std::string_view kTestedRelayMissing = "中转站不存在";
inline constexpr std::string_view kTestModelIdBlank = "测试 Model ID不能为空";
inline constexpr std::string_view kModelKeyMissing = "尚未配置该模型的 API Key";
inline constexpr std::string_view kChatTestSucceeded = "连接测试成功";
inline constexpr std::string_view kRelayTestSucceeded = "中转站连接测试成功";
inline constexpr std::string_view kImageTestPrompt = "a simple product photo on a clean light background";

// The answer of both tests, written in this member order.
struct AiConnectionTestResult {
  bool ok = false;
  std::string request_id;  // also the call record's request_id
  std::string provider;    // the provider profile's display name
  std::string model;
  std::optional<std::string> error_kind;
  std::string message;
  std::int64_t elapsed_ms = 0;  // 0 when nothing was sent
  std::string tested_at;        // RFC 3339 UTC with "+00:00"

  friend bool operator==(const AiConnectionTestResult&, const AiConnectionTestResult&) = default;

  friend constexpr auto json_record(const AiConnectionTestResult*) {
    using R = AiConnectionTestResult;
    return json::record<R>("AiConnectionTestResult", json::field("ok", &R::ok),
                           json::field("requestId", &R::request_id), json::field("provider", &R::provider),
                           json::field("model", &R::model), json::field("errorKind", &R::error_kind),
                           json::field("message", &R::message), json::field("elapsedMs", &R::elapsed_ms),
                           json::field("testedAt", &R::tested_at));
  }
};

// The compact JSON text of an answer.
std::string serialize_ai_connection_test_result(const AiConnectionTestResult& result);

// The failure kind of a failure text, by the first group of texts contained
// in its ASCII-lower-cased copy: "401"/"403"/"api key"/"密钥" key_invalid;
// "429"/"quota"/"额度"/"限流" quota_exceeded; "timeout"/"timed out"/"超时"
// timeout; "无法连接"/"dns"/"连接"/"network" network; "http 5"/"服务商"/
// "server" http_5xx; otherwise provider_error. Pure; never fails.
std::string_view classify_model_center_error(std::string_view failure_text);

// The time-outs of the two kinds of request.
struct ConnectionTestTimeouts {
  net::ClientTimeouts chat;   // the gateway's text client
  net::ClientTimeouts image;  // 8 s connect, 90 s total
};

// The configured time-outs: the text client's and "ai.image_test_client.*".
ConnectionTestTimeouts configured_connection_test_timeouts();

// Asks the image service at `base_url` for one 1024x1024 image of the model
// with the bearer key (trimmed; the header is sent even when it is empty).
// Returns "图片模型连接测试成功（<model>）" for any 2xx answer, else the
// failure text (transport: "无法连接图片服务: " and the cause; status:
// "图片服务返回 HTTP <code> <reason>: <detail>").
Result<std::string> test_image_generation_model(std::string_view base_url, std::string_view api_key,
                                                std::string_view model_id, net::ClientTimeouts timeouts);

// The model test of the model profile `model_profile_id`.
Result<AiConnectionTestResult> test_ai_model_connection(const command::AppState& state, std::string_view model_profile_id,
                                                        const ConnectionTestTimeouts& timeouts);

// The provider test of `provider_profile_id` with the vendor model id.
Result<AiConnectionTestResult> test_ai_provider_connection(const command::AppState& state,
                                                           std::string_view provider_profile_id,
                                                           std::string_view model_id,
                                                           const ConnectionTestTimeouts& timeouts);

// Command-table entries, with the configured time-outs.
Result<AiConnectionTestResult> test_ai_model_connection_command(command::CommandContext& context,
                                                                std::string model_profile_id);
Result<AiConnectionTestResult> test_ai_provider_connection_command(command::CommandContext& context,
                                                                   std::string provider_profile_id,
                                                                   std::string model_id);

}  // namespace lumora::ai_model_center

// The record's codec is compiled once, in connection_tests.cpp.
namespace lumora {
extern template struct json::Codec<ai_model_center::AiConnectionTestResult>;
}  // namespace lumora
