/*
 * Asks the vision model for a verdict on one picture in a single chat request. The generated image
 * is read and encoded first, then the text regions become JSON for the prompt, and the source
 * photo is read last, while the message parts are put together. Each step returns its failure at
 * once, so nothing is sent unless every picture has become a data URL.
 */
#include "ai_tasks/vision/exported_image_check.h"

#include "ai_tasks/vision/vision_prompts.h"

namespace lumora::ai_tasks {
namespace {

constexpr std::string_view kLabel = "图片视觉质检";
constexpr std::int64_t kMaxTokens = 700;

}  // namespace

Result<std::string> read_quality_image_data_url(const std::filesystem::path& file) {
  return read_image_data_url(file, {.unreadable = "无法读取质检图片: ", .empty_or_too_large = "质检图片为空或超过 20 MB"});
}

Result<ReviewedListingImage> check_exported_image_quality(const VisionService& service,
                                                          const ExportedImageCheck& check) {
  if (vision_model_missing(service)) return fail("尚未配置视觉质检模型");
  const std::string generated_url = LUMORA_TRY(read_quality_image_data_url(check.generated_image));
  // Writing plain records into JSON text cannot fail here, so the regions
  // need no failure path of their own.
  const std::string regions = json::to_text(check.source_text_regions);
  const std::string user_text = prompts::exported_image_check_user_text({
      .confirmed_product = check.confirmed_product,
      .shot_goal = check.shot_goal,
      .allowed_headline = check.allowed_headline,
      .allowed_supporting_copy = check.allowed_supporting_copy,
      .regions_json = regions,
  });

  json::Array parts;
  parts.push_back(text_part(user_text));
  // The photo goes in ahead of the generated image: the parts are text, note, photo, generated
  // image, or without a photo text, note, generated image. The picture to judge is last either
  // way.
  if (check.source_photo) {
    parts.push_back(text_part(prompts::kExportedImageTwoImagesNote));
    parts.push_back(image_part(LUMORA_TRY(read_quality_image_data_url(*check.source_photo))));
  } else {
    parts.push_back(text_part(prompts::kExportedImageNoPhotoNote));
  }
  parts.push_back(image_part(generated_url));

  auto body = vision_request_body(service, prompts::kExportedImageCheckSystem, std::move(parts), kMaxTokens);
  const ChatAnswer answer = LUMORA_TRY(complete_chat(vision_chat_call(service, std::move(body), kLabel, false)));
  return read_plain_json_record<ReviewedListingImage>(answer.content, kLabel, TaskFamily::kVision);
}

}  // namespace lumora::ai_tasks
