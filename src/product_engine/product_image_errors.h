// The texts shown when a saved product photo cannot be reached: the asset
// folder itself, or the file inside it. Each puts the system's own error
// text after its fixed prefix. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumora::product_engine {

// "无法读取本机商品图片目录: " followed by the system's text.
std::string error_unreadable_product_image_dir(std::string_view system_error);

// "找不到已保存的商品图片: " followed by the system's text.
std::string error_saved_product_image_missing(std::string_view system_error);

}  // namespace lumora::product_engine
