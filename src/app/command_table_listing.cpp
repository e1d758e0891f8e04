// The command table's rows for listing drafts and their images;
// command_table.cpp adds them in the table's order.
#include "app/command_table_rows.h"

#include "listing/draft_generation.h"
#include "listing/listing_export.h"
#include "listing/listing_photo_import.h"
#include "listing/reference_confirmation.h"
#include "listing/reference_research.h"
#include "listing/review_commands.h"
#include "listing/sample_confirmation.h"
#include "listing_images/adjust_listing_image.h"
#include "listing_images/generate_listing_images.h"
#include "listing_images/retry_listing_images.h"

namespace lumora::app::command_rows {

constexpr command::CommandCallers kDormant = tool_only("dormant: the listing drafts have no view yet (the busy labels still name some)");

void add_listing_commands(std::vector<command::CommandEntry>& table) {
  table.insert(table.end(), {
      // Listing drafts: photo import, image exports and deletion (local files only)
      entry("import_listing_photo", kDormant, command::CommandMode::kSync, &listing::import_listing_photo_command,
              arg<listing::ImportListingPhotoInput>("input")),
      entry("export_listing_image_set", kDormant, command::CommandMode::kSync, &listing::export_listing_image_set,
              arg<std::string>("draftId"), arg<std::string>("destinationDirectory")),
      entry("export_listing_image", kView, command::CommandMode::kSync, &listing::export_listing_image,
              arg<std::string>("sourcePath"), arg<std::string>("destinationPath")),
      entry("delete_listing_draft", kDormant, command::CommandMode::kSync, &listing::delete_listing_draft,
              arg<std::string>("draftId")),
      // Listing drafts: identify, correct and plan (vision, search, downloads and the copy model)
      entry("generate_listing_draft", kDormant, command::CommandMode::kSync, kCallsService, &listing::generate_listing_draft,
              arg<listing::GenerateListingDraftInput>("input")),
      // Listing images: the sample, the rest of the set and the older batch retry (minutes of image and vision calls)
      entry("generate_listing_images", kDormant, command::CommandMode::kSync, kCallsService,
              &listing_images::generate_listing_images, arg<listing::GenerateListingImagesInput>("input")),
      entry("retry_listing_images", kDormant, command::CommandMode::kSync, kCallsService, &listing_images::retry_listing_images,
              arg<std::string>("draftId")),
      // Listing drafts: the seller's review and the restore of an image's earlier version
      entry("review_listing_draft", kDormant, command::CommandMode::kSync, &listing::review_listing_draft,
              arg<listing::ReviewListingDraftInput>("input")),
      entry("restore_listing_image_version", kDormant, command::CommandMode::kSync, &listing::restore_listing_image_version,
              arg<listing::RestoreListingImageVersionInput>("input")),
      entry("adjust_listing_image", kDormant, command::CommandMode::kSync, kCallsService, &listing_images::adjust_listing_image,
              arg<listing::AdjustListingImageInput>("input")),
      entry("research_listing_references", kDormant, command::CommandMode::kSync, kCallsService,
              &listing::research_listing_references, arg<listing::ResearchListingReferencesInput>("input")),
      entry("confirm_listing_references", kDormant, command::CommandMode::kSync, &listing::confirm_listing_references,
              arg<listing::ConfirmListingReferencesInput>("input")),
      entry("confirm_listing_sample", kDormant, command::CommandMode::kSync, &listing::confirm_listing_sample,
              arg<listing::ConfirmListingSampleInput>("input")),
  });
}

}  // namespace lumora::app::command_rows
