#include "net/model_clients.h"

#include <gtest/gtest.h>

#include "common/json/text_reader.h"

namespace lumora::net {
namespace {

using namespace std::chrono_literals;

TEST(ModelClients, EachPurposeHasItsTimeOuts) {
  EXPECT_EQ(build_text_model_client()->options().timeouts.connect, 4000ms);
  EXPECT_EQ(build_text_model_client()->options().timeouts.total, 20000ms);
  EXPECT_EQ(build_planning_model_client()->options().timeouts.connect, 8000ms);
  EXPECT_EQ(build_planning_model_client()->options().timeouts.total, 180000ms);
  EXPECT_EQ(build_media_model_client()->options().timeouts.connect, 8000ms);
  EXPECT_EQ(build_media_model_client()->options().timeouts.total, 180000ms);
  EXPECT_FALSE(build_media_model_client()->options().user_agent.has_value());
  EXPECT_EQ(build_text_model_client({.connect = 50ms, .total = 70ms})->options().timeouts.total, 70ms);
}

TEST(ModelClients, GeneratedImageUrlFallsBackToTheImagesList) {
  struct Case {
    std::optional<std::string> found;
    std::string_view answer;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"https://a/1.png", R"({"images":[{"url":"https://b/2.png"}]})", "https://a/1.png"},
      {std::nullopt, R"({"images":[{"url":"https://b/2.png"}]})", "https://b/2.png"},
      {std::nullopt, R"({"images":[{"url":7}]})", std::nullopt},
      {std::nullopt, R"({"images":[]})", std::nullopt},
      {std::nullopt, R"({"images":{"url":"https://b/2.png"}})", std::nullopt},
      {std::nullopt, R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = json::parse(c.answer).value();
    EXPECT_EQ(find_generated_image_url(c.found, answer), c.expected) << c.answer;
    EXPECT_EQ(fallback_images_url(c.found, answer), c.expected) << c.answer;
  }
}

}  // namespace
}  // namespace lumora::net
