/*
 * Checks how an asset reference becomes a path on disk, how a copy replaces an existing file, and
 * how leading bytes decide an image format. The path and copy tests work on real files in a
 * temporary folder of their own, so they share no state. References are tried against one prepared
 * tree of files, folders and symbolic links, and each refusal is matched by its exact message,
 * which tells apart the rule that stopped it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "listing/listing_files.h"
#include "listing/listing_photo_import.h"
#include "support/temp_dir.h"

namespace lumora::listing {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the bytes can be read
  // back as soon as the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ListingAssetRefTest, ResolvesOnlyRegularFilesInsideTheAssetFolder) {
  testing::TempDir home;
  const fs::path assets = home.path() / "listing-assets";
  write_file(assets / "photo.png", "p");
  write_file(assets / "sub" / "inner.png", "i");
  // This folder's name begins with the asset folder's name, and the file exists, so refusing the
  // path to it below cannot be due to a missing file.
  write_file(home.path() / "listing-assets2" / "x.png", "x");
  write_file(home.path() / "secret.png", "s");
  // The link's own path lies inside the asset folder; only following it shows that the file is
  // outside.
  fs::create_symlink(home.path() / "secret.png", assets / "link-out.png");
  fs::create_symlink(assets / "photo.png", assets / "link-in.png");
  // Resolved paths come back with links followed, so the expected ones start from the canonical
  // folder, in case the temporary folder is itself reached through a link.
  const std::string canonical = fs::canonical(assets).string();

  // Outer blanks are trimmed, a backslash separates like a slash, and "." or empty parts after the
  // first part vanish. A link that stays inside answers its target's path.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {" asset://listing-assets/photo.png ", canonical + "/photo.png"},
      {"asset://listing-assets/sub/inner.png", canonical + "/sub/inner.png"},
      {"asset://listing-assets/sub\\inner.png", canonical + "/sub/inner.png"},
      {"asset://listing-assets/sub/./inner.png", canonical + "/sub/inner.png"},
      {"asset://listing-assets/sub//inner.png", canonical + "/sub/inner.png"},
      {"asset://listing-assets/link-in.png", canonical + "/photo.png"},
  };
  for (const auto& [reference, path] : accepted) {
    auto resolved = resolve_listing_asset_ref(reference, assets);
    ASSERT_TRUE(resolved) << reference << ": " << resolved.error();
    EXPECT_EQ(resolved->string(), path);
  }

  // The prefix is matched case by case, and a plain path is refused even to a valid photo. Any
  // ".." is refused, even where "sub/../photo.png" would land on an existing file, and so is an
  // empty or "." first part. Folders fail as not being regular files.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"ASSET://listing-assets/photo.png", "当前只允许使用软件已导入的本地商品图片作为参考图"},
      {(assets / "photo.png").string(), "当前只允许使用软件已导入的本地商品图片作为参考图"},
      {"asset://listing-assets//photo.png", "商品图片引用包含不安全路径"},
      {"asset://listing-assets/\\photo.png", "商品图片引用包含不安全路径"},
      {"asset://listing-assets/./photo.png", "商品图片引用包含不安全路径"},
      {"asset://listing-assets/sub/../photo.png", "商品图片引用包含不安全路径"},
      {"asset://listing-assets/..\\listing-assets2\\x.png", "商品图片引用包含不安全路径"},
      {"asset://listing-assets/C:photo.png", "商品图片引用包含不安全路径"},
      {"asset://listing-assets/", "商品图片引用不在本地素材目录内"},
      {"asset://listing-assets/sub", "商品图片引用不在本地素材目录内"},
      {"asset://listing-assets/link-out.png", "商品图片引用不在本地素材目录内"},
      {"asset://listing-assets/gone.png", "商品图片引用已失效: 文件或文件夹不存在，请检查它是否已被移动或删除"},
  };
  for (const auto& [reference, message] : refused) {
    auto resolved = resolve_listing_asset_ref(reference, assets);
    ASSERT_FALSE(resolved) << reference;
    EXPECT_EQ(resolved.error(), message) << reference;
  }
  // This call takes the folder that holds "listing-assets", not the asset folder itself, and a
  // missing one gets a different message from a missing photo.
  auto no_folder = resolve_listing_output_ref(home.path() / "elsewhere", "asset://listing-assets/photo.png");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "商品图片目录不可用: 文件或文件夹不存在，请检查它是否已被移动或删除");
  auto through_home = resolve_listing_output_ref(home.path(), "asset://listing-assets/photo.png");
  ASSERT_TRUE(through_home);
  EXPECT_EQ(through_home->string(), canonical + "/photo.png");
}

TEST(ListingAssetRefTest, FailedReplacementKeepsTheOldFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "kept.png";
  write_file(target, "old");
  auto failed = replace_with_copy(dir.path() / "missing.png", target);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "文件或文件夹不存在，请检查它是否已被移动或删除");
  EXPECT_EQ(read_file(target), "old");
  // Counted before new.png is written, so the kept target must be the only entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";

  write_file(dir.path() / "new.png", "new");
  ASSERT_TRUE(replace_with_copy(dir.path() / "new.png", target));
  EXPECT_EQ(read_file(target), "new");
}

TEST(ListingAssetRefTest, FormatSignatures) {
  auto detect = [](const std::string& bytes) {
    return detect_image_format(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  };
  // JPEG needs three bytes, so two are not enough; likewise PNG below needs all eight of its
  // signature.
  EXPECT_EQ(detect("\xFF\xD8"), std::nullopt);
  EXPECT_EQ(detect("\xFF\xD8\xFF"), ListingPhotoFormat::kJpeg);
  EXPECT_EQ(detect("\x89PNG\r\n\x1A"), std::nullopt);
  EXPECT_EQ(detect("\x89PNG\r\n\x1A\n"), ListingPhotoFormat::kPng);
  // The explicit length keeps the zero bytes; without it the string would end after "RIFF".
  EXPECT_EQ(detect(std::string("RIFF\0\0\0\0WEBP", 12)), ListingPhotoFormat::kWebp);
  EXPECT_EQ(detect(std::string("RIFF\0\0\0\0WAVE", 12)), std::nullopt);
  // One byte short of the twelve that the WebP check needs.
  EXPECT_EQ(detect(std::string("RIFF\0\0\0\0WEB", 11)), std::nullopt);
}

}  // namespace
}  // namespace lumora::listing
