#include "cloud_client/shared_service_refresh.h"

#include <optional>
#include <string>
#include <utility>

#include "ai_gateway/media_models.h"
#include "common/text.h"
#include "db/secret_files.h"

namespace lumora::cloud_client {
namespace {

std::string text_or(const json::Value& service, std::string_view pointer, std::string_view fallback) {
  return json_pointer_text(service, {pointer}).value_or(std::string(fallback));
}

// Keeps the customer id the answer names, when it is new to the identity.
Status keep_customer_id(const command::AppState& state, CloudIdentity& identity, const json::Value& answer) {
  std::optional<std::string> named = json_pointer_text(answer, {"/data/customerId", "/customerId"});
  if (!named || is_blank(*named) || named == identity.customer_id) return {};
  auto saved = LUMORA_TRY(change_cloud_identity(state, [&](std::optional<CloudIdentity>& stored) -> Status {
    if (stored) stored->customer_id = *named;
    return {};
  }));
  identity.customer_id = std::move(saved.customer_id);
  return {};
}

}  // namespace

bool has_access_token(const CloudCallOptions& options) {
  return options.access_token && !is_blank(*options.access_token);
}

json::Value shared_service_request_body(const CloudIdentity& identity) {
  return json::Value::object({
      {"clientId", identity.client_id},
      {"customerCode", identity.customer_code},
      {"customerId", identity.customer_id ? json::Value(*identity.customer_id) : json::Value()},
  });
}

const json::Value& shared_service_object(const json::Value& answer) {
  const json::Value* data = answer.find("data");
  return data != nullptr ? *data : answer;
}

SharedImageService shared_image_service_from(const json::Value& service) {
  return {
      text_or(service, "/baseUrl", ai_gateway::kDefaultMediaBaseUrl),
      text_or(service, "/imageModel", kDefaultSharedImageModel),
      text_or(service, "/visionModel", ""),
      text_or(service, "/editModel", kDefaultSharedEditModel),
      text_or(service, "/imageMode", kDefaultSharedImageMode),
      text_or(service, "/updatedAt", ""),
  };
}

Result<bool> refresh_shared_image_service(const command::AppState& state, CloudIdentity& identity,
                                          const CloudCallOptions& options, CloudContactLog& contacts) {
  const net::HttpClient client = LUMORA_TRY(build_cloud_http_client());
  CloudAnswer answer =
      post_cloud_json(client, identity.backend_url + std::string(kImageServicePath),
                      shared_service_request_body(identity), options);
  contacts.note(answer);
  if (!answer) return fail(cloud_error_text(answer.error()));

  const json::Value& service = shared_service_object(*answer);
  const json::Value* provided = service.find("provided");
  const std::string key = text_or(service, "/apiKey", "");
  if (provided == nullptr || provided->bool_if() != true || is_blank(key)) {
    LUMORA_TRY(keep_customer_id(state, identity, *answer));
    return false;
  }
  // A refused answer is refused whole: nothing of it, the customer id
  // included, is kept.
  const SharedImageService offered = shared_image_service_from(service);
  if (auto screened = screen_shared_service_address(offered.base_url, identity.backend_url); !screened) {
    // A stored copy naming the host just refused would still go on
    // carrying the key and the pictures there: it is no longer used.
    if (screened.error() == kSharedServiceHostRefused) {
      LUMORA_TRY(forget_shared_image_service_at(state, offered.base_url));
    }
    return fail(std::move(screened).error());
  }
  if (db::key_has_line_break(key)) return fail(std::string(kSharedServiceKeyRefused));
  LUMORA_TRY(keep_customer_id(state, identity, *answer));
  // The cloud pass asks every minute: an offer the home already holds, key
  // and all, is not written again.
  if (const auto held = load_shared_image_service_copy(state);
      held && held->service == offered && held->api_key == trim(key)) {
    return true;
  }
  LUMORA_TRY(save_shared_image_service_cache(state, offered, key));
  return true;
}

}  // namespace lumora::cloud_client
