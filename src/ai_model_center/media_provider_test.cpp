/*
 * Tests the stored vision and image service with two real requests: it fetches the model list,
 * then sends a small built-in picture to a vision model chosen with the help of that list. The
 * command reads the key, the settings are loaded from the database, blank values are refused
 * before any request, and the outcome becomes a message for the seller. When the configured vision
 * model had to be replaced and the replacement answered, it is stored. A failed test is still an
 * ordinary result with its own audit event; errors are returned for trouble with the key, the
 * database or the audit write.
 */
#include "ai_model_center/media_provider_test.h"

#include <memory>

#include "ai_gateway/answer_fields.h"
#include "ai_gateway/api_address.h"
#include "ai_gateway/chat_request_body.h"
#include "ai_gateway/key_masking.h"
#include "ai_gateway/media_models.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "imaging/image_library.h"
#include "net/http_status.h"
#include "net/model_clients.h"

namespace lumora::ai_model_center {
namespace {

// Replaces only the model the test replaced: settings saved while the test
// waited for the service (another address, another model) are the seller's.
constexpr std::string_view kSaveVisionModelSql =
    "UPDATE settings SET vision_model = ?1 WHERE id = 1 AND vision_model = ?2 AND media_base_url = ?3";
constexpr std::string_view kNoProviderDetail = "服务商未返回详细原因";
constexpr std::string_view kInListMark = "已在清单中";
constexpr std::string_view kNotInListMark = "未在清单中";
constexpr std::size_t kAnswerQuoteChars = 24;

// The square covers rows and columns 8 to 23 inclusive, 16 by 16 pixels, which leaves a white
// border of 8 pixels on every side of the 32-pixel picture. Changing one of the three numbers
// alone moves it off centre.
constexpr int kTestImageSide = 32;
constexpr int kSquareFirst = 8;
constexpr int kSquareLast = 23;
constexpr imaging::Rgba kSquareColour{31, 42, 47, 255};

// Ids are compared exactly, case included, so "Demo-VL" does not count as listed when the service
// names it "demo-vl".
bool lists(const std::vector<std::string>& ids, std::string_view id) {
  for (const std::string& listed : ids) {
    if (listed == id) return true;
  }
  return false;
}

std::string_view mark(const std::vector<std::string>& ids, std::string_view id) {
  return lists(ids, id) ? kInListMark : kNotInListMark;
}

// One request's answer read as JSON whatever its status, then the status;
// the texts name the request.
struct RequestTexts {
  std::string_view transport;  // "…无法连接…：" followed by the cause
  std::string_view not_json;   // "…不是有效 JSON：" followed by the cause
  std::string_view status;     // followed by "<code> <reason>：<detail>"
};

// The request is taken by value because its address is filled in here, leaving the caller's copy
// untouched. The body is parsed before the status is looked at, so that a refusal's own reason can
// be quoted. It follows that a 502 with an HTML page is reported as invalid JSON and its status is
// not mentioned.
Result<json::Value> send_and_read(const net::HttpClient& client, std::string_view address, net::HttpRequest request,
                                  const RequestTexts& texts) {
  auto response = net::with_address(address, [&](net::WebAddress url) {
    request.url = std::move(url);
    return client.send(request);
  });
  if (!response) {
    if (response.error().kind == net::HttpError::Kind::kSend) {
      return fail(std::string(texts.transport) + response.error().message);
    }
    // The head arrived but the body could not be read whole.
    return fail(std::string(texts.not_json) + response.error().message);
  }
  auto parsed = json::parse(response->body);
  if (!parsed) return fail(std::string(texts.not_json) + parsed.error().text());
  if (response->status < 200 || response->status > 299) {
    const std::string detail = ai_gateway::provider_error_message(*parsed).value_or(std::string(kNoProviderDetail));
    return fail(std::string(texts.status) + net::status_text(response->status) + "：" + detail);
  }
  return std::move(*parsed);
}

// Builds the part of the success message about the list. An empty list proves nothing about any
// model, so no marks are given then. The edit model is mentioned only for the default service.
std::string list_message(const Settings& settings, const std::vector<std::string>& ids, bool default_service,
                         std::string_view tested_vision_model) {
  if (ids.empty()) return "服务商未返回模型清单，模型名称将在实际调用时核验";
  std::string text = "识别模型";
  text += mark(ids, settings.vision_model);
  text += "，生图模型";
  text += mark(ids, image_model_for_list_check(settings.image_model, default_service));
  if (default_service) {
    text += "，随拍图编辑模型";
    text += mark(ids, ai_gateway::kImageEditModel);
  }
  // The two names differ only when the selection replaced the configured model, which needs the
  // default service and a list that lacks that model.
  if (tested_vision_model != settings.vision_model) {
    text += "；原识别模型已下线，实际测试自动改用 ";
    text += tested_vision_model;
  }
  return text;
}

// The prompt asks for a fixed word, but the reply is not compared with it: any text that is not
// blank passes the test, so a model that answers in its own words does not fail.
json::Value vision_request_body(std::string_view model, std::string_view picture_url) {
  json::Array parts{ai_gateway::text_part("这是视觉接口连通性测试。只回复 VISION_OK。"),
                    ai_gateway::image_part(picture_url, "low")};
  json::Array messages{ai_gateway::parts_message("user", std::move(parts))};
  return ai_gateway::chat_request_body(model, std::move(messages), json::Value(0), 12);
}

// The trimmed string at /choices/0/message/content when it is not empty.
std::optional<std::string> answer_content(const json::Value& answer) {
  // Each step passes a missing value on as null, so an answer without choices, without a message
  // or with content that is not a string ends as nullopt instead of a failure of its own.
  const json::Value* choice = ai_gateway::first_choice(answer);
  const json::Value* message = choice != nullptr ? choice->find("message") : nullptr;
  const json::Value* content = message != nullptr ? message->find("content") : nullptr;
  if (content == nullptr || !content->is_string() || is_blank(content->as_string())) return std::nullopt;
  return std::string(trim(content->as_string()));
}

// Expects a trimmed key and settings that are not blank, as run_media_provider_test ensures. Its
// error texts may quote the provider, so they must pass through that caller's masking before they
// are shown or recorded.
Result<MediaTestSuccess> run_checked_test(const Settings& settings, std::string_view key,
                                          net::ClientTimeouts timeouts) {
  // An address stored before such addresses were refused on saving.
  LUMORA_TRY(ai_gateway::refuse_two_readings(settings.media_base_url, ai_gateway::kMediaAddressName));
  // Both requests and the check for the default service use this normalized address, so it has to
  // be worked out first.
  const std::string base_url = ai_gateway::normalize_media_base_url(settings.media_base_url, settings.image_model);
  const std::vector<net::HttpHeader> headers{net::bearer_header(key)};

  net::HttpRequest list_request;
  list_request.method = "GET";
  list_request.headers = headers;
  const net::HttpClient list_client = LUMORA_TRY(net::build_media_model_client(timeouts));
  const json::Value list_answer = LUMORA_TRY(send_and_read(
      list_client, ai_gateway::join_api_url(base_url, "models"), list_request,
      RequestTexts{.transport = "无法连接视觉/生图服务：",
                   .not_json = "视觉/生图服务响应不是有效 JSON：",
                   .status = "视觉/生图服务返回 HTTP "}));

  const std::vector<std::string> ids = read_model_ids(list_answer);
  const bool default_service = ai_gateway::names_default_media_host(base_url);
  const std::optional<std::string> vision_model =
      select_vision_model_from_list(settings.vision_model, ids, default_service);
  // Reached only for the default service with a list that is not empty; in the other cases the
  // selection falls back to the configured name and the real request decides.
  if (!vision_model) {
    return fail("已配置的识别模型 " + settings.vision_model + " 不在服务商清单中，且没有发现可用的视觉识别模型");
  }
  const std::string listed = list_message(settings, ids, default_service, *vision_model);

  const std::string picture = LUMORA_TRY(build_vision_test_image());
  net::HttpRequest vision_request;
  vision_request.method = "POST";
  vision_request.headers = headers;
  vision_request.headers.push_back({"Content-Type", "application/json"});
  vision_request.body = json::to_text(vision_request_body(*vision_model, ai_gateway::data_url("image/png", picture)));

  const net::HttpClient vision_client = LUMORA_TRY(net::build_media_model_client(timeouts));
  const json::Value vision_answer = LUMORA_TRY(send_and_read(
      vision_client, ai_gateway::join_api_url(base_url, "chat/completions"), vision_request,
      RequestTexts{.transport = "视觉模型真实测试无法连接：",
                   .not_json = "视觉模型真实测试响应不是有效 JSON：",
                   .status = "模型清单可访问，但视觉模型真实请求失败 HTTP "}));

  const std::optional<std::string> content = answer_content(vision_answer);
  if (!content) {
    // A service that refuses at HTTP 200 (an unpaid or stopped account)
    // names its reason in place of the choices: the seller reads it, not
    // that the answer came without text.
    if (auto refusal = ai_gateway::refusal_in_place_of_choices(vision_answer)) {
      return fail("模型清单可访问，但视觉模型真实请求失败 HTTP 200 OK：" + *refusal);
    }
    return fail("视觉模型真实测试成功返回 HTTP，但没有响应正文");
  }
  return MediaTestSuccess{
      .message = "视觉识别真实调用成功（未调用生图模型）；" + listed + "；返回 " + truncate_chars(*content, kAnswerQuoteChars),
      .vision_model = *vision_model,
  };
}

}  // namespace

// An answer without a "data" array gives an empty list, not an error. The test then goes on with
// the configured model, so a service that publishes no list can still pass.
std::vector<std::string> read_model_ids(const json::Value& answer) {
  std::vector<std::string> ids;
  const json::Value* data = answer.find("data");
  if (data == nullptr || !data->is_array()) return ids;
  for (const json::Value& item : data->as_array()) {
    const json::Value* id = item.find("id");
    if (id != nullptr && id->is_string()) ids.push_back(id->as_string());
  }
  return ids;
}

std::optional<std::string> select_vision_model_from_list(std::string_view configured,
                                                         const std::vector<std::string>& model_ids,
                                                         bool default_service) {
  // Another service keeps the configured model even when its list lacks it, because the preferred
  // names below are tried for the default service only.
  if (model_ids.empty() || lists(model_ids, configured) || !default_service) return std::string(configured);
  for (std::string_view preferred :
       {ai_gateway::kPreferredVisionModel, ai_gateway::kSecondVisionModel, ai_gateway::kThirdVisionModel}) {
    if (lists(model_ids, preferred)) return std::string(preferred);
  }
  // With none of the preferred models listed, the first id in the service's order that looks like
  // a vision chat model wins. From "Demo-VL-Embedding", "Demo-VL-8B-Thinking" and
  // "Demo-VL-8B-Instruct" the third is taken. Matching is done on a lower-cased copy, but the id
  // is returned as listed, since it is sent to the service and may be stored.
  for (const std::string& id : model_ids) {
    const std::string lowered = ascii_lower(id);
    const bool vision_instruct = lowered.find("vl") != std::string::npos && lowered.find("instruct") != std::string::npos;
    const bool excluded = lowered.find("embedding") != std::string::npos ||
                          lowered.find("reranker") != std::string::npos || lowered.find("thinking") != std::string::npos;
    if (vision_instruct && !excluded) return id;
  }
  return std::nullopt;
}

// Decides only which name is looked up for the message: on the default service the retired model,
// in any letter case, is looked up as its replacement. The stored setting stays as it is.
std::string image_model_for_list_check(std::string_view image_model, bool default_service) {
  const std::string_view trimmed = trim(image_model);
  if (default_service && ascii_lower(trimmed) == ascii_lower(ai_gateway::kRetiredImageModel)) {
    return std::string(ai_gateway::kDefaultImageModel);
  }
  return std::string(trimmed);
}

Result<std::string> build_vision_test_image() {
  constexpr std::string_view kFailure = "无法生成内置视觉测试图：";
  imaging::RgbaImage picture(kTestImageSide, kTestImageSide, imaging::Rgba{255, 255, 255, 255});
  for (int row = kSquareFirst; row <= kSquareLast; ++row) {
    for (int column = kSquareFirst; column <= kSquareLast; ++column) {
      picture.set(column, row, kSquareColour);
    }
  }
  auto png = imaging::encode_png(picture);
  if (!png) return fail(std::string(kFailure) + png.error());
  return std::move(*png);
}

Result<MediaTestSuccess> run_media_provider_test(const Settings& settings, const std::optional<std::string>& media_key,
                                                 net::ClientTimeouts timeouts) {
  // A missing key and one of blanks only are treated alike, and every check here comes before the
  // first request.
  const std::string held_key = media_key.value_or("");
  const std::string_view key = trim(held_key);
  if (key.empty()) return fail("请先输入并保存视觉/生图 API Key");
  if (is_blank(settings.media_base_url)) return fail("请先配置视觉/生图 API 地址");
  if (is_blank(settings.vision_model) || is_blank(settings.image_model)) {
    return fail("随拍图识别模型和生图模型都必须填写");
  }
  auto outcome = run_checked_test(settings, key, timeouts);
  // A provider may echo the request, key included, in its error message.
  if (!outcome) return fail(ai_gateway::mask_sent_key(outcome.error(), held_key));
  return outcome;
}

Result<ProviderTestResult> test_media_provider(const std::filesystem::path& db_path,
                                               const std::optional<std::string>& media_key,
                                               net::ClientTimeouts timeouts) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(db_path));
  const Settings settings = LUMORA_TRY(load_settings(connection));
  auto outcome = run_media_provider_test(settings, media_key, timeouts);

  // Only a test that succeeded gets here with another model, so a replacement is stored after it
  // has really answered. A failing save returns before the result is built and the audit event
  // written.
  if (outcome && outcome->vision_model != settings.vision_model) {
    const auto saved = db::execute_sql(connection, kSaveVisionModelSql,
                                       {outcome->vision_model, settings.vision_model, settings.media_base_url});
    if (!saved) {
      return fail(db::db_error_text(saved.error()));
    }
  }

  // A failed test is returned as a value with ok false and its text as the message, so that it
  // reaches the audit event below as a success does.
  ProviderTestResult result;
  result.ok = outcome.has_value();
  result.message = outcome ? outcome->message : outcome.error();
  if (outcome) result.effective_vision_model = outcome->vision_model;

  // "visionModel" is the setting as loaded before the test, "effectiveVisionModel" the model that
  // answered, or null after a failure; the two differ exactly when a replacement was used.
  const json::Value detail = json::Value::object({
      {"baseUrl", ai_gateway::normalize_media_base_url(settings.media_base_url, settings.image_model)},
      {"effectiveVisionModel", result.effective_vision_model ? json::Value(*result.effective_vision_model) : json::Value()},
      {"imageModel", settings.image_model},
      {"message", result.message},
      {"success", result.ok},
      {"visionModel", settings.vision_model},
  });
  LUMORA_TRY(db::write_audit_event(connection, "media_provider.tested", "settings", "1", detail));
  return result;
}

// The key and the database path are copied out first, so the test does not touch the application
// state while it waits for the network.
Result<ProviderTestResult> test_media_provider_command(command::CommandContext& context) {
  const std::optional<std::string> media_key = LUMORA_TRY(command::media_api_key(context.state()));
  const std::filesystem::path db_path = context.state().db_path();
  return test_media_provider(db_path, media_key, net::media_client_timeouts());
}

}  // namespace lumora::ai_model_center
