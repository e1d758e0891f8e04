// A full-sized analysis written, read back and written again gives the same
// bytes, and those bytes are the golden text beside this test.
#include <gtest/gtest.h>

#include <filesystem>

#include "product_engine/product_analysis_result.h"
#include "rich_analysis.h"
#include "support/file_probe.h"

namespace lumora::product_engine {
namespace {

TEST(RichAnalysisGolden, WrittenReadAndWrittenAgainIsTheSameText) {
  const ProductAnalysisResult analysis = testing::rich_analysis();
  const std::string written = json::to_text(analysis);
  lumora::testing::expect_golden_file(
      std::filesystem::path(LUMORA_TEST_DATA_DIR) / "product_engine" / "golden" / "rich_analysis.json", written);

  auto from_text = json::from_text<ProductAnalysisResult>(written);
  ASSERT_TRUE(from_text) << from_text.error().text();
  EXPECT_EQ(*from_text, analysis);
  EXPECT_EQ(json::to_text(*from_text), written);

  // Through a parsed value, as the analysis comes back from the front end.
  auto value = json::parse(written);
  ASSERT_TRUE(value);
  auto from_value = json::from_value<ProductAnalysisResult>(*value);
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_EQ(json::to_text(*from_value), written);

  // The float forms and escapes the text must hold.
  for (const char* piece : {R"("confidence":1.0,)", R"("confidence":0.85,)", R"("confidence":1e-6,)",
                            R"("confidence":1e+16,)", R"("brand":"ACME \"精选\"")", R"("model":"TC-500\\B")",
                            R"("function":"保温保冷\t12 小时")", R"("usage":"办公室、户外\n通勤")", R"(\u0001控制字符)",
                            R"("category":"杯具/保温杯")"}) {
    EXPECT_NE(written.find(piece), std::string::npos) << piece;
  }
}

}  // namespace
}  // namespace lumora::product_engine
