/*
 * Turns a picture file on disk into a stored copy with a reference, and such a reference back into
 * a path. An import runs check_listing_photo on the source, copies the file under a fresh random
 * name, then runs the same check on the copy and reports the copy's path and size. The check
 * compares the format the name claims with the one the first bytes show, then leaves the full
 * decode to the image library. Failures travel as Result errors carrying the message text, and the
 * first one ends the operation.
 */
#include "listing/listing_photo_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>
#include <fmt/format.h>

#include "common/ids.h"
#include "common/system_error.h"
#include "common/text.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "listing/command_utilities.h"
#include "listing/listing_files.h"
#include "platform/asset_reference.h"

namespace lumora::listing {
namespace {

namespace fs = std::filesystem;

// The views point at string literals, so a FormatFacts can be copied and kept without owning
// anything.
struct FormatFacts {
  std::string_view stored_extension;
  std::string_view mime_type;
  std::string_view label;
};

// A new enumerator needs its own case here: the empty strings at the end would otherwise give
// stored names without an extension and blank labels.
FormatFacts facts_of(ListingPhotoFormat format) {
  switch (format) {
    case ListingPhotoFormat::kJpeg: return {"jpg", "image/jpeg", "JPEG"};
    case ListingPhotoFormat::kPng: return {"png", "image/png", "PNG"};
    case ListingPhotoFormat::kWebp: return {"webp", "image/webp", "WebP"};
  }
  return {"", "", ""};
}

// The format an extension names; the outer none when the name has no usable
// extension, the inner none when it is some other extension.
Result<std::optional<ListingPhotoFormat>> format_of_extension(const fs::path& path) {
  constexpr std::string_view kNoExtension = "图片文件必须使用 .jpg/.jpeg、.png 或 .webp 扩展名";
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 is a hidden name such as ".jpg", which has no extension. "photo." passes
  // this line with an empty extension and ends as the inner none below.
  if (dot == std::string::npos || dot == 0 || !is_valid_utf8(name)) return fail(std::string(kNoExtension));
  // Only the part after the last dot counts, in lower case: "a.tar.JPG" gives "jpg".
  const std::string extension = ascii_lower(std::string_view(name).substr(dot + 1));
  if (extension == "jpg" || extension == "jpeg") return ListingPhotoFormat::kJpeg;
  if (extension == "png") return ListingPhotoFormat::kPng;
  if (extension == "webp") return ListingPhotoFormat::kWebp;
  // Spelled out as an empty optional so that the Result is a success holding none; the caller
  // words that refusal differently from a missing extension.
  return std::optional<ListingPhotoFormat>();
}

Result<std::optional<ListingPhotoFormat>> sniff_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // Twelve bytes cover the longest signature tested, WebP's, whose second word fills bytes 8 to
  // 11.
  std::array<unsigned char, 12> head{};
  ssize_t got;
  // A signal can interrupt the read before any byte arrives; that is no fault of the file, so the
  // read is repeated.
  do {
    got = ::read(fd, head.data(), head.size());
  } while (got < 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  int error = errno;
  ::close(fd);
  if (got < 0) return fail(errno_text(error));
  // The span covers only the bytes read, so the zero-filled rest of the buffer is never compared
  // for a shorter file.
  return detect_image_format(std::span<const unsigned char>(head.data(), static_cast<std::size_t>(got)));
}

// Written whole under a hidden name first, so an import killed mid-copy
// leaves no half picture under a name a row could come to hold.
Result<std::string> copy_photo_to_unique_name(const fs::path& source, const fs::path& folder,
                                              ListingPhotoFormat format) {
  // Eight candidate names are drawn before the copy starts. Their extension comes from the
  // detected format, not from the source name, so "photo.JPEG" is stored as "<uuid>.jpg".
  std::vector<std::string> names;
  for (int attempt = 0; attempt < 8; ++attempt) {
    names.push_back(fmt::format("{}.{}", uuid_hyphenated(random_uuid_v4()), facts_of(format).stored_extension));
  }
  const std::optional<fs::path> taken = LUMORA_TRY(copy_to_first_free_name(source, folder, names));
  if (!taken) return fail("无法为图片分配唯一的本地文件名");
  return taken->filename().string();
}

}  // namespace

bool holds_a_picture(const fs::path& file) { return picture_format(file).has_value(); }

Result<bool> holds_a_whole_picture(const fs::path& file) {
  // The cheap signature test comes first, so a missing file or one of another kind answers false
  // without a decode and without an error.
  if (!holds_a_picture(file)) return false;
  const Status checked = imaging::check_photo_file(file, kMaxStoredPictureBytes);
  if (checked) return true;
  // The check refused the file, or could not look at it: a library that
  // does not start refuses every picture.
  if (!imaging::start_image_library()) return fail(checked.error());
  return false;
}

std::optional<ListingPhotoFormat> picture_format(const fs::path& file) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. O_NOFOLLOW refuses a link
  // only as the last path component; linked parent folders are still followed.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::array<unsigned char, 16> head{};
  const ssize_t got = ::read(fd, head.data(), head.size());
  ::close(fd);
  // Covers an empty file (0) and a failed read (-1), such as that of a directory, which opens
  // read-only but cannot be read.
  if (got <= 0) return std::nullopt;
  return detect_image_format(std::span<const unsigned char>(head.data(), static_cast<std::size_t>(got)));
}

// Signatures are tried from shortest to longest, each behind its own length guard: 3 bytes for
// JPEG, 8 for PNG, 12 for WebP. A 5-byte input can therefore still be JPEG but nothing else.
std::optional<ListingPhotoFormat> detect_image_format(std::span<const unsigned char> b) {
  if (b.size() <= 2) return std::nullopt;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ListingPhotoFormat::kJpeg;
  if (b.size() <= 7) return std::nullopt;
  constexpr std::array<unsigned char, 8> kPng{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::equal(kPng.begin(), kPng.end(), b.begin())) return ListingPhotoFormat::kPng;
  // Does no bounds check of its own: the caller must know that offset plus text length fits in b.
  auto text_at = [&](std::size_t offset, std::string_view text) {
    return std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char c, unsigned char u) { return static_cast<unsigned char>(c) == u; });
  };
  // The size test must stay first, since the second word reaches 8 + 4 = 12 bytes. Bytes 4 to 7
  // are skipped because they hold the RIFF size, which differs from file to file.
  if (b.size() >= 12 && text_at(0, "RIFF") && text_at(8, "WEBP")) return ListingPhotoFormat::kWebp;
  return std::nullopt;
}

// The checks run from cheap to costly: file metadata, then the name, then the first bytes, and the
// full decode last.
Result<CheckedListingPhoto> check_listing_photo(std::string_view path) {
  const std::string_view trimmed = trim(path);
  if (trimmed.empty()) return fail("图片文件路径不能为空");
  std::error_code error;
  // Links are resolved here, so every later check, the extension included, judges the target: a
  // link "a.png" to "b.jpg" counts as a .jpg name. A path that does not exist fails at this step.
  fs::path source = fs::canonical(fs::path(trimmed), error);
  if (error) return fail(fmt::format("无法读取图片文件: {}", file_error_text(error)));
  const fs::file_status status = fs::status(source, error);
  if (error) return fail(file_error_text(error));
  if (!fs::is_regular_file(status)) return fail("图片来源必须是普通文件");
  const std::uintmax_t size = fs::file_size(source, error);
  if (error) return fail(file_error_text(error));
  if (size == 0) return fail("图片文件不能为空");
  // A file of exactly 20 MiB passes. The shift by 20 turns the byte limit into the 20 shown in the
  // message.
  if (size > kMaxListingPhotoBytes) return fail(fmt::format("图片文件不能超过 {} MB", kMaxListingPhotoBytes >> 20));
  const std::optional<ListingPhotoFormat> named = LUMORA_TRY(format_of_extension(source));
  if (!named) return fail("只支持 JPEG、PNG 或 WebP 图片");
  const std::optional<ListingPhotoFormat> content = LUMORA_TRY(sniff_file(source));
  if (!content) return fail(std::string(kImageContentInvalid));
  // PNG bytes saved as "photo.jpg" stop here, with JPEG reported for the name and PNG for the
  // content.
  if (*content != *named) {
    return fail(fmt::format("图片扩展名与文件内容不一致：扩展名为 {}，文件内容为 {}", facts_of(*named).label,
                            facts_of(*content).label));
  }
  LUMORA_TRY(imaging::check_photo_file(source));
  return CheckedListingPhoto{.path = std::move(source), .format = *content, .byte_size = size};
}

Result<ImportedListingPhoto> import_listing_photo(const ImportListingPhotoInput& input,
                                                  const fs::path& listing_assets_dir) {
  const CheckedListingPhoto checked = LUMORA_TRY(check_listing_photo(input.source_path));
  const fs::path& source = checked.path;

  std::error_code error;
  // A folder that already exists is not an error.
  fs::create_directories(listing_assets_dir, error);
  if (error) return fail(file_error_text(error));
  const std::string stored = LUMORA_TRY(copy_photo_to_unique_name(source, listing_assets_dir, checked.format));
  // The source is read again by the copy: a file replaced in between is
  // caught on the copy, which is what every later step reads.
  auto copy = check_listing_photo((listing_assets_dir / stored).string());
  if (!copy || copy->format != checked.format) {
    // Any refusal of the copy ends here with the same text. The removal result does not change
    // that answer.
    fs::remove(listing_assets_dir / stored, error);
    return fail("图片文件在导入过程中被替换或修改，未导入，请重新选择图片");
  }
  const fs::path& local_path = copy->path;

  // This is the name of the resolved source, so importing through a link reports the target's
  // name. The stored name does not depend on it.
  std::string original = source.filename().string();
  if (original.empty() || !is_valid_utf8(original)) original = "source-image";
  const FormatFacts facts = facts_of(checked.format);
  return ImportedListingPhoto{
      .resource_ref = std::string(platform::kListingAssetsReferencePrefix) + stored,
      .local_path = local_path.string(),
      .file_name = stored,
      .original_file_name = original,
      .mime_type = std::string(facts.mime_type),
      .format = std::string(facts.label),
      .byte_size = copy->byte_size,
  };
}

Result<ImportedListingPhoto> import_listing_photo_command(command::CommandContext& context,
                                                          ImportListingPhotoInput input) {
  return import_listing_photo(input, context.paths().listing_assets_dir());
}

Result<fs::path> resolve_listing_asset_ref(std::string_view reference, const fs::path& listing_assets_dir) {
  std::optional<std::string_view> rest = platform::listing_asset_reference_rest(trim(reference));
  if (!rest) return fail("当前只允许使用软件已导入的本地商品图片作为参考图");
  std::optional<fs::path> relative = platform::relative_asset_path(*rest);
  if (!relative) return fail("商品图片引用包含不安全路径");
  auto file = platform::resolve_asset_file(listing_assets_dir, *relative);
  if (file) return *file;
  // Two failures carry a cause worth showing; the other two leave the switch and share the refusal
  // at the end.
  switch (file.error().failure) {
    case platform::AssetFileFailure::kFolderUnavailable:
      return fail(fmt::format("商品图片目录不可用: {}", file.error().cause));
    case platform::AssetFileFailure::kUnresolvable:
      return fail(fmt::format("商品图片引用已失效: {}", file.error().cause));
    case platform::AssetFileFailure::kOutside:
    case platform::AssetFileFailure::kNotRegularFile:
      break;
  }
  return fail("商品图片引用不在本地素材目录内");
}

Result<fs::path> resolve_listing_output_ref(const fs::path& local_data_dir, std::string_view reference) {
  return resolve_listing_asset_ref(reference, local_data_dir / "listing-assets");
}

Result<fs::path> resolve_listing_photo_ref(std::string_view reference, const fs::path& listing_assets_dir) {
  fs::path photo = LUMORA_TRY(resolve_listing_asset_ref(reference, listing_assets_dir));
  // Resolving shows only that a regular file is there. Its content is checked at each use, because
  // it may have changed since the import.
  LUMORA_TRY(imaging::check_photo_file(photo));
  return photo;
}

}  // namespace lumora::listing

namespace lumora {
// Pairs with the extern template declaration in the header; without this one instantiation, users
// of the codec would fail to link.
template struct json::Codec<listing::ImportedListingPhoto>;
}  // namespace lumora
