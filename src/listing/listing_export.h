// Moving a draft's finished images out of the application, and deleting a
// draft with its folder of generated images.
//
// Both exports copy only regular files inside the asset folder
// "listing-assets"; a stored path from a home that has moved since is read
// by its part below "listing-assets". The destination is an absolute path
// into an existing folder (the save dialog's answer); nothing is created
// for it. A single export writes through a temporary file beside the target
// and a rename, so a failed copy keeps the file that was there, and it
// replaces only a file that is a picture. A set export reserves each name
// by creating it exclusively, so two exports into one folder at once never
// overwrite each other, and removes its copies again when it fails. Deletion removes
// "generated/<slug of the id>" only when no other draft's id has the same
// slug ("a.b" and "a_b" share one).
//
// Thread-safety: no shared state; deletion holds the draft's guard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "platform/paths.h"

namespace lumora::listing {

struct ListingImageExportResult {
  std::string directory;
  std::uint64_t exported_count = 0;
  std::uint64_t skipped_count = 0;

  friend constexpr auto json_record(const ListingImageExportResult*) {
    using R = ListingImageExportResult;
    return json::record<R>("ListingImageExportResult", json::field("directory", &R::directory),
                           json::field("exported_count", &R::exported_count),
                           json::field("skipped_count", &R::skipped_count));
  }
};

// Copies one image of the asset folder to `destination_path`; answers the
// trimmed destination path. A source that is no whole picture (empty,
// damaged or cut short) is refused before anything is written. The file holds
// the format its name asks for: a name ending ".jpg"/".jpeg" gets the
// picture as a JPEG, one ending ".png" as a PNG (converted when stored in
// another format), one without a picture's extension the stored bytes; a
// name ending in another picture format (".webp", ".gif" ...) is refused.
Result<std::string> export_listing_image(command::CommandContext& context, std::string source_path,
                                         std::string destination_path);

// Copies every generated image of the draft that passed the quality gate
// and is a whole picture into the folder as "主图-01.png", "详情图-12.png"
// ... (with "-2".."-999" or a UUID when the name is taken).
Result<ListingImageExportResult> export_listing_image_set(command::CommandContext& context, std::string draft_id,
                                                          std::string destination_directory);

// Where the picture of a plan item or of one of its versions is looked up:
// its stored path only (the set export), or, for a record without one, its
// asset reference too (the restore of a version).
enum class PictureLookup { kStoredPath, kStoredPathOrReference };

// The whole picture of the asset folder that the record's stored path names
// (without one, and when `lookup` allows it, its asset reference); none for
// a record naming none and for a file gone, empty or cut short. A failure
// of the image library itself is the error.
Result<std::optional<std::filesystem::path>> whole_recorded_picture(const json::Value& record,
                                                                    const std::filesystem::path& assets_dir,
                                                                    PictureLookup lookup);

// The picture the set export copies for one plan item: that of an item
// "GENERATED" with its quality gate "PASSED" whose stored path is a whole
// picture of the asset folder (whole_recorded_picture, kStoredPath); none
// for any other item, for one without a stored path and for a file gone,
// empty or cut short. A failure of the image
// library itself is the error.
Result<std::optional<std::filesystem::path>> exported_picture(const json::Value& item,
                                                              const std::filesystem::path& assets_dir);

// "「详情图-02」的图片文件已不在本机或已损坏，未批准；请重新生成或单独调整这张图片后再批准"
// for the step "批准", the image named as the set export names its file.
std::string passed_picture_gone_text(std::string_view image, std::string_view step);

// An image of the plan that passed still has its picture (exported_picture);
// refused with passed_picture_gone_text and `step` when it has none. Any
// other item passes. The image library's failure is the error.
Status check_passed_picture_whole(const json::Value& item, const std::filesystem::path& assets_dir,
                                  std::string_view step);

// Every image of the plan, as above, for the step "批准": a set is never
// approved with an image its export would pass over.
Status check_passed_pictures_whole(const json::Value& plan, const std::filesystem::path& assets_dir);

// Deletes the draft's row with its audit event in one transaction and,
// when no other draft shares its folder, its generated images after the
// commit (recorded in store_purge_files until they are gone); answers the
// operations snapshot. The execution draft of a product creative task is
// refused (kCreativeDraftDeletedWithTask): the task's pictures are its. An
// error changes nothing.
Result<command::SnapshotAnswer> delete_listing_draft(command::CommandContext& context, std::string draft_id);

// The "generated/<slug>" folder of the draft `id` recorded in
// store_purge_files, unless a draft that still exists names it or it is a
// reserved room, then its record. Fails, keeping the record, when the
// folder cannot be removed or the database refuses.
Status remove_recorded_draft_folder(db::DbConnection& connection, const std::filesystem::path& assets_dir,
                                    std::string_view id);

// After a store's removal, and at every opening: the folder of every draft
// recorded in store_purge_files (a removed store's drafts, a deletion killed
// before its folder went), each as remove_recorded_draft_folder. A draft
// whose guard a run still holds (one that began before the removal and may
// draw another picture until its write finds the row gone) is left with its
// record for the next time. Best effort; the database's text when the
// records cannot be read.
Status remove_purged_draft_folders(db::DbConnection& connection, const platform::AppPaths& paths);

}  // namespace lumora::listing

// The record's codec is compiled once, in listing_export.cpp.
namespace lumora {
extern template struct json::Codec<listing::ListingImageExportResult>;
}  // namespace lumora
