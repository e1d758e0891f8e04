#include "ai_gateway/image_generation.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ai_gateway/answer_fields.h"
#include "ai_gateway/api_address.h"
#include "common/base64.h"
#include "ai_gateway/key_masking.h"
#include "ai_gateway/media_models.h"
#include "common/json/json.h"
#include "common/system_error.h"
#include "common/text.h"
#include "net/http_status.h"
#include "net/web_address.h"
#include "net/mime_type.h"

namespace lumora::ai_gateway {

namespace {

constexpr std::size_t kQuotedBodyCharacters = 240;

// What one call asks for, settled before anything is sent.
struct ImageCall {
  std::string base_url;  // normalised
  std::string requested_model;
  std::string model;     // after substitution
  bool siliconflow_form = false;
  std::string_view route;
  std::string_view label;
};

std::string substituted_model(std::string_view model, bool has_reference) {
  const std::string lowered = ascii_lower(model);
  if (lowered == ascii_lower(kRetiredImageModel)) return std::string(kDefaultImageModel);
  if (has_reference && lowered == ascii_lower(kDefaultImageModel)) return std::string(kImageEditModel);
  return std::string(model);
}

Result<std::string> read_reference(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("无法读取参考商品图: " + errno_text(errno));
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return fail("无法读取参考商品图: " + errno_text(errno));
  return bytes;
}

// The name under which the reference is uploaded: its own when it is
// valid Unicode, else a neutral one.
std::string upload_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return "product.png";
  return name;
}

// The endpoint under the call's base address; an address that does not
// parse fails as a call that got no answer.
Result<net::WebAddress> endpoint_address(const ImageCall& call, std::string_view endpoint) {
  // An address stored before such addresses were refused on saving.
  LUMORA_TRY(refuse_two_readings(call.base_url, kMediaAddressName));
  auto url = net::request_address(join_api_url(call.base_url, endpoint));
  if (!url) return fail("图片生成调用失败: " + url.error().message);
  return std::move(*url);
}

Result<net::HttpRequest> build_request(const ImageCall& call, std::string_view api_key, std::string_view prompt,
                                       const std::optional<ImageEditReference>& reference, bool portrait) {
  net::HttpRequest request;
  request.method = "POST";
  request.headers.push_back(net::bearer_header(trim(api_key)));
  if (call.siliconflow_form) {
    json::Value body = json::Value::object({{"model", call.model}, {"prompt", prompt}});
    if (reference) {
      const std::string bytes = LUMORA_TRY(read_reference(reference->path));
      body["image"] = "data:" + reference->mime_type + ";base64," + base64_encode(bytes);
      body["num_inference_steps"] = 20;
      body["guidance_scale"] = 4;
    } else {
      body["image_size"] = portrait ? "768x1024" : "1024x1024";
    }
    request.url = LUMORA_TRY(endpoint_address(call, "images/generations"));
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json::to_text(body);
    return request;
  }
  const std::string_view size = portrait ? "1024x1536" : "1024x1024";
  if (!reference) {
    json::Value body = json::Value::object(
        {{"model", call.model}, {"prompt", prompt}, {"n", 1}, {"size", size}, {"quality", "high"}});
    request.url = LUMORA_TRY(endpoint_address(call, "images/generations"));
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json::to_text(body);
    return request;
  }
  std::string file_name = upload_file_name(reference->path);
  std::string bytes = LUMORA_TRY(read_reference(reference->path));
  if (auto checked = net::check_mime_type(reference->mime_type); !checked) {
    return fail("参考商品图格式无效: " + checked.error());
  }
  request.url = LUMORA_TRY(endpoint_address(call, "images/edits"));
  request.parts = {
      {"model", call.model, std::nullopt, std::nullopt},
      {"prompt", std::string(prompt), std::nullopt, std::nullopt},
      {"size", std::string(size), std::nullopt, std::nullopt},
      {"quality", "high", std::nullopt, std::nullopt},
      {"image", std::move(bytes), std::move(file_name), reference->mime_type},
  };
  return request;
}

const json::Value* first_data_member(const json::Value& answer, std::string_view member) {
  const json::Value* data = answer.find("data");
  if (data == nullptr || !data->is_array() || data->as_array().empty()) return nullptr;
  return data->as_array().front().find(member);
}

// Whether the answer holds a picture or its address in any member read
// below, whatever that member's content.
bool names_a_picture(const json::Value& answer) {
  return first_data_member(answer, "b64_json") != nullptr || first_data_member(answer, "url") != nullptr ||
         net::find_generated_image_url(std::nullopt, answer).has_value();
}

// True when the address names the configured service's own origin
// (scheme, host and port), which the seller vouched for by configuring it.
// An address the service's answer names elsewhere is a host nobody vouched
// for: it is fetched in the checked mode (https, a public domain name, every
// address and every redirect screened), so an answer cannot point the
// download at this machine, the local network or a metadata service.
Result<std::string> download_image(std::string_view url, std::string_view base_url, net::ClientTimeouts timeouts,
                                   const std::optional<net::PinnedHost>& pinned) {
  auto client = LUMORA_TRY(net::build_media_model_client(timeouts, pinned));
  if (!net::same_origin(url, base_url)) {
    net::HttpClientOptions options = client.options();
    options.checked = net::CheckedDownload{};
    options.pinned.reset();
    auto checked = net::HttpClient::create(std::move(options));
    if (!checked) return fail("无法下载生成图片: " + checked.error());
    client = std::move(*checked);
  }
  net::HttpRequest request;
  request.max_body_bytes = kMaxGeneratedImageBytes;
  auto response = net::with_address(url, [&](net::WebAddress address) {
    request.url = std::move(address);
    return client.send(request);
  });
  if (!response) {
    const auto& error = response.error();
    if (error.kind == net::HttpError::Kind::kSend) return fail("无法下载生成图片: " + error.message);
    if (error.status && (*error.status < 200 || *error.status > 299)) {
      return fail("生成图片下载返回 HTTP " + net::status_text(*error.status));
    }
    if (error.kind == net::HttpError::Kind::kTooLarge) return fail("生成图片超过 50 MB，已停止下载");
    return fail("无法读取生成图片: " + error.message);
  }
  if (response->status < 200 || response->status > 299) {
    return fail("生成图片下载返回 HTTP " + net::status_text(response->status));
  }
  return std::move(response->body);
}

// The image of a 2xx answer: inline Base64, a data URL, or an address to fetch.
Result<std::string> image_from_answer(const json::Value& answer, std::string_view base_url,
                                      net::ClientTimeouts timeouts, const std::optional<net::PinnedHost>& pinned) {
  if (const json::Value* inline_image = first_data_member(answer, "b64_json");
      inline_image != nullptr && inline_image->is_string()) {
    auto bytes = base64_decode_strict(inline_image->as_string());
    if (!bytes) return fail("生成图片 Base64 无法解析: " + bytes.error());
    return bytes;
  }
  std::optional<std::string> url;
  if (const json::Value* data_url = first_data_member(answer, "url"); data_url != nullptr && data_url->is_string()) {
    url = data_url->as_string();
  }
  url = net::find_generated_image_url(std::move(url), answer);
  if (!url) return fail("图片生成响应没有 data[0].b64_json、data[0].url 或 images[0].url");
  if (const std::size_t comma = url->find(','); comma != std::string::npos && url->size() >= 11 &&
                                                url->starts_with("data:image/")) {
    auto bytes = base64_decode_strict(std::string_view(*url).substr(comma + 1));
    if (!bytes) return fail("生成图片 Data URL 无法解析: " + bytes.error());
    return bytes;
  }
  if (url->starts_with("https://") || url->starts_with("http://")) return download_image(*url, base_url, timeouts, pinned);
  return fail("图片下载地址不是有效的 HTTP(S) URL");
}

Result<GeneratedProductImage> generate(std::string_view base_url, std::string_view model, std::string_view api_key,
                                       std::string_view prompt, const std::optional<ImageEditReference>& reference,
                                       bool portrait, bool allow_model_substitution, net::ClientTimeouts timeouts,
                                       const std::optional<net::PinnedHost>& pinned) {
  ImageCall call;
  call.requested_model = std::string(trim(model));
  if (call.requested_model.empty()) return fail("尚未配置生图模型");
  call.base_url = normalize_media_base_url(base_url, call.requested_model);
  call.siliconflow_form = names_default_media_host(call.base_url) || is_siliconflow_image_model(call.requested_model);
  call.model = allow_model_substitution && call.siliconflow_form
                   ? substituted_model(call.requested_model, reference.has_value())
                   : call.requested_model;
  call.route = reference ? kRouteReferenceEdit : kRouteBackgroundGeneration;
  call.label = reference ? "参考图编辑" : "文生图";

  auto client = LUMORA_TRY(net::build_media_model_client(timeouts, pinned));
  auto request = LUMORA_TRY(build_request(call, api_key, prompt, reference, portrait));
  auto response = client.send(request);
  if (!response) {
    if (response.error().kind == net::HttpError::Kind::kSend) return fail("图片生成调用失败: " + response.error().message);
    return fail("无法读取图片生成响应: " + response.error().message);
  }
  const std::string status = net::status_text(response->status);
  auto answer = json::parse(response->body);
  if (!answer) {
    // The key is hidden before the quote is cut: a key the cut would split
    // must leave none of its letters behind.
    return fail("图片服务返回的内容不是有效 JSON（HTTP " + status + "）：" + answer.error().text() + "；" +
                truncate_chars(mask_sent_key(response->body, api_key), kQuotedBodyCharacters));
  }
  if (response->status < 200 || response->status > 299) {
    const std::string message = provider_error_message(*answer, true).value_or("服务未提供详细原因");
    if (auto balance = detect_insufficient_balance(response->status, message, call.base_url)) return fail(*balance);
    return fail(std::string(call.label) + "返回 HTTP " + status + ": " + message);
  }
  auto image = image_from_answer(*answer, call.base_url, timeouts, pinned);
  if (!image) {
    // Some relays refuse with HTTP 200 and an error object: the seller reads
    // the service's own reason (a rate limit among them, which the caller
    // may wait out), not that the answer lacked a picture. An answer that
    // names a picture keeps the reason that picture failed for.
    if (const auto message = refusal_message(*answer); message && !names_a_picture(*answer)) {
      if (auto balance = detect_insufficient_balance(response->status, *message, call.base_url)) return fail(*balance);
      return fail(std::string(call.label) + "返回错误（HTTP " + status + "）: " + *message);
    }
    return fail(image.error());
  }
  std::string bytes = std::move(*image);
  if (bytes.empty()) return fail("生成图片内容为空");
  return GeneratedProductImage{std::move(bytes), std::move(call.requested_model), std::move(call.model),
                               std::string(call.route)};
}

}  // namespace

Result<GeneratedProductImage> generate_product_image(std::string_view base_url, std::string_view model,
                                                     std::string_view api_key, std::string_view prompt,
                                                     const std::optional<ImageEditReference>& reference,
                                                     bool portrait, bool allow_model_substitution,
                                                     net::ClientTimeouts timeouts,
                                                     const std::optional<net::PinnedHost>& pinned) {
  auto image =
      generate(base_url, model, api_key, prompt, reference, portrait, allow_model_substitution, timeouts, pinned);
  // A service may echo the key in its message, and so may the quoted body.
  if (!image) return fail(mask_sent_key(image.error(), api_key));
  return image;
}

}  // namespace lumora::ai_gateway
