#include "listing/listing_export.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "command/app_state.h"
#include "common/ids.h"
#include "common/json/json.h"
#include "common/json/member.h"
#include "common/text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/transaction_writes.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "listing/command_utilities.h"
#include "listing/draft_folder_sharing.h"
#include "listing/draft_guard.h"
#include "listing/draft_rows.h"
#include "listing/listing_files.h"
#include "listing/listing_photo_import.h"
#include "listing/plan_item_versions.h"
#include "listing/review_reasons.h"
#include "listing/sample_confirmation.h"
#include "platform/asset_reference.h"
#include "platform/tree_removal.h"

namespace lumora::listing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExportNeedsAbsolutePath = "保存位置必须是完整的文件夹路径，请在保存对话框中重新选择";
constexpr std::string_view kSaveFolderMissing = "保存位置所在的文件夹不存在，请在保存对话框中重新选择";
constexpr std::string_view kExportFolderMissing = "导出文件夹不存在，请在对话框中重新选择";
constexpr std::string_view kDestinationNotAPicture = "保存位置已有一个不是图片的文件，未覆盖；请换一个文件名";
constexpr std::string_view kSourceNotAPicture = "这张图片的文件已损坏或是空的，未下载；请重新生成后再下载";
constexpr std::string_view kDestinationInAssets = "保存位置在本软件自己的图片文件夹里，未保存；请选择别的文件夹";
constexpr std::string_view kExportFolderInAssets = "导出文件夹在本软件自己的图片文件夹里，未导出；请选择别的文件夹";
constexpr std::string_view kSaveFormatUnsupported =
    "图片只能保存为 PNG 或 JPEG 格式，未保存；请把文件名改为以 .png 或 .jpg 结尾";

// The picture format a save name asks for by its extension (any letter
// case): ".png", ".jpg"/".jpeg", or none (a name without a picture's
// extension takes the picture as it is stored). A picture format this
// program does not write is refused: a file named ".webp" that held PNG
// bytes would be refused by the platform it is uploaded to.
enum class SaveFormat { kAsStored, kPng, kJpeg, kUnsupported };

SaveFormat save_format(const fs::path& destination) {
  // A name the dialog answers with a blank or a line break at its end
  // ("主图.jpg ") still asks for its format.
  const std::string extension = ascii_lower(trim(destination.extension().string()));
  if (extension == ".png") return SaveFormat::kPng;
  if (extension == ".jpg" || extension == ".jpeg") return SaveFormat::kJpeg;
  for (std::string_view other : {".webp", ".gif", ".bmp", ".tif", ".tiff", ".heic", ".heif", ".avif"}) {
    if (extension == other) return SaveFormat::kUnsupported;
  }
  return SaveFormat::kAsStored;
}

// A picture the decoder would read reduced (over its pixel cap, or its
// decoded-bytes cap for wide samples) is not converted: a download at half
// its width and height would pass for the seller's whole photo.
std::string too_large_to_convert_text(std::uint64_t width, std::uint64_t height, SaveFormat format) {
  return fmt::format("图片太大（{}×{}），无法转换为 {}，未保存；请另存为原格式", width, height,
                     format == SaveFormat::kJpeg ? "JPEG" : "PNG");
}

// The picture's bytes re-encoded in `format`, or none when its file already
// holds that format (or the name asks for none) and is copied as it is.
Result<std::optional<std::string>> converted_picture(const fs::path& source, SaveFormat format) {
  const std::optional<ListingPhotoFormat> stored = picture_format(source);
  if (format == SaveFormat::kAsStored || (format == SaveFormat::kPng && stored == ListingPhotoFormat::kPng) ||
      (format == SaveFormat::kJpeg && stored == ListingPhotoFormat::kJpeg)) {
    return std::optional<std::string>();
  }
  // A header the library cannot read is the decoder's to refuse, in its words.
  const auto stored_size = imaging::read_image_file_size(source);
  const std::uint64_t stored_pixels =
      stored_size ? std::uint64_t{stored_size->width} * stored_size->height : 0;
  if (stored_pixels > imaging::kMaxImagePixels) {
    return fail(too_large_to_convert_text(stored_size->width, stored_size->height, format));
  }
  auto decoded = imaging::decode_image_file(source);
  if (!decoded) return fail(fmt::format("图片转换失败，未保存: {}", decoded.error()));
  // Turned upright, a picture keeps its pixel count; one read reduced does not.
  const std::uint64_t decoded_pixels = static_cast<std::uint64_t>(imaging::image_width(decoded->get())) *
                                       static_cast<std::uint64_t>(imaging::image_height(decoded->get()));
  if (stored_size && decoded_pixels != stored_pixels) {
    return fail(too_large_to_convert_text(stored_size->width, stored_size->height, format));
  }
  auto bytes = format == SaveFormat::kJpeg ? imaging::encode_jpeg(decoded->get()) : imaging::encode_png(decoded->get());
  if (!bytes) return fail(fmt::format("图片转换失败，未保存: {}", bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

Result<std::string> required_text(std::string_view value, std::string_view label) {
  std::string_view trimmed = trim(value);
  if (trimmed.empty()) return fail(fmt::format("{}不能为空", label));
  return std::string(trimmed);
}

// The place the seller chose in a dialog, taken as it stands: a name may
// end in a blank or a line break ("主图.png "), and trimming it would save
// over another file, such as the seller's earlier download "主图.png".
Result<std::string> chosen_place(std::string_view value, std::string_view label) {
  if (trim(value).empty()) return fail(fmt::format("{}不能为空", label));
  return std::string(value);
}

Result<fs::path> canonical_assets_dir(const command::CommandContext& context) {
  std::error_code error;
  fs::path folder = fs::canonical(context.paths().listing_assets_dir(), error);
  if (error) return fail(image_folder_missing_text(file_error_text(error)));
  return folder;
}

// An export's destination folder: given as an absolute path, existing, a
// folder. Nothing is created for a refused export.
Status check_destination_folder(const fs::path& folder, std::string_view missing_text) {
  if (!folder.is_absolute()) return fail(std::string(kExportNeedsAbsolutePath));
  std::error_code error;
  if (!fs::is_directory(folder, error)) return fail(std::string(missing_text));
  return {};
}

bool is_text(const json::Value* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->as_string() == expected;
}

std::string export_stem(const json::Value& item) {
  const json::Value* kind = item.find("kind");
  std::string_view label = "详情图";
  if (is_text(kind, "main")) label = "主图";
  if (is_text(kind, "scene")) label = "场景图";
  const json::Value* index = item.find("index");
  std::uint64_t number = 1;
  if (index != nullptr && index->is_integer()) {
    number = index->kind() == json::Value::Kind::kUnsigned ? index->as_unsigned() : 1;
  }
  return fmt::format("{}-{:02}", label, number);
}

// Copies `source` into `folder` under the first free name of the stem; the
// name taken goes to `created`.
Status copy_under_free_name(const fs::path& source, const fs::path& folder, const std::string& stem,
                            std::vector<fs::path>& created_files) {
  std::vector<std::string> names{stem + ".png"};
  for (int counter = 2; counter <= 999; ++counter) names.push_back(fmt::format("{}-{}.png", stem, counter));
  for (int attempt = 0; attempt < 8; ++attempt) {
    names.push_back(fmt::format("{}-{}.png", stem, uuid_hyphenated(random_uuid_v4())));
  }
  auto taken = copy_to_first_free_name(source, folder, names);
  if (!taken) return fail(export_failed_text((folder / names.front()).string(), taken.error()));
  if (!*taken) return fail(export_failed_text((folder / names.back()).string(), "File exists"));
  created_files.push_back(**taken);
  return {};
}

}  // namespace

Result<std::string> export_listing_image(command::CommandContext& context, std::string source_path,
                                         std::string destination_path) {
  const std::string source_text = LUMORA_TRY(required_text(source_path, "生成图片路径"));
  std::error_code error;
  const fs::path assets = LUMORA_TRY(canonical_assets_dir(context));
  // A path the view kept from before the home moved still names its file.
  auto resolved = platform::resolve_stored_asset_file(assets, source_text);
  if (!resolved) {
    if (resolved.error().failure == platform::AssetFileFailure::kUnresolvable && !resolved.error().cause.empty()) {
      return fail(fmt::format("找不到已生成图片: {}", resolved.error().cause));
    }
    return fail("只能下载本软件已核验的生成图片");
  }
  const fs::path source = *resolved;
  // An empty, damaged or cut-short file (its bytes lost in a crash, a copy
  // of the home that stopped half way) would replace the seller's earlier
  // download with nothing or with half a picture.
  if (!LUMORA_TRY(holds_a_whole_picture(source))) return fail(std::string(kSourceNotAPicture));
  const std::string destination_text = LUMORA_TRY(chosen_place(destination_path, "保存位置"));
  const fs::path destination(destination_text);
  if (destination.lexically_normal() == source.lexically_normal()) return fail("保存位置不能与原图片相同");
  const SaveFormat format = save_format(destination);
  if (format == SaveFormat::kUnsupported) return fail(std::string(kSaveFormatUnsupported));
  LUMORA_TRY(check_destination_folder(destination.parent_path(), kSaveFolderMissing));
  // The asset folder holds the pictures the drafts, the studio and the
  // creative tasks name: a download there would replace one of them under
  // its record (another draft's image, the seller's imported photo), or be
  // swept away by the next run as a file no record names.
  const fs::path destination_folder = fs::canonical(destination.parent_path(), error);
  if (error) return fail(std::string(kSaveFolderMissing));
  if (platform::path_lies_within(destination_folder, assets)) return fail(std::string(kDestinationInAssets));
  if (fs::exists(fs::symlink_status(destination, error))) {
    if (!fs::is_regular_file(fs::symlink_status(destination, error)) || !holds_a_picture(destination)) {
      return fail(std::string(kDestinationNotAPicture));
    }
  }
  // The bytes are in the format the name says: a ".jpg" holding PNG bytes
  // is a file the platform's upload may refuse.
  const std::optional<std::string> converted = LUMORA_TRY(converted_picture(source, format));
  auto copied = converted ? replace_with_bytes(*converted, destination) : replace_with_copy(source, destination);
  if (!copied) return fail(fmt::format("图片下载失败: {}", copied.error()));
  return destination_text;
}

Result<std::optional<fs::path>> whole_recorded_picture(const json::Value& record, const fs::path& assets_dir,
                                                       PictureLookup lookup) {
  std::optional<fs::path> stored;
  if (const auto path = json::string_member(record, "outputPath"); path && !is_blank(*path)) {
    if (auto file = platform::resolve_stored_asset_file(assets_dir, *path)) stored = std::move(*file);
  } else if (const auto ref = json::string_member(record, "outputRef");
             lookup == PictureLookup::kStoredPathOrReference && ref && !is_blank(*ref)) {
    if (auto file = resolve_listing_asset_ref(*ref, assets_dir)) stored = std::move(*file);
  }
  if (!stored || !LUMORA_TRY(holds_a_whole_picture(*stored))) return std::optional<fs::path>();
  return stored;
}

Result<std::optional<fs::path>> exported_picture(const json::Value& item, const fs::path& assets_dir) {
  if (!is_text(item.find("status"), "GENERATED") || !is_text(item.find("qualityGate"), "PASSED")) {
    return std::optional<fs::path>();
  }
  return whole_recorded_picture(item, assets_dir, PictureLookup::kStoredPath);
}

Status check_passed_pictures_whole(const json::Value& plan, const fs::path& assets_dir) {
  if (!plan.is_array()) return {};
  for (const json::Value& item : plan.as_array()) LUMORA_TRY(check_passed_picture_whole(item, assets_dir, "批准"));
  return {};
}

std::string passed_picture_gone_text(std::string_view image, std::string_view step) {
  return fmt::format("「{0}」的图片文件已不在本机或已损坏，未{1}；请重新生成或单独调整这张图片后再{1}", image, step);
}

Status check_passed_picture_whole(const json::Value& item, const fs::path& assets_dir, std::string_view step) {
  if (!is_text(item.find("status"), "GENERATED") || !is_text(item.find("qualityGate"), "PASSED")) return {};
  if (!LUMORA_TRY(exported_picture(item, assets_dir))) return fail(passed_picture_gone_text(export_stem(item), step));
  return {};
}

Result<ListingImageExportResult> export_listing_image_set(command::CommandContext& context, std::string draft_id,
                                                          std::string destination_directory) {
  const std::string id = LUMORA_TRY(required_text(draft_id, "商品草稿 ID"));
  const std::string folder_text = LUMORA_TRY(chosen_place(destination_directory, "导出文件夹"));
  std::error_code error;
  LUMORA_TRY(check_destination_folder(fs::path(folder_text), kExportFolderMissing));
  const fs::path folder = fs::canonical(fs::path(folder_text), error);
  if (error) return fail(fmt::format("无法读取导出文件夹: {}", file_error_text(error)));
  if (!fs::is_directory(folder, error)) return fail("导出位置必须是文件夹");
  const fs::path assets = LUMORA_TRY(canonical_assets_dir(context));
  // Pictures exported into the asset folder would be taken for files no
  // record names and swept by the next run of the draft whose folder it is.
  if (platform::path_lies_within(folder, assets)) return fail(std::string(kExportFolderInAssets));

  db::DbConnection connection = LUMORA_TRY(db::open_database(context.paths().database_path));
  const std::optional<RowTexts<1>> row = LUMORA_TRY(read_listing_image_plan_row(connection, id));
  if (!row) return fail(draft_missing_text(id));
  auto plan = json::parse((*row)[0]);
  if (!plan) return fail(plan_corrupt_error(plan.error().text()));

  ListingImageExportResult result{.directory = folder.string()};
  std::vector<fs::path> created;
  // A refused export leaves nothing: the copies it made go again.
  const auto refuse = [&](std::string text) -> Result<ListingImageExportResult> {
    for (const fs::path& file : created) fs::remove(file, error);
    return fail(std::move(text));
  };
  if (plan->is_array()) {
    for (const json::Value& item : plan->as_array()) {
      // An empty, damaged or cut-short file is no picture to export: it is
      // passed over as an image not generated. An image library that
      // cannot look at it refuses the export.
      auto file = exported_picture(item, assets);
      if (!file) return refuse(file.error());
      if (!*file) {
        ++result.skipped_count;
        continue;
      }
      if (Status copied = copy_under_free_name(**file, folder, export_stem(item), created); !copied) {
        return refuse(copied.error());
      }
      ++result.exported_count;
    }
  }
  if (result.exported_count == 0) return fail("这份草稿还没有可导出的已生成图片");
  if (Status audited = db::write_audit_event(connection, "listing_images.exported", "listing_draft", id,
                                             json::Value::object({{"exportedCount", result.exported_count},
                                                                  {"skippedCount", result.skipped_count},
                                                                  {"destination", result.directory},
                                                                  {"platformCall", false}}));
      !audited) {
    return refuse(audited.error());
  }
  return result;
}

Result<command::SnapshotAnswer> delete_listing_draft(command::CommandContext& context, std::string draft_id) {
  const std::string id = LUMORA_TRY(required_text(draft_id, "商品草稿 ID"));
  // The home whose snapshot the answer reads.
  const platform::AppPaths& paths = context.state().paths();
  DraftGuard guard = LUMORA_TRY(DraftGuard::take(paths.local_data_dir, id));
  db::DbConnection connection = LUMORA_TRY(db::open_database(paths.database_path));
  const std::string slug = slugify_ascii(id);
  // The row, the record of its folder and the audit event stand or fall
  // together; the folder goes after the commit, and a kill before that
  // leaves the record, which the next opening of the home finishes.
  bool folder_goes = false;
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    if (LUMORA_TRY(creative_execution_draft(connection, id))) return fail(std::string(kCreativeDraftDeletedWithTask));
    std::int64_t deleted = LUMORA_TRY(
        db::with_error_text(db::execute_sql(connection, "DELETE FROM listing_drafts WHERE id = ?1", {db::SqlValue(id)})));
    if (deleted == 0) return fail(draft_missing_text(id));
    // A draft whose id names another room (kept from before such ids were
    // refused) has no folder of its own to remove.
    folder_goes = !LUMORA_TRY(draft_folder_shared(connection, id)) && !slug.empty() && !is_reserved_draft_slug(slug);
    if (folder_goes) {
      LUMORA_TRY(db::with_error_text(db::execute_sql(
          connection, "INSERT OR IGNORE INTO store_purge_files (kind, item_id) VALUES ('listing_draft', ?1)",
          {db::SqlValue(id)})));
    }
    return db::write_audit_event(connection, "listing_draft.cleared", "listing_draft", id,
                                 json::Value::object({{"generatedAssetsRemoved", folder_goes},
                                                      {"exportedFilesAffected", false},
                                                      {"platformCall", false}}));
  }));
  if (folder_goes) (void)remove_recorded_draft_folder(connection, paths.listing_assets_dir(), id);
  return command::answer_with_operations_snapshot(std::move(connection));
}

Status remove_recorded_draft_folder(db::DbConnection& connection, const fs::path& assets_dir, std::string_view id) {
  const std::string slug = slugify_ascii(id);
  const bool shared = LUMORA_TRY(draft_folder_shared(connection, id));
  // A reserved room (the studio's) is never a draft's own folder.
  if (!shared && !slug.empty() && !is_reserved_draft_slug(slug)) {
    auto removal = platform::remove_tree_beneath(assets_dir / "generated", fs::path(slug));
    if (!removal && !platform::is_not_found_errno(removal.error())) {
      return fail(fmt::format("商品草稿 {} 的图片文件夹未能删除（错误码 {}），下次打开时再试", id, removal.error()));
    }
  }
  LUMORA_TRY(db::with_error_text(db::execute_sql(
      connection, "DELETE FROM store_purge_files WHERE kind = 'listing_draft' AND item_id = ?1", {db::SqlValue(id)})));
  return {};
}

Status remove_purged_draft_folders(db::DbConnection& connection, const platform::AppPaths& paths) {
  const std::vector<std::string> ids = LUMORA_TRY(db::query_rows(
      connection, "SELECT item_id FROM store_purge_files WHERE kind = 'listing_draft' ORDER BY item_id",
      [](const db::Row& row) -> db::DbResult<std::string> { return row.column_text(0); }));
  // One that fails, or whose draft a run still holds, is tried again next
  // time. The guard is held until the record goes: no run of the draft
  // draws into its folder meanwhile.
  for (const std::string& id : ids) {
    auto guard = DraftGuard::take(paths.local_data_dir, id);
    if (!guard) continue;
    (void)remove_recorded_draft_folder(connection, paths.listing_assets_dir(), id);
  }
  return {};
}

}  // namespace lumora::listing

namespace lumora {
template struct json::Codec<listing::ListingImageExportResult>;
}  // namespace lumora
