/*
 * Builds the HTTP clients of the model calls and finds the image address in an image answer. Each
 * time-out function passes its setting names and defaults to one helper, and each builder passes
 * its limits and failure text to another, so the purposes differ only in those arguments. The
 * builders take their time-outs from the caller and read no settings themselves.
 */
#include "net/model_clients.h"

#include "common/service_config.h"

namespace lumora::net {

namespace {

using std::chrono::milliseconds;

ClientTimeouts configured(std::string_view connect_name, milliseconds connect, std::string_view total_name,
                          milliseconds total) {
  const auto& config = service_config();
  return {config.millis(connect_name, connect), config.millis(total_name, total)};
}

// The defaults serve purposes that need neither their own body limit nor a pinned host. On failure
// the prefix, which ends in ": ", is joined directly to the library's error.
Result<HttpClient> build(ClientTimeouts timeouts, std::string_view failure_prefix,
                         std::uint64_t max_body_bytes = kDefaultMaxBodyBytes,
                         std::optional<PinnedHost> pinned = std::nullopt) {
  auto client = HttpClient::create(
      HttpClientOptions{.timeouts = timeouts, .max_body_bytes = max_body_bytes, .pinned = std::move(pinned)});
  if (!client) return fail(std::string(failure_prefix) + client.error());
  return client;
}

}  // namespace

ClientTimeouts text_client_timeouts() {
  return configured("ai.text_client.connect_ms", milliseconds(4000), "ai.text_client.total_ms", milliseconds(20000));
}

ClientTimeouts planning_client_timeouts() {
  return configured("ai.planning_client.connect_ms", milliseconds(8000), "ai.planning_client.total_ms",
                    milliseconds(180000));
}

ClientTimeouts media_client_timeouts() {
  return configured("ai.media_client.connect_ms", milliseconds(8000), "ai.media_client.total_ms",
                    milliseconds(180000));
}

Result<HttpClient> build_text_model_client(ClientTimeouts timeouts) {
  return build(timeouts, "无法创建模型客户端: ", kTextModelAnswerMaxBytes);
}

Result<HttpClient> build_planning_model_client(ClientTimeouts timeouts) {
  return build(timeouts, "无法创建商品策划模型客户端: ");
}

Result<HttpClient> build_media_model_client(ClientTimeouts timeouts, std::optional<PinnedHost> pinned) {
  // The default limit is spelled out only because `pinned` comes after it in the parameter list.
  return build(timeouts, "无法创建视觉与生图客户端: ", kDefaultMaxBodyBytes, std::move(pinned));
}

// A present `found` wins even when it holds an empty string; the answer is not looked at then.
std::optional<std::string> find_generated_image_url(std::optional<std::string> found, const json::Value& answer) {
  if (found) return found;
  const json::Value* images = answer.find("images");
  // The order of these tests matters: the value must be known to be an array before as_array, and
  // non-empty before front below. Later images are ignored.
  if (images == nullptr || !images->is_array() || images->as_array().empty()) return std::nullopt;
  const json::Value* url = images->as_array().front().find("url");
  if (url == nullptr || !url->is_string()) return std::nullopt;
  return url->as_string();
}

}  // namespace lumora::net
