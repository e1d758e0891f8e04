// The image call against the fake image service: the two request forms
// with their exact bodies, model substitution, every way an image can come
// back, the download limit and the failure texts.
#include "ai_gateway/image_generation.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/base64.h"
#include "common/system_error.h"
#include "fakes/fake_openai_server.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::ai_gateway {
namespace {

using lumora::testing::FakeAnswer;
using lumora::testing::FakeOpenAiServer;
using namespace std::chrono_literals;

// The tests send image requests to a fake service and check the request body, the image bytes that
// come back and the failure texts. The fixture answers both image routes with kPng, and a test
// that needs another answer queues it for the next call. generate() fills in the arguments that
// rarely matter. An answer may hold the image itself or an address, and in the second case the
// call makes a GET request of its own, so one generate() can leave two requests on the server.
const std::string kPng("\x89PNG\r\n\x1a\nIMAGE", 13);

// Wraps the bytes as the service does, as Base64 in data[0].b64_json. The Base64 alphabet needs no
// JSON escaping, so joining strings is enough.
FakeAnswer inline_image(std::string_view bytes) {
  return FakeAnswer::json(200, R"({"data":[{"b64_json":")" + base64_encode(bytes) + R"("}]})");
}

// The answers registered in the constructor stay for the whole test; one queued with enqueue is
// used before them. The members are built before the constructor body runs, so the directory
// exists when the reference file is written.
class ImageGeneration : public ::testing::Test {
 protected:
  ImageGeneration() {
    reference_ = dir_ / "商品.jpg";
    lumora::testing::write_bytes(reference_, "JPEGBYTES");
    server_.on("POST", "/images/generations", inline_image(kPng));
    server_.on("POST", "/images/edits", inline_image(kPng));
  }

  // An address the SiliconFlow form is chosen for by its host name.
  std::string siliconflow_base() const { return server_.base_url("/siliconflow/v1"); }

  // Key and prompt are passed with blanks around them on purpose: the key must arrive trimmed, the
  // prompt exactly as given.
  Result<GeneratedProductImage> generate(std::string_view base, std::string_view model, bool with_reference,
                                         bool portrait = false, bool substitute = true,
                                         std::string_view mime = "image/jpeg") {
    // The reference is put together at each call, so a test can point reference_ at another file
    // between two calls.
    std::optional<ImageEditReference> reference;
    if (with_reference) reference = ImageEditReference{reference_, std::string(mime)};
    // No case here waits for a time-out; the total limit only has to let a
    // 50 MiB download through on a busy machine.
    return generate_product_image(base, model, " sk-media ", " 白色背景，柔光 ", reference, portrait, substitute,
                                  {.connect = 5000ms, .total = 60000ms});
  }

  lumora::testing::TempDir dir_;
  std::filesystem::path reference_;
  FakeOpenAiServer server_;
};

TEST_F(ImageGeneration, SiliconFlowFormGeneratesFromAPrompt) {
  // The slash and blank after the address and the blanks around the model must all be gone from
  // what is sent.
  auto image = generate(siliconflow_base() + "/ ", " Kwai-Kolors/Kolors ", false, true);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->bytes, kPng);
  // The requested model is kept apart from the one sent. They are equal here because Kolors is
  // replaced only when there is a reference image.
  EXPECT_EQ(image->requested_model, "Kwai-Kolors/Kolors");
  EXPECT_EQ(image->model, "Kwai-Kolors/Kolors");
  EXPECT_EQ(image->route, "BACKGROUND_GENERATION");
  auto sent = server_.last_request();
  EXPECT_EQ(sent.path, "/siliconflow/v1/images/generations");
  // Portrait becomes 768x1024 in this form; the other form uses 1024x1536 for it.
  EXPECT_EQ(sent.body, R"({"image_size":"768x1024","model":"Kwai-Kolors/Kolors","prompt":" 白色背景，柔光 "})");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-media");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
}

TEST_F(ImageGeneration, SiliconFlowFormEditsWithTheReferenceAsDataUrl) {
  // Chosen by the model family although the address is another service's.
  auto image = generate(server_.base_url(), "Kwai-Kolors/Kolors", true);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->model, "Qwen/Qwen-Image-Edit-2509");
  EXPECT_EQ(image->route, "REFERENCE_EDIT_UNCONTROLLED");
  // SlBFR0JZVEVT is the Base64 of the nine bytes JPEGBYTES, twelve symbols without padding. An
  // edit in this form carries no image_size.
  EXPECT_EQ(server_.last_request().body,
            R"({"guidance_scale":4,"image":"data:image/jpeg;base64,SlBFR0JZVEVT","model":"Qwen/Qwen-Image-Edit-2509",)"
            R"("num_inference_steps":20,"prompt":" 白色背景，柔光 "})");
}

TEST_F(ImageGeneration, ModelSubstitutionOnlyInTheSiliconFlowFormAndWhenAllowed) {
  struct Case {
    std::string_view model;
    bool reference;
    bool allowed;
    std::string_view sent;
  };
  // Only one replacement is made: FLUX.1-schnell with a reference becomes Kolors and is not taken
  // on to the edit model, although Kolors with a reference would be. Names match without regard to
  // case, and a model that is not replaced keeps the caller's spelling. With substitution off, the
  // name goes out unchanged.
  const Case cases[] = {
      {"black-forest-labs/FLUX.1-schnell", true, true, "Kwai-Kolors/Kolors"},
      {"BLACK-FOREST-LABS/flux.1-schnell", false, true, "Kwai-Kolors/Kolors"},
      {"kwai-kolors/kolors", true, true, "Qwen/Qwen-Image-Edit-2509"},
      {"kwai-kolors/kolors", false, true, "kwai-kolors/kolors"},
      {"black-forest-labs/FLUX.1-schnell", true, false, "black-forest-labs/FLUX.1-schnell"},
      {"Kwai-Kolors/Kolors", true, false, "Kwai-Kolors/Kolors"},
      {"my-model", true, true, "my-model"},
  };
  for (const auto& c : cases) {
    auto image = generate(siliconflow_base(), c.model, c.reference, false, c.allowed);
    ASSERT_TRUE(image.has_value()) << c.model << ": " << image.error();
    EXPECT_EQ(image->model, c.sent) << c.model;
    // Checked on the request as well as on the result, so the model reported to the caller is the
    // one the service was asked for.
    EXPECT_EQ(server_.last_request().json()->find("model")->as_string(), c.sent) << c.model;
  }
}

TEST_F(ImageGeneration, OpenAiFormGeneratesWithJsonAndEditsWithAMultipartForm) {
  auto generated = generate(server_.base_url(), "gpt-image-1", false, true);
  ASSERT_TRUE(generated.has_value()) << generated.error();
  EXPECT_EQ(server_.last_request().body,
            R"({"model":"gpt-image-1","n":1,"prompt":" 白色背景，柔光 ","quality":"high","size":"1024x1536"})");

  // The reference alone moves the call to the other route and from JSON to a multipart form.
  // Portrait is not asked for, so the size is the square 1024x1024.
  auto edited = generate(server_.base_url(), "gpt-image-1", true);
  ASSERT_TRUE(edited.has_value()) << edited.error();
  auto sent = server_.last_request();
  EXPECT_EQ(sent.path, "/v1/images/edits");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-media");
  // Must stop the test on a mismatch, since the parts are indexed below. The five parts are four
  // texts and the file; the n field of the JSON form is not among them.
  ASSERT_EQ(sent.parts.size(), 5u);
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"model", "gpt-image-1"}, {"prompt", " 白色背景，柔光 "}, {"size", "1024x1024"}, {"quality", "high"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sent.parts[i].name, texts[i].first);
    EXPECT_EQ(sent.parts[i].data, texts[i].second);
    // A part with a file name would be taken for an upload, so the text fields must not have one.
    EXPECT_FALSE(sent.parts[i].file_name.has_value());
  }
  EXPECT_EQ(sent.parts[4].name, "image");
  EXPECT_EQ(sent.parts[4].file_name, "商品.jpg");
  EXPECT_EQ(sent.parts[4].content_type, "image/jpeg");
  EXPECT_EQ(sent.parts[4].data, "JPEGBYTES");
}

TEST_F(ImageGeneration, ReferenceFileProblems) {
  // These two bytes are not valid UTF-8 in any position, so the name cannot be sent as text and
  // product.png takes its place. The file itself is still read under its real name.
  const auto odd_name = dir_ / std::string("\xff\xfe.png");
  lumora::testing::write_bytes(odd_name, "PNG");
  auto renamed = generate_product_image(server_.base_url(), "gpt-image-1", "k", "p",
                                        ImageEditReference{odd_name, "image/png"}, false, false);
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(server_.last_request().parts[4].file_name, "product.png");

  // Taken after the call that succeeds, so the comparison at the end covers only the three that
  // must fail before sending.
  const std::size_t before = server_.request_count();
  auto bad_type = generate(server_.base_url(), "gpt-image-1", true, false, true, "image jpeg");
  EXPECT_TRUE(bad_type.error().starts_with("参考商品图格式无效: ")) << bad_type.error();
  // The type is written into a header of the multipart body, where a line break would end that
  // header and start another. It has to be refused, not escaped.
  auto injected = generate(server_.base_url(), "gpt-image-1", true, false, true, "image/png\r\nX-Evil: 1");
  EXPECT_TRUE(injected.error().starts_with("参考商品图格式无效: ")) << injected.error();
  reference_ = dir_ / "missing.jpg";
  // The expected text is built from ENOENT at run time, because the system's wording differs
  // between platforms. This call uses the JSON form, so reading the file comes before sending
  // there too.
  EXPECT_EQ(generate(siliconflow_base(), "Kwai-Kolors/Kolors", true).error(),
            "无法读取参考商品图: " + errno_text(ENOENT));
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(ImageGeneration, SendsTheBearerHeaderEvenWithoutAKey) {
  // Unlike the chat call, which leaves the header out when the key is blank, the image call sends
  // it regardless.
  ASSERT_TRUE(generate_product_image(siliconflow_base(), "Kwai-Kolors/Kolors", "  ", "p", std::nullopt, false, true));
  EXPECT_EQ(server_.last_request().header("Authorization"), "Bearer");  // "Bearer " as sent, value trimmed by the fake
}

TEST_F(ImageGeneration, BlankModelFailsBeforeAnythingElse) {
  // Every other argument except the prompt is unusable too: no address, no key, a file that does
  // not exist and a type that is not one. The model error therefore has to come from the first
  // check. U+3000 is the ideographic space, which counts as blank.
  auto image = generate_product_image("", " \u3000", "", "p", ImageEditReference{dir_ / "missing", "x"}, false, true);
  EXPECT_EQ(image.error(), "尚未配置生图模型");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ImageGeneration, TakesTheImageFromEachKindOfAnswer) {
  // On the fake service's own origin, so the call may fetch it although it is plain http on a
  // loopback address.
  const std::string download_url = server_.url("/files/out.png");
  server_.on("GET", "/files/out.png", FakeAnswer::text(200, "DOWNLOADED", "image/png"));
  struct Case {
    std::string_view name;
    std::string body;
    Result<std::string> expected;
  };
  // Inline data wins over an address, and null counts as absent, but an empty string counts as
  // present and fails. Decoding is strict: "QUI" lacks its padding, and in "QR==" the R (17,
  // 010001) leaves a 1 in the four bits that must be zero. A data URL without a comma is treated
  // as an ordinary address and fails the scheme check, which also refuses "HTTPS" in capitals.
  const Case cases[] = {
      {"inline", R"({"data":[{"b64_json":"QUJD"}]})", std::string("ABC")},
      {"inline over a url", R"({"data":[{"b64_json":"QUJD","url":")" + download_url + R"("}]})", std::string("ABC")},
      {"null inline, then the url", R"({"data":[{"b64_json":null,"url":")" + download_url + R"("}]})",
       std::string("DOWNLOADED")},
      {"images list", R"({"images":[{"url":")" + download_url + R"("}]})", std::string("DOWNLOADED")},
      {"data url", R"({"data":[{"url":"data:image/webp;base64,QUI="}]})", std::string("AB")},
      {"empty inline", R"({"data":[{"b64_json":""}]})", fail("生成图片内容为空")},
      {"non-canonical padding", R"({"data":[{"b64_json":"QUI"}]})", fail("生成图片 Base64 无法解析: invalid length 3")},
      {"white space", R"({"data":[{"b64_json":"QU J"}]})", fail("生成图片 Base64 无法解析: invalid symbol at offset 2")},
      {"trailing bits", R"({"data":[{"b64_json":"QR=="}]})", fail("生成图片 Base64 无法解析: invalid last symbol")},
      {"bad data url", R"({"data":[{"url":"data:image/png;base64,@@@@"}]})",
       fail("生成图片 Data URL 无法解析: invalid symbol at offset 0")},
      {"data url without comma", R"({"data":[{"url":"data:image/png;base64"}]})",
       fail("图片下载地址不是有效的 HTTP(S) URL")},
      {"capital scheme", R"({"data":[{"url":"HTTPS://example.com/a.png"}]})", fail("图片下载地址不是有效的 HTTP(S) URL")},
      {"no image", R"({"data":[]})", fail("图片生成响应没有 data[0].b64_json、data[0].url 或 images[0].url")},
  };
  for (const auto& c : cases) {
    server_.enqueue("POST", "/images/generations", FakeAnswer::json(200, c.body));
    auto image = generate(siliconflow_base(), "Kwai-Kolors/Kolors", false);
    // Reduces the image to its bytes, so that images and failures compare in one step.
    Result<std::string> bytes = image ? Result<std::string>(image->bytes) : fail(image.error());
    EXPECT_EQ(bytes, c.expected) << c.name << ": " << (bytes ? *bytes : bytes.error());
  }
  // Runs after all cases, so it covers each download made above. The key goes with the request to
  // the service, never with the fetch of the picture, even on the same origin.
  for (const auto& request : server_.requests()) {
    if (request.method == "GET") {
      EXPECT_FALSE(request.has_header("Authorization"));
    }
  }
}

TEST_F(ImageGeneration, DownloadsStopAtFiftyMebibytes) {
  // Exactly at the limit, which must still pass; the streamed case adds one byte to it.
  const std::string exact(kMaxGeneratedImageBytes, 'x');
  server_.on("GET", "/exact", FakeAnswer::text(200, exact, "image/png"));
  // Four bytes of body with a declared length one over the limit: the declared length alone has to
  // stop the download.
  server_.on("GET", "/declared", FakeAnswer::text(200, "tiny", "image/png").declaring(kMaxGeneratedImageBytes + 1));
  // A chunked answer declares no length, so the excess can only be found by counting while the
  // bytes arrive.
  server_.on("GET", "/streamed", FakeAnswer::text(200, exact + "x", "image/png").chunked());
  // The status decides here: the caller gets the HTTP error without the body's message.
  server_.on("GET", "/gone", FakeAnswer::error(404, "gone").chunked());
  server_.on("GET", "/dropped", FakeAnswer::dropped());
  const std::pair<std::string_view, Result<std::size_t>> cases[] = {
      {"/exact", kMaxGeneratedImageBytes},
      {"/declared", fail("生成图片超过 50 MB，已停止下载")},
      {"/streamed", fail("生成图片超过 50 MB，已停止下载")},
      {"/gone", fail("生成图片下载返回 HTTP 404 Not Found")},
      {"/dropped", fail("无法下载生成图片: 服务器没有回答就断开了连接；请稍后重试")},
  };
  for (const auto& [path, expected] : cases) {
    server_.enqueue("POST", "/images/generations",
                    FakeAnswer::json(200, R"({"data":[{"url":")" + server_.url(path) + R"("}]})"));
    auto image = generate(siliconflow_base(), "Kwai-Kolors/Kolors", false);
    Result<std::size_t> size = image ? Result<std::size_t>(image->bytes.size()) : fail(image.error());
    EXPECT_EQ(size, expected) << path;
  }
}

// The service's own origin is trusted as the service is; an address it names
// anywhere else must be a public https host, so a loopback one on another
// port is refused before anything is sent to it.
TEST_F(ImageGeneration, AddressesOutsideTheServiceAreFetchedOnlyFromPublicHosts) {
  // Listens on a port of its own, which makes it another origin than the service even though the
  // host is the same.
  FakeOpenAiServer elsewhere;
  // A working answer is registered, so a wrongly allowed fetch of the first address would return
  // an image and fail the test.
  elsewhere.on("GET", "/out.png", FakeAnswer::text(200, "ELSEWHERE", "image/png"));
  // The first address is plain http; the other two use https and are refused because their host is
  // loopback, written once as a number and once as a name.
  const std::string cases[] = {elsewhere.url("/out.png"),
                               "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "/out.png",
                               "https://localhost:" + std::to_string(elsewhere.port()) + "/out.png"};
  for (const std::string& url : cases) {
    server_.enqueue("POST", "/images/generations", FakeAnswer::json(200, R"({"data":[{"url":")" + url + R"("}]})"));
    auto image = generate(siliconflow_base(), "Kwai-Kolors/Kolors", false);
    ASSERT_FALSE(image.has_value()) << url;
    // Only the prefix is compared, as the reason after it may differ between the three addresses.
    EXPECT_TRUE(image.error().starts_with("无法下载生成图片: ")) << url << ": " << image.error();
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(ImageGeneration, FailedAnswersNameTheirCause) {
  // Longer than the part that is quoted. The quote is 240 characters, so after the six of "<html>"
  // there is room for 234 of the 300 letters.
  const std::string page = "<html>" + std::string(300, 'a') + "</html>";
  struct Case {
    std::string_view name;
    FakeAnswer answer;
    // Selects the wording: the message speaks of an edit when a reference was sent and of text to
    // image otherwise.
    bool reference;
    std::string expected;
  };
  // In the echoed-key page the key begins after 6 + 228 = 234 characters and would be cut at 240,
  // leaving "sk-med" in the text. Masking therefore has to come before cutting: the five
  // characters of the mask end at 239, and one "<" still fits. A message that is not a string is
  // skipped in favour of the top-level one. An insufficient balance is recognised before the
  // general HTTP text is built, and names host and port.
  const Case cases[] = {
      {"HTML page", FakeAnswer::text(502, page), false,
       "图片服务返回的内容不是有效 JSON（HTTP 502 Bad Gateway）：expected value at line 1 column 1；<html>" +
           std::string(234, 'a')},
      // A proxy's page that echoes the request, the key across the quote's cut.
      {"HTML page echoing the key", FakeAnswer::text(502, "<html>" + std::string(228, 'a') + "sk-media</html>"), false,
       "图片服务返回的内容不是有效 JSON（HTTP 502 Bad Gateway）：expected value at line 1 column 1；<html>" +
           std::string(228, 'a') + "[已隐藏]<"},
      {"error message", FakeAnswer::error(400, "prompt too long"), false, "文生图返回 HTTP 400 Bad Request: prompt too long"},
      {"numeric error message, top-level message", FakeAnswer::json(400, R"({"error":{"message":7},"message":"bad size"})"),
       true, "参考图编辑返回 HTTP 400 Bad Request: bad size"},
      {"no message", FakeAnswer::json(500, R"({"code":50603})"), false,
       "文生图返回 HTTP 500 Internal Server Error: 服务未提供详细原因"},
      {"balance", FakeAnswer::json(403, R"({"message":"Sorry, your account balance is insufficient"})"), false,
       "服务商账户余额不足（127.0.0.1:" + std::to_string(server_.port()) +
           "）。到该服务商控制台充值后重试即可，配置不用改。"},
      {"echoed key", FakeAnswer::error(401, "Invalid token sk-media"), false,
       "文生图返回 HTTP 401 Unauthorized: Invalid token [已隐藏]"},
      {"dropped", FakeAnswer::dropped(), false, "图片生成调用失败: 服务器没有回答就断开了连接；请稍后重试"},
      {"cut short", FakeAnswer::json(200, "{").declaring(100), false,
       "无法读取图片生成响应: 服务器返回的内容不完整，传输中途中断；请稍后重试"},
  };
  for (const auto& c : cases) {
    // One route is enough for every case, since this form sends edits to the generations route as
    // well.
    server_.enqueue("POST", "/images/generations", c.answer);
    auto image = generate(siliconflow_base(), "Kwai-Kolors/Kolors", c.reference);
    ASSERT_FALSE(image.has_value()) << c.name;
    EXPECT_EQ(image.error(), c.expected) << c.name;
  }
}


// A lent service's name, looked up and screened by its caller: the call and
// the download of a picture on the service's own origin connect to the
// screened address only, with the name as the host they ask. The name is
// under ".test", which no resolver answers, so a request that arrives came
// through the screened address and not through a second lookup, whose answer
// could have been another address.
TEST_F(ImageGeneration, ALentServicesCallsConnectToTheScreenedAddressOnly) {
  const std::string host = "images.lent.test";
  // The port is that of the fake server, so the name is the only part of the address that cannot
  // be reached without the pin.
  const std::string origin = "http://" + host + ":" + std::to_string(server_.port());
  // Pairs the name with the address already chosen for it. The name has to be the host of the
  // service's address for the pin to apply to the call.
  const net::PinnedHost pinned{host, {"127.0.0.1"}};
  // The picture's address has the same scheme, host and port as the service, so the download falls
  // under the same pin.
  server_.enqueue("POST", "/images/generations",
                  FakeAnswer::json(200, R"({"data":[{"url":")" + origin + R"(/files/out.png"}]})"));
  server_.on("GET", "/files/out.png", FakeAnswer::text(200, kPng, "image/png"));

  auto image = generate_product_image(origin + "/v1", "gpt-image-1", "sk-lent", "p", std::nullopt, false, false,
                                      {.connect = 5000ms, .total = 20000ms}, pinned);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->bytes, kPng);
  const auto requests = server_.requests();
  // One POST and one GET. It must stop the test on a mismatch, because the first request is
  // indexed below.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request.header("Host"), host + ":" + std::to_string(server_.port()));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-lent");
}

}  // namespace
}  // namespace lumora::ai_gateway
