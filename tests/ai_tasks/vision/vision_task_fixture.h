// What the vision task tests share: a loopback fake AI service and a
// temporary folder, image files of chosen sizes (raw bytes, or real PNGs
// drawn with the image library), request bodies held against golden files
// beside the tests, and a runner for tables of scripted answers and the
// failure texts they must give.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/vision_service.h"
#include "common/result.h"
#include "fakes/fake_openai_server.h"
#include "support/png_bytes.h"
#include "support/temp_dir.h"

namespace lumora::ai_tasks::vision_test {

inline constexpr std::string_view kKey = "sk-vision-secret";

class VisionTaskTest : public ::testing::Test {
 protected:
  // The key goes in with blanks around it: the header must carry it trimmed.
  VisionService service() const { return {server_.base_url("/v1"), "vision-model", "  " + std::string(kKey) + " "}; }
  // A service nobody listens on: the request cannot be sent.
  static VisionService unreachable_service();

  std::filesystem::path write_file(std::string_view name, std::string_view bytes) const;
  std::filesystem::path write_png(std::string_view name, int width, int height) const;

  lumora::testing::TempDir dir_;
  lumora::testing::FakeOpenAiServer server_;
};

// Starts the image library once for the tests' own drawing and reading.
void start_image_library();

using lumora::testing::png_chunk;
using lumora::testing::png_declaring;

// A real PNG of the given size (grey pixels), drawn with the image library.
std::string png_bytes(int width, int height);

// Pixel size of a PNG data URL ("data:image/png;base64,..."), or {0, 0}.
std::pair<int, int> data_url_png_size(std::string_view url);

// The body with every PNG data URL's payload replaced by "<png WxH>": the
// encoder's bytes are the library's, the size is ours to hold.
std::string with_png_sizes(std::string body);

// Compares the text with tests/ai_tasks/vision/golden/<name>; with
// LUMORA_UPDATE_GOLDEN=1 in the environment the file is written instead.
void expect_golden(std::string_view name, std::string_view actual);

// One scripted answer of the AI service and the failure it must give;
// `prefix` marks texts that end in a library's own message.
struct AnswerCase {
  std::string name;
  lumora::testing::FakeAnswer answer;
  std::string expected;
  bool prefix = false;
};

// Serves each case's answer to one run of `call` and checks its failure.
void expect_answer_failures(lumora::testing::FakeOpenAiServer& server, const std::vector<AnswerCase>& cases,
                            const std::function<Result<void>()>& call);

// Adapts a task call to the runner.
template <class Call>
std::function<Result<void>()> ignoring_value(Call call) {
  return [call]() -> Result<void> {
    auto result = call();
    if (!result) return std::unexpected(result.error());
    return {};
  };
}

// The failure rows every vision task shares, built from its label: an HTML
// error page, a status with and without a provider message (the key echoed
// in the message is masked), blank content, no object, an incomplete object.
// `balance` says whether the task tests for an exhausted balance (then a 402
// gives the balance text naming `host`, else the status text).
std::vector<AnswerCase> common_answer_cases(std::string_view label, bool plain_rule, bool balance,
                                            std::string_view host);

}  // namespace lumora::ai_tasks::vision_test
