#include "ai_gateway/media_models.h"

#include <gtest/gtest.h>

#include "ai_gateway/key_masking.h"

namespace lumora::ai_gateway {
namespace {

TEST(MediaModels, NormalizeMediaBaseUrl) {
  EXPECT_EQ(normalize_media_base_url("  https://relay.test/v1/// ", "Kwai-Kolors/Kolors"), "https://relay.test/v1");
  EXPECT_EQ(normalize_media_base_url(" HTTPS://API.OPENAI.COM/V1/ ", "Kwai-Kolors/Kolors"), kDefaultMediaBaseUrl);
  EXPECT_EQ(normalize_media_base_url("https://api.openai.com/v1", "gpt-image-1"), "https://api.openai.com/v1");
  EXPECT_EQ(normalize_media_base_url(" / ", "x"), "");
}

TEST(MediaModels, SiliconFlowImageFamilies) {
  for (std::string_view id : {"Qwen/Qwen-Image-Edit-2509", " QWEN/QWEN-IMAGE ", "black-forest-labs/FLUX.1-schnell",
                              "Kwai-Kolors/Kolors"}) {
    EXPECT_TRUE(is_siliconflow_image_model(id)) << id;
  }
  for (std::string_view id : {"", "gpt-image-1", "Qwen/Qwen3-VL-8B-Instruct", "kolors"}) {
    EXPECT_FALSE(is_siliconflow_image_model(id)) << id;
  }
}

TEST(MediaModels, EffectiveVisionModelReplacesRetiredIdsOnTheDefaultService) {
  EXPECT_EQ(effective_vision_model("https://api.siliconflow.cn/v1", " gpt-4.1-mini "), kPreferredVisionModel);
  EXPECT_EQ(effective_vision_model("https://api.siliconflow.cn/v1", "Qwen/Qwen2.5-VL-72B-Instruct"),
            kPreferredVisionModel);
  EXPECT_EQ(effective_vision_model("https://api.siliconflow.cn/v1", "GPT-4.1-mini"), "GPT-4.1-mini");
  EXPECT_EQ(effective_vision_model("https://api.openai.com/v1", "gpt-4.1-mini"), "gpt-4.1-mini");
  EXPECT_EQ(effective_vision_model("https://api.siliconflow.cn/v1", "  "), "");
}

TEST(MediaModels, ImageModelPriceNotes) {
  const std::pair<std::string_view, ImageModelPriceNote> cases[] = {
      {"Kwai-Kolors/KOLORS", {true, "免费"}},
      {"Tongyi/Z-Image-Turbo", {false, "约 ¥0.10/张"}},
      {"baidu/ernie-image-turbo", {false, "约 ¥0.10/张"}},
      {"Qwen/Qwen-Image-Edit-2509", {false, "约 ¥0.30/张"}},
      {"", {false, "以服务商计价为准"}},
  };
  for (const auto& [id, note] : cases) EXPECT_EQ(image_model_price_note(id), note) << id;
}

TEST(KeyMasking, MasksEveryWholeOccurrenceOfTheExactKey) {
  EXPECT_EQ(mask_api_key("key sk-abc and sk-abcsk-abc", "sk-abc"), "key [已隐藏] and [已隐藏][已隐藏]");
  EXPECT_EQ(mask_api_key("aaaa", "aa"), "[已隐藏][已隐藏]");
  EXPECT_EQ(mask_api_key("SK-ABC sk-ab", "sk-abc"), "SK-ABC sk-ab");
  EXPECT_EQ(mask_api_key("sk-abc", std::nullopt), "sk-abc");
  EXPECT_EQ(mask_api_key("sk-abc", ""), "sk-abc");
  EXPECT_EQ(mask_api_key("x:sk-abc;y", " sk-abc "), "x:sk-abc;y");
  EXPECT_EQ(mask_sent_key("x:sk-abc;y", " sk-abc "), "x:[已隐藏];y");
}

}  // namespace
}  // namespace lumora::ai_gateway
