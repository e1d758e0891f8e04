/*
 * Builds each failure text by putting the cause, unchanged, behind a fixed opening. The openings
 * carry their own colon and spacing, so with_cause adds no separator, and an empty cause leaves
 * the text ending there.
 */
#include "listing_images/rendering_errors.h"

namespace lumora::listing_images {
namespace {

// Returns an owned string, so the result does not depend on either view.
std::string with_cause(std::string_view text, std::string_view cause) {
  std::string out(text);
  out += cause;
  return out;
}

}  // namespace

std::string foreground_check_unavailable_error(std::string_view cause) {
  return with_cause("这张图要保留实拍商品，生图背景需先做前景商品检查，但检查无法运行，未调用生图服务：", cause);
}

std::string model_base_save_error(std::string_view cause) {
  return with_cause("无法保存清理后的模型视觉底图: ", cause);
}

std::string cutout_read_error(std::string_view cause) { return with_cause("无法读取本地商品抠图: ", cause); }

std::string platform_image_save_error(std::string_view cause) { return with_cause("无法保存平台尺寸图片: ", cause); }

std::string platform_image_verify_error(std::string_view cause) {
  return with_cause("生成图片尺寸核验失败: ", cause);
}

// Differs from cutout_read_error only in its colon; merging them would change stored texts.
std::string repair_cutout_read_error(std::string_view cause) { return with_cause("无法读取本地商品抠图：", cause); }

std::string repair_image_save_error(std::string_view cause) { return with_cause("无法保存本地修复图片：", cause); }

std::string repair_image_verify_error(std::string_view cause) { return with_cause("本地修复文件无法核验：", cause); }

}  // namespace lumora::listing_images
