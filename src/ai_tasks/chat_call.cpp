// The one request of an AI task and its answer path.
#include <string>
#include <utility>
#include <vector>

#include "ai_gateway/answer_fields.h"
#include "ai_gateway/api_address.h"
#include "ai_gateway/key_masking.h"
#include "ai_tasks/task_frame.h"
#include "common/text.h"
#include "net/model_clients.h"

namespace lumora::ai_tasks {

namespace {

const json::Value* answer_content(const json::Value& response) {
  const json::Value* choice = ai_gateway::first_choice(response);
  const json::Value* message = choice ? choice->find("message") : nullptr;
  return message ? message->find("content") : nullptr;
}

Result<net::HttpClient> build_client(ModelClientKind kind, const std::optional<net::ClientTimeouts>& timeouts,
                                     const std::optional<net::PinnedHost>& pinned) {
  switch (kind) {
    case ModelClientKind::kText: return net::build_text_model_client(timeouts.value_or(net::text_client_timeouts()));
    case ModelClientKind::kPlanning:
      return net::build_planning_model_client(timeouts.value_or(net::planning_client_timeouts()));
    case ModelClientKind::kMedia:
      return net::build_media_model_client(timeouts.value_or(net::media_client_timeouts()), pinned);
  }
  return fail("无法创建模型客户端: unknown client kind");
}

std::vector<net::HttpHeader> authorization_headers(const ChatCall& call) {
  std::string_view key = call.api_key ? trim(*call.api_key) : std::string_view();
  if (call.bearer == BearerRule::kWhenKeyGiven && key.empty()) return {};
  return {net::bearer_header(key)};
}

Result<ChatAnswer> post_and_read(const ChatCall& call) {
  // An address stored before such addresses were refused on saving: the
  // vision calls go to the media address, every other to the model's.
  LUMORA_TRY(ai_gateway::refuse_two_readings(call.base_url, call.client == ModelClientKind::kMedia
                                                                ? ai_gateway::kMediaAddressName
                                                                : ai_gateway::kModelAddressName));
  auto client = LUMORA_TRY(build_client(call.client, call.timeouts, call.pinned_host));
  const std::string address = ai_gateway::join_api_url(call.base_url, "chat/completions");
  auto response = net::with_address(address, [&](const net::WebAddress& url) {
    return client.post_json(url, json::to_text(call.body), authorization_headers(call));
  });
  if (!response) {
    // A head without a readable body is an answer that is not JSON; only a
    // request that got no answer at all is a failed call.
    if (response.error().kind == net::HttpError::Kind::kSend) {
      return fail(call.texts.call_failed + response.error().message);
    }
    return fail(call.texts.not_json + response.error().message);
  }
  // The redirect's address is quoted cut short: the key it may carry is
  // hidden before the cut, which the mask of the whole text could not find.
  std::optional<std::string> location;
  if (const auto header = response->header("Location")) {
    location = call.api_key ? ai_gateway::mask_sent_key(*header, *call.api_key) : std::string(*header);
  }
  return read_chat_answer(response->status, response->body, call.texts, call.base_url,
                          location ? std::optional<std::string_view>(*location) : std::nullopt);
}

}  // namespace

Result<ChatAnswer> read_chat_answer(int status, std::string_view body, const AnswerTexts& texts,
                                    std::string_view base_url, std::optional<std::string_view> location) {
  auto parsed = json::parse(ai_gateway::without_byte_order_mark(body));
  if (!parsed) {
    // A relay that streams although a plain answer was asked for is told
    // as such (its body names it, whatever its head says).
    return fail(texts.not_json +
                ai_gateway::unreadable_answer_cause(status, body, location, std::nullopt, parsed.error().text()));
  }
  const auto refused = [&](std::string message) -> Result<ChatAnswer> {
    if (texts.check_balance && status >= 0 && status <= 0xFFFF) {
      if (auto balance = ai_gateway::detect_insufficient_balance(static_cast<std::uint16_t>(status), message,
                                                                 base_url)) {
        return fail(std::move(*balance));
      }
    }
    return fail(texts.http_status + http_status_line(status) + ": " + message);
  };
  if (status < 200 || status > 299) {
    return refused(ai_gateway::provider_error_message(*parsed).value_or(texts.no_error_detail));
  }
  const json::Value* content = answer_content(*parsed);
  if (!content || !content->is_string() || is_blank(content->as_string())) {
    // A relay's refusal: its own reason is the failure, and a balance run
    // dry is told as such where the task looks for one.
    if (auto refusal = ai_gateway::refusal_in_place_of_choices(*parsed)) return refused(std::move(*refusal));
    return fail(texts.no_content);
  }
  std::string text(trim(content->as_string()));
  return ChatAnswer{std::move(*parsed), std::move(text)};
}

Result<ChatAnswer> complete_chat(const ChatCall& call) {
  auto answer = post_and_read(call);
  if (!answer && call.api_key) return fail(ai_gateway::mask_sent_key(answer.error(), *call.api_key));
  return answer;
}

ChatCall settings_model_call(const ai_model_center::Settings& settings, const std::optional<std::string>& api_key,
                             ModelClientKind client, json::Array messages, json::Value temperature,
                             std::int64_t max_tokens, AnswerTexts texts) {
  ChatCall call;
  call.client = client;
  call.base_url = settings.ai_base_url;
  call.api_key = api_key;
  call.bearer = BearerRule::kWhenKeyGiven;
  call.body = chat_request_body(settings.ai_model, std::move(messages), std::move(temperature), max_tokens);
  call.texts = std::move(texts);
  return call;
}

}  // namespace lumora::ai_tasks
