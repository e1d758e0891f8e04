#include "ai_tasks/vision/photo_recognition.h"

#include "ai_tasks/vision/vision_prompts.h"
#include "imaging/upright_upload.h"

namespace lumora::ai_tasks {
namespace {

constexpr std::string_view kLabel = "随拍图识别";
constexpr std::int64_t kMaxTokens = 4000;

}  // namespace

Result<RecognizedListingPhoto> recognize_listing_photo(const VisionService& service,
                                                       const std::filesystem::path& photo,
                                                       std::string_view mime_type) {
  if (vision_model_missing(service)) return fail("尚未配置随拍图识别模型");
  // The caller names the MIME type; the file's extension may not match it.
  constexpr ImageFileTexts kTexts{.unreadable = "无法读取随拍图: ", .empty_or_too_large = "随拍图为空或超过 20 MB"};
  std::string bytes = LUMORA_TRY(read_image_bytes(photo, kTexts));
  // The model reads the stored pixels: a phone photo stored sideways goes
  // upright, as the local steps see it.
  const imaging::UprightUpload upright = LUMORA_TRY(imaging::UprightUpload::of(photo));
  if (upright.is_copy()) bytes = LUMORA_TRY(read_image_bytes(upright.path(), kTexts));
  const std::string photo_url = data_url(upright.mime_type_or(mime_type), bytes);

  json::Array parts;
  parts.push_back(text_part(prompts::photo_recognition_instruction()));
  parts.push_back(image_part(photo_url));
  auto body = vision_request_body(service, prompts::kPhotoRecognitionSystem, std::move(parts), kMaxTokens);

  const ChatAnswer answer = LUMORA_TRY(complete_chat(vision_chat_call(service, std::move(body), kLabel, true)));
  json::Value facts = LUMORA_TRY(extract_json_object(answer.content, kLabel));
  shorten_answer_value(facts);
  return read_json_record_value<RecognizedListingPhoto>(facts, kLabel);
}

}  // namespace lumora::ai_tasks
