// Where reference pictures come from and where a task's files live: the
// provenance of a picture by the host it was downloaded from (its source
// label is the provenance's label), the file-system-safe slug of
// a text (it names a task's folders), and the task's reference and output
// folders inside the listing-assets folder.
//
// Pure functions; safe on any thread. The folders are only named here; the
// download and the image writers create them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "image_studio/studio_records.h"

namespace lumora::image_studio {

// "video", "ecommerce", "official" or else "public_web" for a host, tested
// in that order by plain substring containment after trimming and lowering
// its ASCII letters; an empty host is public web.
ImageStudioProvenance classify_source_domain(std::string_view host);

// The characters A-Z, a-z, 0-9 and "-" of the text in order; every other
// character is dropped (the result may be empty). Unlike the listing
// drafts' slug, nothing stands in for a dropped character.
std::string ascii_slug(std::string_view text);

// <listing assets>/references/image-studio/<slug of the task id>
std::filesystem::path studio_reference_dir(const std::filesystem::path& listing_assets_dir,
                                           std::string_view task_id);

// <listing assets>/generated/image-studio/<slug of the task id>
std::filesystem::path studio_output_dir(const std::filesystem::path& listing_assets_dir, std::string_view task_id);

}  // namespace lumora::image_studio
