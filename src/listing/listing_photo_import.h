// Bringing a seller's photo into the asset folder, and turning an asset
// reference back into a verified file.
//
// The front end never hands a disk path to later steps: the import checks
// the file (regular, 1 byte to 20 MiB, a .jpg/.jpeg/.png/.webp name whose
// content carries the same format's signature), copies it whole under a
// hidden name and then gives it a fresh "<uuid>.<ext>" name no file had
// (listing_files.h), so a kill mid-copy leaves no half picture under a
// visible name, and answers the reference
// "asset://listing-assets/<name>". Every check runs before the asset folder
// is touched, so a refused photo leaves the disk as it was; the copy is
// checked again once written (a file replaced after its check is refused and
// its copy removed), so the reference always names a checked picture.
//
// Thread-safety: no shared state; two imports at once never share a name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command/command_context.h"
#include "common/json/record.h"
#include "common/result.h"
#include "listing/listing_inputs.h"

namespace lumora::listing {

inline constexpr std::uint64_t kMaxListingPhotoBytes = 20 * 1024 * 1024;

enum class ListingPhotoFormat { kJpeg, kPng, kWebp };

// The format whose signature the first bytes carry (FF D8 FF; the PNG
// eight bytes; "RIFF" .. "WEBP"), or none.
std::optional<ListingPhotoFormat> detect_image_format(std::span<const unsigned char> first_bytes);

// Whether the file begins with a picture's signature (JPEG, PNG, WebP); false
// for a missing, empty or unreadable file and for a symbolic link.
bool holds_a_picture(const std::filesystem::path& file);
// The format those first bytes carry, or none, under the same rules.
std::optional<ListingPhotoFormat> picture_format(const std::filesystem::path& file);

// The largest picture file of the asset folder read as whole: far above any
// picture this program writes (a long detail page included).
inline constexpr std::uint64_t kMaxStoredPictureBytes = 256 * 1024 * 1024;

// Whether a picture of the asset folder is whole: it begins as a picture
// (holds_a_picture) and decodes to its last row (imaging::check_photo_file,
// up to kMaxStoredPictureBytes). A file cut short (a copy of the home that
// stopped half way, a damaged disk) begins as a picture but is none to hand
// the seller or to bring back. A failure of the image library itself (its
// module missing or refused) tells nothing of the file: it is the error,
// never "not whole".
Result<bool> holds_a_whole_picture(const std::filesystem::path& file);

// A photo file that passed the import checks.
struct CheckedListingPhoto {
  std::filesystem::path path;  // canonical
  ListingPhotoFormat format;
  std::uint64_t byte_size = 0;
};

// The import's checks on a path (trimmed): a regular file of 1 byte to
// 20 MiB whose .jpg/.jpeg/.png/.webp name and content agree, and that
// passes imaging::check_photo_file (decodes whole, within the pixel caps). One error text
// on the first failed check; the file is only read, never changed. Steps
// that hand a stored photo path to a model run it before they read the file.
Result<CheckedListingPhoto> check_listing_photo(std::string_view path);

struct ImportedListingPhoto {
  std::string resource_ref;
  std::string local_path;
  std::string file_name;
  std::string original_file_name;
  std::string mime_type;
  std::string format;
  std::uint64_t byte_size = 0;

  friend constexpr auto json_record(const ImportedListingPhoto*) {
    using R = ImportedListingPhoto;
    return json::record<R>("ImportedListingPhoto", json::field("resource_ref", &R::resource_ref),
                           json::field("local_path", &R::local_path), json::field("file_name", &R::file_name),
                           json::field("original_file_name", &R::original_file_name),
                           json::field("mime_type", &R::mime_type), json::field("format", &R::format),
                           json::field("byte_size", &R::byte_size));
  }
};

// The import into `listing_assets_dir`; one error text on the first failed
// check.
Result<ImportedListingPhoto> import_listing_photo(const ImportListingPhotoInput& input,
                                                  const std::filesystem::path& listing_assets_dir);

// The command: imports into the application's asset folder.
Result<ImportedListingPhoto> import_listing_photo_command(command::CommandContext& context,
                                                          ImportListingPhotoInput input);

// The canonical path of the regular file an asset reference names inside
// `listing_assets_dir`, or the refusal's text.
Result<std::filesystem::path> resolve_listing_asset_ref(std::string_view reference,
                                                        const std::filesystem::path& listing_assets_dir);

// The same against "<local_data_dir>/listing-assets".
Result<std::filesystem::path> resolve_listing_output_ref(const std::filesystem::path& local_data_dir,
                                                         std::string_view reference);

// A reference to a photo a step sends or works on: resolved as above, then
// held to the one photo check (imaging::check_photo_file) before any model
// sees it.
Result<std::filesystem::path> resolve_listing_photo_ref(std::string_view reference,
                                                        const std::filesystem::path& listing_assets_dir);

}  // namespace lumora::listing

// The record's codec is compiled once, in listing_photo_import.cpp.
namespace lumora {
extern template struct json::Codec<listing::ImportedListingPhoto>;
}  // namespace lumora
