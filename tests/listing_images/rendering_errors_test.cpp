// The failure texts of the rendering's and the local repair's file steps.
#include "listing_images/rendering_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::listing_images {
namespace {

TEST(RenderingErrors, PutTheCauseAfterTheirOwnColon) {
  struct Case {
    std::string (*build)(std::string_view);
    const char* expected;
  };
  const Case cases[] = {
      {model_base_save_error, "无法保存清理后的模型视觉底图: disk full"},
      {cutout_read_error, "无法读取本地商品抠图: disk full"},
      {platform_image_save_error, "无法保存平台尺寸图片: disk full"},
      {platform_image_verify_error, "生成图片尺寸核验失败: disk full"},
      // The local repair's texts use the full-width colon without a blank.
      {repair_cutout_read_error, "无法读取本地商品抠图：disk full"},
      {repair_image_save_error, "无法保存本地修复图片：disk full"},
      {repair_image_verify_error, "本地修复文件无法核验：disk full"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.build("disk full"), c.expected);
  EXPECT_NE(cutout_read_error("x"), repair_cutout_read_error("x"));
}

}  // namespace
}  // namespace lumora::listing_images
