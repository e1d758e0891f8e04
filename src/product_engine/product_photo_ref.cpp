#include "product_engine/product_photo_ref.h"

#include <string>
#include <string_view>

#include "common/system_error.h"
#include "common/text.h"
#include "imaging/image_decoder.h"
#include "platform/asset_reference.h"
#include "product_engine/product_image_errors.h"

namespace lumora::product_engine {
namespace {

constexpr std::string_view kOutsideAssets = "商品图片引用不在本机受控素材目录内";

bool accepted_mime_type(std::string_view mime) {
  return mime == "image/png" || mime == "image/jpeg" || mime == "image/webp";
}

// The MIME type of the name's extension (after the last dot, none when the
// only dot leads the name); none for any other.
std::optional<std::string> mime_of_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string extension = ascii_lower(name.substr(dot + 1));
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "png") return "image/png";
  if (extension == "webp") return "image/webp";
  return std::nullopt;
}

// A plain file name: not empty, no separator, no "." or ".." and no drive
// designation.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return false;
  }
  if (name == "." || name == "..") return false;
  auto relative = platform::relative_asset_path(name);
  return relative && relative->string() == name;
}

// A path given by the caller: only a regular file inside the asset folder.
// The task then names that file as its photo, whatever reference came with
// it: the photo read is the photo the task keeps.
Status resolve_given_path(ProductAnalysisInput& input, const std::filesystem::path& listing_assets_dir) {
  auto file = platform::resolve_asset_file(listing_assets_dir, std::filesystem::path(*input.source_path));
  if (!file) return fail(std::string(kOutsideAssets));
  LUMORA_TRY(imaging::check_photo_file(*file));
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(listing_assets_dir, error);
  if (error) return fail(error_unreadable_product_image_dir(error_code_text(error)));
  input.source_ref =
      std::string(platform::kListingAssetsReferencePrefix) + file->lexically_relative(folder).generic_string();
  input.source_path = file->string();
  return {};
}

}  // namespace

Status resolve_product_photo_ref(ProductAnalysisInput& input, const std::filesystem::path& listing_assets_dir) {
  if (input.source_path && !is_blank(*input.source_path)) return resolve_given_path(input, listing_assets_dir);
  if (!input.source_ref) return {};
  auto rest = platform::listing_asset_reference_rest(*input.source_ref);
  if (!rest) return {};
  const std::string_view name = *rest;
  if (!plain_file_name(name)) return fail("商品图片引用格式无效");

  auto file = platform::resolve_asset_file(listing_assets_dir, std::filesystem::path(name));
  if (!file) {
    switch (file.error().failure) {
      case platform::AssetFileFailure::kFolderUnavailable:
        return fail(error_unreadable_product_image_dir(file.error().cause));
      case platform::AssetFileFailure::kUnresolvable:
        return fail(error_saved_product_image_missing(file.error().cause));
      case platform::AssetFileFailure::kOutside:
      case platform::AssetFileFailure::kNotRegularFile: break;
    }
    return fail(std::string(kOutsideAssets));
  }
  if (!accepted_mime_type(input.mime_type)) {
    auto mime = mime_of_name(name);
    if (!mime) return fail("已保存的商品图片格式不受支持");
    input.mime_type = *mime;
  }
  // The name's refusals first; then the content must be a whole picture.
  LUMORA_TRY(imaging::check_photo_file(*file));
  input.source_path = file->string();
  return {};
}

}  // namespace lumora::product_engine
