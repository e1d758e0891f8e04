/*
 * Sends one background image and its shot brief to the vision model and returns the verdict as a
 * strictly read record. The model setting is tested first, so without a model the image file is
 * never read.
 */
#include "ai_tasks/vision/background_check.h"

#include "ai_tasks/vision/vision_prompts.h"

namespace lumora::ai_tasks {
namespace {

constexpr std::string_view kLabel = "背景视觉质检";
constexpr std::int64_t kMaxTokens = 500;

}  // namespace

Result<ReviewedListingBackground> check_background_image(const VisionService& service,
                                                         const std::filesystem::path& image,
                                                         std::string_view shot_brief) {
  if (vision_model_missing(service)) return fail("尚未配置视觉质检模型");
  const std::string image_url = LUMORA_TRY(read_image_data_url(
      image, {.unreadable = "无法读取模型视觉底图: ", .empty_or_too_large = "模型视觉底图为空或超过 20 MB"}));

  // The parts keep their order in the message: the instructions come first, then the image they
  // refer to.
  json::Array parts;
  parts.push_back(text_part(prompts::background_check_user_text(shot_brief)));
  parts.push_back(image_part(image_url));
  auto body = vision_request_body(service, prompts::kBackgroundCheckSystem, std::move(parts), kMaxTokens);

  // The final true asks for the insufficient-balance test first when the status is a failure.
  const ChatAnswer answer = LUMORA_TRY(complete_chat(vision_chat_call(service, std::move(body), kLabel, true)));
  return read_plain_json_record<ReviewedListingBackground>(answer.content, kLabel, TaskFamily::kVision);
}

}  // namespace lumora::ai_tasks
