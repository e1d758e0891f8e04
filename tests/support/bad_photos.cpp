/*
 * Builds image files that a photo reader must refuse, together with the whole photos they are made
 * from. bad_photos() gives the table of cases, and write_bad_photo() picks how to write one by
 * comparing its name with the same strings, so a renamed case needs both places changed. The
 * damaged files are cut from the output of whole_photo(), which makes the cut their only defect.
 * Encoding goes through libvips, which whole_photo() starts before it uses it.
 */
#include "support/bad_photos.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "imaging/image_library.h"
#include "support/detailed_picture.h"
#include "support/png_bytes.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;

// libvips allocates the encoded buffers with GLib, so they must go back through g_free, not delete
// or free.
struct GFree {
  void operator()(void* pointer) const { g_free(pointer); }
};

// The stream closes on return, so the bytes are in the file before a caller resizes it or links to
// it.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A 1 x 1 GIF.
constexpr std::string_view kGif =
    std::string_view("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                     "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                     43);

}  // namespace

// PNG is encoded straight from the RGBA picture, while the other formats go through a three-band
// image. Any format other than "png" and "jpg" gives WebP.
std::string whole_photo(std::string_view format, std::uint32_t variant) {
  if (!imaging::start_image_library()) throw std::runtime_error("the image library did not start");
  const imaging::RgbaImage picture = detailed_picture(64, 48, variant);
  if (format == "png") return *imaging::encode_png(picture);
  imaging::VipsImagePtr vips = *imaging::vips_image_from(picture);
  VipsImage* rgb = nullptr;
  // Takes 3 bands starting at band 0, which leaves out the alpha band.
  vips_extract_band(vips.get(), &rgb, 0, "n", 3, nullptr);
  imaging::VipsImagePtr owner(rgb);
  void* bytes = nullptr;
  std::size_t size = 0;
  const int failed = format == "jpg" ? vips_jpegsave_buffer(rgb, &bytes, &size, "Q", 90, nullptr)
                                     : vips_webpsave_buffer(rgb, &bytes, &size, "Q", 90, nullptr);
  // Takes ownership before the result is checked, so the throw below releases the buffer as well.
  std::unique_ptr<void, GFree> freed(bytes);
  if (failed != 0) throw std::runtime_error("cannot encode the test photo: " + imaging::image_library_error());
  return std::string(static_cast<const char*>(bytes), size);
}

// The fragments are parts of the expected refusal texts. The huge header declares 30000 x 30000 =
// 900 million pixels, so that case expects the pixel limit and not the damage text.
std::vector<BadPhoto> bad_photos() {
  const std::vector<std::string> not_a_picture = {"JPEG、PNG 或 WebP"};
  const std::vector<std::string> damaged = {"已损坏或不完整"};
  return {
      {"a text file", "notes.png", not_a_picture},
      {"an SVG", "drawing.png", not_a_picture},
      {"a GIF", "moving.png", not_a_picture},
      {"a truncated PNG", "cut.png", damaged},
      {"a truncated JPEG", "cut.jpg", damaged},
      {"a truncated WebP", "cut.webp", damaged},
      {"a PNG header alone", "header.png", damaged},
      {"a 30000 x 30000 header", "huge.png", {"像素上限"}},
      {"60 MiB", "big.png", {"20 MB"}},
      {"a FIFO", "pipe.png", {"普通文件", "素材目录内", "没有可用的商品实拍图"}},
      {"a link out of the folder", "link.png", {"素材目录内"}, true},
  };
}

fs::path write_bad_photo(const BadPhoto& photo, const fs::path& folder, const fs::path& outside) {
  fs::create_directories(folder);
  const fs::path path = folder / photo.file_name;
  // Clears what an earlier call left under this name, since mkfifo and create_symlink fail on an
  // existing path. For a link, only the link goes, not its target.
  fs::remove(path);
  const std::string& name = photo.name;
  if (name == "a text file") {
    write_file(path, "这不是图片，只是一段文字。\n");
  } else if (name == "an SVG") {
    write_file(path, R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><rect width="64" height="48"/></svg>)");
  } else if (name == "a GIF") {
    write_file(path, std::string(kGif));
  } else if (name == "a truncated PNG") {
    const std::string png = whole_photo("png");
    write_file(path, png.substr(0, png.size() / 2));
  } else if (name == "a truncated JPEG") {
    const std::string jpeg = whole_photo("jpg");
    write_file(path, jpeg.substr(0, jpeg.size() / 2));
  } else if (name == "a truncated WebP") {
    const std::string webp = whole_photo("webp");
    write_file(path, webp.substr(0, webp.size() / 2));
  } else if (name == "a PNG header alone") {
    // 8 signature bytes plus 25 for IHDR: 4 length, 4 type, 13 data and 4 checksum.
    write_file(path, whole_photo("png").substr(0, 33));  // signature and IHDR
  } else if (name == "a 30000 x 30000 header") {
    write_file(path, png_declaring(30000, 30000));
  } else if (name == "60 MiB") {
    write_file(path, whole_photo("png"));
    // The file still begins with a whole PNG, so its format gives no reason to refuse it; its
    // size, far above 20 MB, does.
    fs::resize_file(path, 60ull * 1024 * 1024);  // sparse: cheap on disk
  } else if (name == "a FIFO") {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  } else if (name == "a link out of the folder") {
    fs::create_directories(outside);
    // The target is a whole photo, which leaves its place outside the folder as the only reason
    // for refusal.
    write_file(outside / "elsewhere.png", whole_photo("png"));
    fs::create_symlink(outside / "elsewhere.png", path);
  }
  return path;
}

}  // namespace lumora::testing
