// The AI gateway: the one client through which the system sends chat
// requests to a model that speaks the OpenAI-compatible "chat/completions"
// protocol (DeepSeek, a local Ollama server, the local model router, any
// relay or cloud service).
//
// Every request is checked before anything is sent; a call makes exactly
// one HTTP request on a fresh text-model client (4 s connect, 20 s total),
// reads the whole answer and turns every failure into one Chinese text that
// names the provider ("DeepSeek" or "兼容接口"), with the request's key
// masked out. Nothing is retried and nothing is stored here.
//
// This header also gathers the small shared pieces of every model call
// (api_address.h, model_usage.h, token_usage.h).
//
// Thread-safety: providers are stateless; any thread may call the gateway
// and calls are independent; nothing is kept per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_gateway/api_address.h"
#include "ai_gateway/model_usage.h"
#include "ai_gateway/token_usage.h"
#include "common/json/value.h"
#include "common/result.h"
#include "net/model_clients.h"

namespace lumora::ai_gateway {

enum class GatewayProviderKind : std::uint8_t { kDeepSeek, kOllama, kOpenAiCompatible };

// "deepseek", "ollama", "openai_compatible".
std::string_view provider_kind_text(GatewayProviderKind kind);

// Trimmed and ASCII lower-cased: "deepseek" gives DeepSeek; "ollama" and
// "ollama_legacy" give Ollama; anything else (the empty text included)
// gives OpenAiCompatible. Takes a settings AI source or a provider protocol.
GatewayProviderKind provider_kind_from_name(std::string_view name);

struct GatewayChatMessage {
  std::string role;
  std::string content;
};

// The input of every gateway call; the gateway only reads it.
struct GatewayChatRequest {
  std::string base_url;     // as entered; blanks and trailing "/" tolerated
  std::string model;
  std::string api_key;      // empty: no key configured
  GatewayProviderKind kind = GatewayProviderKind::kOpenAiCompatible;
  std::string request_id;   // the caller's id for record_gateway_usage; never sent
  std::vector<GatewayChatMessage> messages;
  double temperature = 0;
  std::int64_t max_tokens = 0;
  // The text is for a reader (a buyer's reply): only the answer's
  // "content" is taken, never its "reasoning_content". A reasoning model's
  // thinking restates the instructions it was given; an answer that holds
  // nothing else fails as one without text. A connection test keeps the
  // reasoning: its few output tokens may end before any content.
  bool content_only = false;
};

// A successful answer.
struct ChatCompletion {
  std::string content;                // trimmed; content, else reasoning_content (not content_only)
  std::optional<std::string> model;   // the answer's "model" when a string
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;      // reported, else prompt + completion
  bool usage_reported = false;        // both prompt and completion were reported
  bool cut_by_length = false;         // finish_reason "length": the output limit cut the text
  bool cut_by_filter = false;         // finish_reason "content_filter": the service's filter cut the text

  friend bool operator==(const ChatCompletion&, const ChatCompletion&) = default;
};

struct GatewayCallResult {
  Result<ChatCompletion> outcome;     // the completion or the failure text (key masked)
  std::uint64_t elapsed_ms = 0;       // whole ms from the start, checks included
};

// The provider interface. The two implementations differ only in the
// display name of their failure texts.
class ChatProvider {
 public:
  virtual ~ChatProvider() = default;
  virtual std::string_view display_name() const = 0;

  // Asks for "只回复：可用" with temperature 0 and at most 8 tokens, with the
  // request's address, model, key and kind; any non-empty answer passes.
  Result<ChatCompletion> test_connection(const GatewayChatRequest& request,
                                         net::ClientTimeouts timeouts = net::text_client_timeouts()) const;
  // POSTs the request to join_api_url(base_url, "chat/completions") and
  // reads the answer. Does not run the checks of validate_gateway_request.
  Result<ChatCompletion> complete(const GatewayChatRequest& request,
                                  net::ClientTimeouts timeouts = net::text_client_timeouts()) const;
};

class DeepSeekProvider final : public ChatProvider {
 public:
  std::string_view display_name() const override { return "DeepSeek"; }
};

class OpenAiCompatibleProvider final : public ChatProvider {
 public:
  std::string_view display_name() const override { return "兼容接口"; }
};

// DeepSeekProvider for DeepSeek, OpenAiCompatibleProvider for the others.
const ChatProvider& provider_for(GatewayProviderKind kind);

// True when a call needs no key: Ollama never does, and OpenAiCompatible
// does not on the local router address (is_local_router_address).
bool key_free(GatewayProviderKind kind, std::string_view base_url);

// Address, model and key, in this order; the first failure's text:
// "API 地址不能为空", "模型名称不能为空", "请先输入并保存 API 密钥". Ollama never
// needs a key; OpenAiCompatible needs none on the local router address.
Status validate_gateway_target(const GatewayChatRequest& request);
// The target checks, then messages, temperature (0..2, finite) and
// max_tokens (> 0).
Status validate_gateway_request(const GatewayChatRequest& request);

// validate_gateway_request, then the provider's complete.
GatewayCallResult generate_text_via_gateway(const GatewayChatRequest& request,
                                            net::ClientTimeouts timeouts = net::text_client_timeouts());
// validate_gateway_target, then the provider's test_connection.
GatewayCallResult test_connection_via_gateway(const GatewayChatRequest& request,
                                              net::ClientTimeouts timeouts = net::text_client_timeouts());

// [{"content": trimmed content, "role": trimmed role}, ...] in the request's order.
json::Value chat_messages_to_json(const std::vector<GatewayChatMessage>& messages);

// The compact request body of complete: keys "max_tokens", "messages",
// "model" (trimmed), "stream" (false), "temperature" (a JSON float).
std::string chat_request_body_text(const GatewayChatRequest& request);

// The text-model client of every model call (4 s / 20 s), from
// net/model_clients.h.
using net::build_text_model_client;

}  // namespace lumora::ai_gateway
