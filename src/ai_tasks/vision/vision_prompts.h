// The fixed instructions of the vision tasks: each task's system prompt and
// the builder of its user text, with the compact answer templates that tell
// the model which JSON object to return. These texts are what the model
// sees; the request bodies in the task tests hold them byte for byte, so an
// edit here is a deliberate change of the product's behaviour.
//
// Pure functions over constant texts; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumora::ai_tasks::prompts {

// --- exported image quality check ---------------------------------------
extern const std::string_view kExportedImageCheckSystem;
// Before the source photo and the generated image.
extern const std::string_view kExportedImageTwoImagesNote;
// In place of the source photo when there is none.
extern const std::string_view kExportedImageNoPhotoNote;

struct ExportedImageFacts {
  std::string_view confirmed_product;
  std::string_view shot_goal;
  std::string_view allowed_headline;
  std::string_view allowed_supporting_copy;
  std::string_view regions_json;  // compact JSON array of the source text regions
};
std::string exported_image_check_user_text(const ExportedImageFacts& facts);

// --- product photo recognition --------------------------------------------
extern const std::string_view kPhotoRecognitionSystem;
// The whole instruction, with its answer template; it carries no caller facts.
std::string photo_recognition_instruction();

// --- background image check -----------------------------------------------
extern const std::string_view kBackgroundCheckSystem;
std::string background_check_user_text(std::string_view shot_brief);

// --- set consistency check ------------------------------------------------
extern const std::string_view kSetConsistencySystem;
std::string set_consistency_user_text(std::string_view confirmed_facts);

// --- multi-angle reference verification -------------------------------------
extern const std::string_view kReferenceAnglesSystem;
// Before the seller's photo when there is one.
extern const std::string_view kReferenceSellerPhotoLabel;
// With the seller's photo as the yardstick; no product facts.
std::string reference_angles_text_with_photo();
// Without a photo: the target product's brand, model and type.
std::string reference_angles_text_for_target(std::string_view brand, std::string_view model,
                                             std::string_view product_type);

// --- model candidate verification -----------------------------------------
extern const std::string_view kModelCandidatesSystem;
std::string model_candidates_user_text(std::string_view clues);
// "原始商品图：" followed by the photo's name.
std::string model_candidates_photo_label(std::string_view photo_name);

// --- shared by both reference verifications -------------------------------
// "候选 id：{}；搜索标题：{}；来源域名：{}" before each candidate's picture.
std::string reference_candidate_label(std::string_view id, std::string_view title, std::string_view source_domain);

}  // namespace lumora::ai_tasks::prompts
