/*
 * Supplies both ends of a scripted vision call: the image files that go out and the answers that
 * come back, with checks on the request body and on the failure text. PNGs are drawn and measured
 * with libvips, and the two functions that need it start it themselves. with_png_sizes swaps
 * encoded pictures for their dimensions, so a body can be compared with a golden file whatever
 * bytes the encoder produced. common_answer_cases builds a table of bad answers, and
 * expect_answer_failures plays it row by row against a server that is reset each time.
 */
#include "vision_task_fixture.h"

#include <glib.h>
#include <vips/vips.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "imaging/image_library.h"
#include "support/file_probe.h"

namespace lumora::ai_tasks::vision_test {
// ASSERT_TRUE needs a function returning void and leaves only this one, so a caller goes on after
// a failed start with the failure recorded.
void start_image_library() {
  ASSERT_TRUE(imaging::start_image_library()) << "the image library did not start";
}

VisionService VisionTaskTest::unreachable_service() {
  // Port 9 (discard) has no listener on the test machines: the connection
  // is refused at once.
  return {"http://127.0.0.1:9/v1", "vision-model", std::string(kKey)};
}

std::filesystem::path VisionTaskTest::write_file(std::string_view name, std::string_view bytes) const {
  auto path = dir_ / std::string(name);
  lumora::testing::write_bytes(path, bytes);
  return path;
}

std::filesystem::path VisionTaskTest::write_png(std::string_view name, int width, int height) const {
  return write_file(name, png_bytes(width, height));
}

std::string png_bytes(int width, int height) {
  start_image_library();
  VipsImage* grey = nullptr;
  // Black means three bands of zeros. The next operation computes 0 * 1.0 + 128.0 = 128 for each
  // band, which is a mid grey.
  EXPECT_EQ(vips_black(&grey, width, height, "bands", 3, nullptr), 0);
  VipsImage* lifted = nullptr;
  // Without the "uchar" option the result would be floating point instead of 8-bit samples.
  EXPECT_EQ(vips_linear1(grey, &lifted, 1.0, 128.0, "uchar", TRUE, nullptr), 0);
  // The lifted image keeps its own reference to its input, so this one can be dropped before the
  // pixels are computed by the save.
  g_object_unref(grey);
  void* buffer = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(vips_pngsave_buffer(lifted, &buffer, &size, nullptr), 0);
  g_object_unref(lifted);
  // The bytes are copied before g_free releases the buffer that libvips allocated.
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

std::pair<int, int> data_url_png_size(std::string_view url) {
  constexpr std::string_view kHead = "data:image/png;base64,";
  if (!url.starts_with(kHead)) return {0, 0};
  start_image_library();
  // g_base64_decode expects a terminated C string, which a string_view does not promise.
  std::string payload(url.substr(kHead.size()));
  gsize size = 0;
  // libvips reads from this memory without copying it, so the buffer must outlive the image. It is
  // freed on return, after the image has been released.
  std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(payload.c_str(), &size), &g_free);
  VipsImage* image = vips_image_new_from_buffer(bytes.get(), size, "", nullptr);
  if (image == nullptr) return {0, 0};
  std::pair<int, int> dims{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return dims;
}

std::string with_png_sizes(std::string body) {
  constexpr std::string_view kHead = "data:image/png;base64,";
  std::size_t at = 0;
  while ((at = body.find(kHead, at)) != std::string::npos) {
    // Base64 contains no quote, so the next one closes the JSON string that holds the URL.
    std::size_t end = body.find('"', at);
    auto [width, height] = data_url_png_size(std::string_view(body).substr(at, end - at));
    // A 640x480 picture becomes data:image/png;base64,<png 640x480>. A payload that cannot be read
    // as an image gives <png 0x0>.
    std::string marker = std::string(kHead) + "<png " + std::to_string(width) + "x" + std::to_string(height) + ">";
    body.replace(at, end - at, marker);
    // The marker still begins with kHead, so the search has to resume behind it or it would find
    // the same place forever.
    at += marker.size();
  }
  return body;
}

void expect_golden(std::string_view name, std::string_view actual) {
  const std::filesystem::path path = std::filesystem::path(LUMORA_TEST_DATA_DIR) / "ai_tasks" / "vision" / "golden" /
                                     std::string(name);
  const char* update = std::getenv("LUMORA_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites the file; with another value the comparison runs as usual.
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    lumora::testing::write_bytes(path, std::string(actual) + "\n");
    return;
  }
  std::string expected = lumora::testing::read_bytes(path);
  // An empty golden file counts as missing too.
  ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
  // Only the one newline added on writing is removed, so a newline that belongs to the body would
  // still be compared.
  if (expected.ends_with('\n')) expected.pop_back();
  EXPECT_EQ(actual, expected) << "request body differs from " << path;
}

void expect_answer_failures(lumora::testing::FakeOpenAiServer& server, const std::vector<AnswerCase>& cases,
                            const std::function<Result<void>()>& call) {
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // The reset restarts the request count, which is expected to be exactly 1 for each row.
    server.reset();
    server.on("POST", "/chat/completions", entry.answer);
    auto result = call();
    // An accepted answer ends the whole table, since there is no error text to look at.
    ASSERT_FALSE(result) << "the answer was accepted";
    if (entry.prefix) {
      EXPECT_TRUE(result.error().starts_with(entry.expected)) << result.error();
      EXPECT_GT(result.error().size(), entry.expected.size()) << "the cause is missing";
    } else {
      EXPECT_EQ(result.error(), entry.expected);
    }
    EXPECT_EQ(result.error().find(kKey), std::string::npos) << "the key reached the text";
    EXPECT_EQ(server.request_count(), 1u) << "one request per call, never a retry";
  }
}

std::vector<AnswerCase> common_answer_cases(std::string_view label, bool plain_rule, bool balance,
                                            std::string_view host) {
  using lumora::testing::FakeAnswer;
  const std::string l(label);
  // `plain_rule` picks the wording for answers without a usable object: three rows if it is true,
  // two that speak of the model and of repair if it is false.
  std::vector<AnswerCase> cases = {
      {"an HTML error page is no JSON, whatever the status", FakeAnswer::text(502, "<html>Bad Gateway</html>"),
       l + "响应不是有效 JSON: ", true},
      {"a status with the provider's message; the echoed key is masked",
       FakeAnswer::error(500, "quota exhausted for key " + std::string(kKey)),
       l + "返回 HTTP 500 Internal Server Error: quota exhausted for key [已隐藏]"},
      {"a status without a provider message", FakeAnswer::json(429, "{}"),
       l + "返回 HTTP 429 Too Many Requests: 服务未提供详细原因"},
      {"blank content", FakeAnswer::chat(" \n\t "), l + "响应缺少正文"},
      {"content that is not a text", FakeAnswer::json(200, R"({"choices":[{"message":{"content":42}}]})"),
       l + "响应缺少正文"},
      {"no choices at all", FakeAnswer::json(200, R"({"id":"x"})"), l + "响应缺少正文"},
  };
  if (balance) {
    cases.push_back({"402 means the balance ran out", FakeAnswer::error(402, "Payment Required"),
                     "服务商账户余额不足（" + std::string(host) + "）。到该服务商控制台充值后重试即可，配置不用改。"});
    // The provider's message alone is enough for the balance text, even though the status is not
    // 402.
    cases.push_back({"a balance message under another status", FakeAnswer::error(403, "Insufficient Balance"),
                     "服务商账户余额不足（" + std::string(host) + "）。到该服务商控制台充值后重试即可，配置不用改。"});
  } else {
    cases.push_back({"402 is only a status here", FakeAnswer::error(402, "Insufficient Balance"),
                     l + "返回 HTTP 402 Payment Required: Insufficient Balance"});
  }
  if (plain_rule) {
    cases.push_back({"an answer without an object", FakeAnswer::chat("无法判断这张图片。"), l + "没有返回 JSON 对象"});
    cases.push_back({"a malformed object is not repaired", FakeAnswer::chat(R"({"score":80,})"),
                     l + " JSON 无法解析: ", true});
    // A closing brace is present but stands before the opening one, so it must not count as the
    // end of the object.
    cases.push_back({"a closing brace only before the opening one",
                     FakeAnswer::chat(R"(} 结果如下：{"score": 80)"), l + " JSON 不完整"});
  } else {
    cases.push_back({"an answer without an object", FakeAnswer::chat("无法判断这张图片。"),
                     l + "模型没有返回 JSON 对象"});
    cases.push_back({"an answer cut off after a number, nothing to repair",
                     FakeAnswer::chat(R"({"candidates_count": 12)"),
                     l + "模型返回的 JSON 不完整，已尝试修复但仍无法解析"});
  }
  return cases;
}

}  // namespace lumora::ai_tasks::vision_test
