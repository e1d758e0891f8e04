/*
 * Joins each fixed prefix to the system's text; an empty system text leaves just the prefix, colon
 * included.
 */
#include "product_engine/product_image_errors.h"

namespace lumora::product_engine {

std::string error_unreadable_product_image_dir(std::string_view system_error) {
  return "无法读取本机商品图片目录: " + std::string(system_error);
}

std::string error_saved_product_image_missing(std::string_view system_error) {
  return "找不到已保存的商品图片: " + std::string(system_error);
}

}  // namespace lumora::product_engine
