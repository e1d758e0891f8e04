// The fixed failure texts of the file steps of rendering a listing image and
// of repairing one locally. The rendering's texts put an ASCII colon and a
// blank before the cause, the local repair's a full-width colon without one;
// both forms are stored in items and stay distinct.
#pragma once

#include <string>
#include <string_view>

namespace lumora::listing_images {

inline constexpr std::string_view kProductLayerNameInvalid = "商品主体层缓存文件名无效";
inline constexpr std::string_view kProductLayerDirInvalid = "商品主体层缓存目录无效";
inline constexpr std::string_view kProductQualityReceiptMissing = "商品主体质量回执缺失，禁止继续生成样片";

// "这张图要保留实拍商品，生图背景需先做前景商品检查，但检查无法运行，未调用生图服务：{}"
std::string foreground_check_unavailable_error(std::string_view cause);
std::string model_base_save_error(std::string_view cause);        // "无法保存清理后的模型视觉底图: {}"
std::string cutout_read_error(std::string_view cause);            // "无法读取本地商品抠图: {}"
std::string platform_image_save_error(std::string_view cause);    // "无法保存平台尺寸图片: {}"
std::string platform_image_verify_error(std::string_view cause);  // "生成图片尺寸核验失败: {}"
std::string repair_cutout_read_error(std::string_view cause);     // "无法读取本地商品抠图：{}"
std::string repair_image_save_error(std::string_view cause);      // "无法保存本地修复图片：{}"
std::string repair_image_verify_error(std::string_view cause);    // "本地修复文件无法核验：{}"

}  // namespace lumora::listing_images
