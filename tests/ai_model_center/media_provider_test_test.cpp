// The media service test: the model-list rules, the built-in test picture,
// and the whole test against the fake server (the vision request, the
// replacement of a retired vision model, the settings update and the
// "media_provider.tested" audit event).
#include <gtest/gtest.h>

#include <vips/vips.h>

#include <string>
#include <vector>

#include "ai_model_center/media_provider_test.h"
#include "ai_tasks/task_frame.h"
#include "common/json/json.h"
#include "connection_tests_invoke.h"
#include "fakes/fake_openai_server.h"
#include "model_center_app.h"

namespace lumora::ai_model_center {
namespace {

using testing::FakeAnswer;
using Ids = std::vector<std::string>;

// Checks the media service test from its separate rules up to the whole run. The model-list rules
// and the built-in picture are called directly, and the checks made before any request need only a
// Settings value. The fixture then stores settings in a real home, scripts a model list and a
// vision answer on a fake server, runs the test, and compares the result with the requests sent,
// the settings row and the audit events. The last test saves settings and key through the command
// layer and tests the service from there.
constexpr std::string_view kKey = "sk-media-test-91c0";
constexpr net::ClientTimeouts kTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)};

TEST(MediaModelList, ModelIdsAreTheStringIdsOfData) {
  const auto ids = [](std::string_view text) { return read_model_ids(*json::parse(text)); };
  // The numeric id, the bare string and the object without an id are skipped one by one, and the
  // rest keep their list order. A body whose data is not an array, or that is itself an array,
  // gives an empty list rather than an error.
  EXPECT_EQ(ids(R"({"data":[{"id":"a"},{"id":3},"b",{"name":"c"},{"id":"d"}]})"), (Ids{"a", "d"}));
  EXPECT_EQ(ids(R"({"data":{"id":"a"}})"), Ids{});
  EXPECT_EQ(ids(R"([{"id":"a"}])"), Ids{});
}

TEST(MediaModelList, VisionModelSelection) {
  struct Case {
    std::string_view name;
    std::string_view configured;
    Ids ids;
    bool default_service;
    // nullopt means that no listed model is usable, which the whole test turns into a failure.
    std::optional<std::string> expected;
  };
  // The configured id stays, untrimmed, when it is listed, when the list is empty, or when the
  // service is not the default one. Otherwise the preferred ids are tried first, so 32B wins
  // although 8B is listed before it. Failing those, the first listed VL Instruct id is taken. In
  // the last case every id has both words, but Embedding, Reranker and Thinking rule them out.
  const Case cases[] = {
      {"empty list keeps the configured id", "my-vl", {}, true, "my-vl"},
      {"listed id kept as stored", " my-vl", {" my-vl", "Qwen/Qwen3-VL-8B-Instruct"}, true, " my-vl"},
      {"another service keeps it", "my-vl", {"Qwen/Qwen3-VL-8B-Instruct"}, false, "my-vl"},
      {"preference order, not list order", "gone",
       {"Qwen/Qwen3-VL-8B-Instruct", "Qwen/Qwen3-VL-32B-Instruct"}, true, "Qwen/Qwen3-VL-32B-Instruct"},
      {"first vl instruct as listed", "gone",
       {"Qwen/Qwen3-VL-Embedding", "Pro/THUDM/GLM-4.1V-VL-Instruct", "x/Other-VL-Instruct"}, true,
       "Pro/THUDM/GLM-4.1V-VL-Instruct"},
      {"excluded families only", "gone",
       {"Qwen/Qwen3-VL-Embedding-Instruct", "Qwen/Qwen3-VL-Reranker-Instruct", "Qwen/Qwen3-VL-30B-Thinking-Instruct"},
       true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_vision_model_from_list(c.configured, c.ids, c.default_service), c.expected);
  }
}

TEST(MediaModelList, RetiredImageModelIsLookedForAsKolorsOnTheDefaultService) {
  // Only the default service swaps the retired id for Kolors; elsewhere, and for other ids, the
  // name is just trimmed. The swap serves the list lookup alone: the audit event further down
  // still carries the id from the settings.
  EXPECT_EQ(image_model_for_list_check(" black-forest-labs/flux.1-schnell ", true), "Kwai-Kolors/Kolors");
  EXPECT_EQ(image_model_for_list_check(" black-forest-labs/flux.1-schnell ", false), "black-forest-labs/flux.1-schnell");
  EXPECT_EQ(image_model_for_list_check(" Qwen/Qwen-Image ", true), "Qwen/Qwen-Image");
}

TEST(VisionTestImage, IsAWhiteSquareWithACentredDarkSquare) {
  auto png = build_vision_test_image();
  ASSERT_TRUE(png) << png.error();
  ASSERT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  // libvips does not copy this buffer, so png has to outlive image.
  VipsImage* image = vips_image_new_from_buffer(png->data(), png->size(), "", nullptr);
  ASSERT_NE(image, nullptr) << vips_error_buffer();
  std::size_t size = 0;
  // The pixels are written to a buffer of their own, which is why the image can be released before
  // they are examined. That buffer belongs to the caller and is freed with g_free at the end.
  auto* pixels = static_cast<unsigned char*>(vips_image_write_to_memory(image, &size));
  const int width = vips_image_get_width(image);
  const int height = vips_image_get_height(image);
  const int bands = vips_image_get_bands(image);
  g_object_unref(image);
  ASSERT_NE(pixels, nullptr);
  // The size and band count must hold before the loop, whose offsets assume rows of 32 pixels with
  // 4 bytes each.
  ASSERT_EQ(width, 32);
  ASSERT_EQ(height, 32);
  ASSERT_EQ(bands, 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // For example, the dark square's first pixel, x = 8 and y = 8, starts at byte (8 * 32 + 8) *
      // 4 = 1056.
      const unsigned char* pixel = pixels + (y * 32 + x) * 4;
      // Columns and rows 8 to 23 make a square of 16 pixels with a white border of 8 on each side.
      const bool square = x >= 8 && x <= 23 && y >= 8 && y <= 23;
      const std::vector<int> expected = square ? std::vector<int>{31, 42, 47, 255} : std::vector<int>{255, 255, 255, 255};
      ASSERT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2], pixel[3]}), expected) << x << "," << y;
    }
  }
  g_free(pixels);
}

TEST(MediaTestChecks, KeyThenAddressThenModelsBeforeAnyRequest) {
  Settings settings;
  settings.media_base_url = "http://127.0.0.1:9/v1";
  settings.vision_model = "v";
  settings.image_model = "i";
  // These failed checks come back as errors of the Result, unlike a failing service, which gives
  // an answer with ok set to false.
  auto blank_key = run_media_provider_test(settings, std::string(" \t"), kTimeouts);
  EXPECT_EQ(blank_key.error(), "请先输入并保存视觉/生图 API Key");
  settings.media_base_url = " ";
  // Key and address are both missing here, and the key's message shows that it is checked first.
  EXPECT_EQ(run_media_provider_test(settings, std::nullopt, kTimeouts).error(), "请先输入并保存视觉/生图 API Key");
  EXPECT_EQ(run_media_provider_test(settings, std::string(kKey), kTimeouts).error(), "请先配置视觉/生图 API 地址");
  settings.media_base_url = "http://127.0.0.1:9/v1";
  // An ideographic space does not count as a model name.
  settings.image_model = "\u3000";
  EXPECT_EQ(run_media_provider_test(settings, std::string(kKey), kTimeouts).error(),
            "随拍图识别模型和生图模型都必须填写");
}

class MediaProviderTest : public testing::ModelCenterApp {
 protected:
  void configure(std::string_view base_url, std::string_view vision_model, std::string_view image_model) {
    testing::exec_statement(connection(), "UPDATE settings SET media_base_url = ?1, vision_model = ?2, image_model = ?3",
                            {base_url, vision_model, image_model});
  }
  // Expects a value even when the service fails, since such a failure is reported inside the
  // answer. The key is padded with spaces, so the Authorization headers checked later also show
  // that it is trimmed.
  ProviderTestResult run() {
    auto result = test_media_provider(state().db_path(), " " + std::string(kKey) + " ", kTimeouts);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : ProviderTestResult{};
  }
  std::string stored_vision_model() { return testing::column0(connection(), "SELECT vision_model FROM settings")[0]; }
  // The detail of the newest "media_provider.tested" event; `count` is how
  // many there are.
  json::Value audit_detail(std::size_t count = 1) {
    // Ordered by id so that the last row is the newest. The count is checked as well, so a missing
    // event cannot be hidden by an older one.
    const auto details = testing::column0(
        connection(), "SELECT detail_json FROM audit_events WHERE action = 'media_provider.tested' ORDER BY id");
    EXPECT_EQ(details.size(), count);
    return details.empty() ? json::Value() : *json::parse(details.back());
  }

  testing::FakeOpenAiServer server_;
};

TEST_F(MediaProviderTest, DefaultServiceReplacesARetiredVisionModelAndStoresIt) {
  // This path makes the fake server count as the default service, the only one where a missing
  // vision model is replaced. The same server under another path is treated as another service.
  const std::string base = server_.base_url("/siliconflow/v1");
  // The spaces and extra slashes must be gone from the request paths and the audited baseUrl.
  // Neither configured model is in the list, but the image model is looked up as Kolors and so is
  // reported as listed.
  configure(" " + base + "// ", "Qwen/Qwen2.5-VL-72B-Instruct", "black-forest-labs/flux.1-schnell");
  server_.on("GET", "/models",
             FakeAnswer::json(200, R"({"object":"list","data":[{"id":"Qwen/Qwen3-VL-8B-Instruct"},)"
                                   R"({"id":"Qwen/Qwen3-VL-32B-Instruct"},{"id":"Kwai-Kolors/Kolors"}]})"));
  server_.on("POST", "/chat/completions",
             FakeAnswer::chat("  VISION_OK，图片中央是一个深色正方形，四周为白色背景。  "));

  const ProviderTestResult result = run();
  // The answer is trimmed and then cut to 24 characters, counted as characters and not bytes: 9
  // for VISION_OK and 15 more, ending in the middle of a sentence. The note on the image editing
  // model belongs to the default service; the test of another service expects none.
  const std::string message =
      "视觉识别真实调用成功（未调用生图模型）；识别模型未在清单中，生图模型已在清单中，随拍图编辑模型未在清单中"
      "；原识别模型已下线，实际测试自动改用 Qwen/Qwen3-VL-32B-Instruct；返回 VISION_OK，图片中央是一个深色正方形，四";
  EXPECT_EQ(serialize_provider_test_result(result),
            R"({"ok":true,"message":")" + message + R"(","effectiveVisionModel":"Qwen/Qwen3-VL-32B-Instruct"})");
  EXPECT_EQ(stored_vision_model(), "Qwen/Qwen3-VL-32B-Instruct");

  const auto requests = server_.requests();
  // One request for the list and one vision question: the image model is never called.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/siliconflow/v1/models");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(requests[1].path, "/siliconflow/v1/chat/completions");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + std::string(kKey));
  const std::string picture_url = ai_tasks::data_url("image/png", *build_vision_test_image());
  // The body is compared as text, so the order of keys matters: they are sorted alphabetically at
  // each level. The model asked is the replacement, not the configured one.
  EXPECT_EQ(requests[1].body,
            R"({"max_tokens":12,"messages":[{"content":[{"text":"这是视觉接口连通性测试。只回复 VISION_OK。","type":"text"},)"
            R"({"image_url":{"detail":"low","url":")" + picture_url + R"("},"type":"image_url"}],"role":"user"}],)"
            R"("model":"Qwen/Qwen3-VL-32B-Instruct","stream":false,"temperature":0})");

  // visionModel keeps the id the test started with and effectiveVisionModel the one it used, so
  // the event records the replacement.
  EXPECT_EQ(json::to_text(audit_detail()),
            R"({"baseUrl":")" + base + R"(","effectiveVisionModel":"Qwen/Qwen3-VL-32B-Instruct",)"
            R"("imageModel":"black-forest-labs/flux.1-schnell","message":")" + message +
                R"(","success":true,"visionModel":"Qwen/Qwen2.5-VL-72B-Instruct"})");
}

// The seller saves another vision model, or another service, while the test
// waits for the vision answer: the replacement the test chose for the old
// settings does not overwrite the new ones.
TEST_F(MediaProviderTest, SettingsSavedWhileTheTestWaitsKeepTheirVisionModel) {
  const std::string base = server_.base_url("/siliconflow/v1");
  struct Case {
    std::string name;
    std::string saved_base;
    std::string saved_vision;
  };
  // The second case saves the same vision model the test started with and changes only the
  // address. Comparing the model alone before storing the replacement would overwrite it, so both
  // columns have to be unchanged.
  const Case cases[] = {
      {"another vision model", base, "Qwen/Qwen3-VL-8B-Instruct"},
      {"another service", server_.base_url("/other/v1"), "Qwen/Qwen2.5-VL-72B-Instruct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    // Set again for each case, because the case before leaves its own saved settings behind.
    configure(base, "Qwen/Qwen2.5-VL-72B-Instruct", "Kwai-Kolors/Kolors");
    server_.on("GET", "/models", FakeAnswer::json(200, R"({"data":[{"id":"Qwen/Qwen3-VL-32B-Instruct"}]})"));
    // Returning nullopt leaves the list request to the scripted answer. By the time of the POST
    // the test has read its settings and chosen the replacement, so the save falls between that
    // choice and the update.
    server_.on_request([&](const testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
      if (request.method != "POST") return std::nullopt;
      // Another process's save, on its own connection.
      auto other = db::open_database(state().db_path());
      EXPECT_TRUE(other);
      if (other) testing::exec_statement(*other, "UPDATE settings SET media_base_url = ?1, vision_model = ?2",
                                         {c.saved_base, c.saved_vision});
      return FakeAnswer::chat("VISION_OK");
    });

    // The result still names the model that was really tested, although it is not stored.
    EXPECT_EQ(run().effective_vision_model, "Qwen/Qwen3-VL-32B-Instruct");
    EXPECT_EQ(testing::column0(connection(), "SELECT media_base_url || '|' || vision_model FROM settings")[0],
              c.saved_base + "|" + c.saved_vision);
  }
}

TEST_F(MediaProviderTest, AnotherServiceTestsTheConfiguredModelAndAnEmptyListIsNoted) {
  configure(server_.base_url(), "my/vision-model", "my/image-model");
  // The two queued lists are used up in order, one for each run below, while the vision answer
  // serves both.
  server_.enqueue("GET", "/models", FakeAnswer::json(200, R"({"data":[{"id":"my/image-model"}]})"));
  server_.enqueue("GET", "/models", FakeAnswer::json(200, R"({"object":"list"})"));
  server_.on("POST", "/chat/completions", FakeAnswer::chat("VISION_OK"));

  ProviderTestResult result = run();
  // The vision model is not in the list and is tested all the same: on another service its absence
  // is only noted.
  EXPECT_EQ(result.message, "视觉识别真实调用成功（未调用生图模型）；识别模型未在清单中，生图模型已在清单中；返回 VISION_OK");
  EXPECT_EQ(result.effective_vision_model, "my/vision-model");
  EXPECT_EQ(server_.last_request().json()->find("model")->string_if(), "my/vision-model");

  result = run();
  // A list without data names no models, so a single note replaces the separate statements on each
  // model.
  EXPECT_EQ(result.message,
            "视觉识别真实调用成功（未调用生图模型）；服务商未返回模型清单，模型名称将在实际调用时核验；返回 VISION_OK");
  EXPECT_EQ(stored_vision_model(), "my/vision-model");
}

TEST_F(MediaProviderTest, FailuresAreAnswersAuditedWithoutAVisionModel) {
  struct Case {
    std::string_view name;
    std::optional<FakeAnswer> models;
    std::optional<FakeAnswer> vision;
    std::string_view message;  // a prefix when it ends with "："
  };
  // Without a vision answer the run is expected to end at the model list. The 502 page fails as
  // invalid JSON, not by its status. An empty data array keeps old/vision and so lets the run
  // reach the vision request. An array as content is no answer text, even with VISION_OK inside
  // it.
  const Case cases[] = {
      {"models refused with the key echoed", FakeAnswer::error(401, "invalid token " + std::string(kKey)), std::nullopt,
       "视觉/生图服务返回 HTTP 401 Unauthorized：invalid token [已隐藏]"},
      {"models error page", FakeAnswer::text(502, "<html>bad gateway</html>"), std::nullopt,
       "视觉/生图服务响应不是有效 JSON："},
      {"no usable vision model", FakeAnswer::json(200, R"({"data":[{"id":"Qwen/Qwen3-VL-Embedding-8B-Instruct"}]})"),
       std::nullopt, "已配置的识别模型 old/vision 不在服务商清单中，且没有发现可用的视觉识别模型"},
      {"vision status without message", FakeAnswer::json(200, R"({"data":[]})"),
       FakeAnswer::json(400, R"({"error":{"code":"x"}})"),
       "模型清单可访问，但视觉模型真实请求失败 HTTP 400 Bad Request：服务商未返回详细原因"},
      {"vision answer blank", FakeAnswer::json(200, R"({"data":[]})"), FakeAnswer::chat(" \n "),
       "视觉模型真实测试成功返回 HTTP，但没有响应正文"},
      {"vision content not a string", FakeAnswer::json(200, R"({"data":[]})"),
       FakeAnswer::json(200, R"({"choices":[{"message":{"content":["VISION_OK"]}}]})"),
       "视觉模型真实测试成功返回 HTTP，但没有响应正文"},
  };
  configure(server_.base_url("/siliconflow/v1"), "old/vision", "Kwai-Kolors/Kolors");
  // Two cases fail with one text, and each looks for its own event row: no
  // repeat is counted in place of one.
  testing::exec_statement(connection(), "UPDATE settings SET audit_repeat_window_minutes = 0");
  std::size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    if (c.models) server_.on("GET", "/models", *c.models);
    if (c.vision) server_.on("POST", "/chat/completions", *c.vision);
    const ProviderTestResult result = run();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.effective_vision_model);
    // What follows the colon is the JSON parser's own wording, which is not pinned here.
    if (c.message.ends_with("：")) {
      EXPECT_TRUE(result.message.starts_with(c.message)) << result.message;
    } else {
      EXPECT_EQ(result.message, c.message);
    }
    // Incremented before use, so the first case expects one event and the sixth expects six: each
    // failure adds exactly one.
    const json::Value detail = audit_detail(++events);
    EXPECT_EQ(*detail.find("success"), json::Value(false));
    // The key is present with a null value rather than left out.
    EXPECT_TRUE(detail.find("effectiveVisionModel")->is_null());
    EXPECT_EQ(*detail.find("message"), json::Value(result.message));
    EXPECT_EQ(stored_vision_model(), "old/vision");
  }
}

TEST_F(MediaProviderTest, UnreachableServiceIsAConnectionFailure) {
  std::string base;
  {
    // The server lives only in this block. Once it is destroyed nothing should answer at its
    // address, which base has kept.
    testing::FakeOpenAiServer gone;
    base = gone.base_url();
  }
  configure(base, "v", "i");
  const ProviderTestResult result = run();
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.message.starts_with("无法连接视觉/生图服务：")) << result.message;
}

}  // namespace
}  // namespace lumora::ai_model_center

namespace lumora::ai_model_center {
namespace {

TEST(MediaProviderTestInvoke, SettingsMediaServiceTestedThroughTheCommandLayer) {
  testing::FakeOpenAiServer server;
  server.on("GET", "/models", FakeAnswer::json(200, R"({"data":[{"id":"Qwen/Qwen3-VL-8B-Instruct"}]})"));
  server.on("POST", "/chat/completions", FakeAnswer::chat("VISION_OK"));
  // The command is called without any timeouts, so the limit is set through the home's
  // configuration.
  testing::InvokeHome home(json::Value::object({{"ai.media_client.total_ms", 5000}}));
  // The configured vision model is missing from the server's list, so the saved settings also lead
  // to a replacement.
  json::Value input = json::Value::object({
      {"default_mode", "auto"}, {"confidence_threshold", 0.9}, {"reply_delay_ms", 0}, {"max_auto_replies", 2},
      {"quiet_hours_enabled", false}, {"quiet_hours_start", "22:00"}, {"quiet_hours_end", "07:00"},
      {"ai_provider", "rules"}, {"ai_base_url", "http://127.0.0.1:11434/v1"}, {"ai_model", "qwen2.5:7b"}, {"redact_logs", true}, {"risk_keywords", ""},
      {"sensitive_alert_enabled", false}, {"sensitive_alert_keywords", ""}, {"system_prompt", "提示"},
      {"fallback_reply", "稍等"}, {"media_base_url", server.base_url("/siliconflow/v1")},
      {"vision_model", "Qwen/Qwen3-VL-30B-A3B-Instruct"}, {"image_model", "Kwai-Kolors/Kolors"},
      {"media_api_key", kKey},
  });
  home.invoke("save_settings", json::to_text(json::Value::object({{"input", input}})));

  // The call carries no arguments: address, models and key all have to come from what
  // save_settings stored, as the Authorization header below confirms.
  const json::Value result = home.invoke("test_media_provider", "{}");
  EXPECT_EQ(result.find("ok")->bool_if(), true) << json::to_text(result);
  EXPECT_EQ(result.find("effectiveVisionModel")->string_if(), "Qwen/Qwen3-VL-8B-Instruct");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer " + std::string(kKey));
  const json::Value billing = home.invoke("get_ai_billing", "{}");
  // Billing goes by ai_provider, which was saved as rules, and not by the media service just
  // tested.
  EXPECT_EQ(billing.find("provider")->string_if(), "rules");

  // The service then refuses at HTTP 200 (its account stopped), echoing the
  // key: the seller reads its reason, the key hidden, and the test fails.
  server.on("POST", "/chat/completions",
            FakeAnswer::json(200, R"({"error":{"message":"账户已欠费停用 )" + std::string(kKey) + R"("}})"));
  const json::Value refused = home.invoke("test_media_provider", "{}");
  EXPECT_EQ(refused.find("ok")->bool_if(), false) << json::to_text(refused);
  // The status is quoted as 200 OK because the failure is recognised from the error object in the
  // body, not from the HTTP status.
  EXPECT_EQ(refused.find("message")->string_if(), "模型清单可访问，但视觉模型真实请求失败 HTTP 200 OK：账户已欠费停用 [已隐藏]");
  EXPECT_TRUE(refused.find("effectiveVisionModel")->is_null());
}

}  // namespace
}  // namespace lumora::ai_model_center
