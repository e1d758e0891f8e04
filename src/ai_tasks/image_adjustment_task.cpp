/*
 * Plans the change to one listing image: the request's fields become a labelled user text, the
 * text model answers with a small JSON object, and that object is read into the revision record.
 * The key check comes first, so a refused source costs no request.
 */
#include "ai_tasks/image_adjustment_task.h"

#include "ai_tasks/image_adjustment_prompt.h"
#include "ai_tasks/task_frame.h"
#include "common/text.h"

namespace lumora::ai_tasks {

std::string image_adjustment_user_text(const ImageAdjustmentRequest& request) {
  std::string text;
  text.append("商品：").append(request.product);
  text.append("\n当前分镜：").append(request.current_shot);
  text.append("\n当前短标题：").append(request.current_headline);
  text.append("\n当前辅助文案：").append(request.current_supporting_copy);
  text.append("\n用户修改意见：").append(request.instruction);
  // The answer template comes last but for the closing sentences, which state the character
  // limits. Those limits are only wording here; no code measures the answer against them.
  text.append("\n\n只返回：").append(kImageAdjustmentAnswerTemplate).append("。");
  text.append(kImageAdjustmentClosing);
  return text;
}

Result<GeneratedListingImageRevision> plan_single_image_adjustment(const ai_model_center::Settings& settings,
                                                                   const std::optional<std::string>& api_key,
                                                                   const ImageAdjustmentRequest& request) {
  LUMORA_TRY(require_text_model_key(settings, api_key, kImageAdjustmentRulesRefusal));

  const ChatCall call = settings_model_call(
      settings, api_key, ModelClientKind::kText,
      {text_message("system", kImageAdjustmentSystemPrompt),
       text_message("user", image_adjustment_user_text(request))},
      json::Value(0.15), 700, answer_texts(kImageAdjustmentLabel, TaskFamily::kTextOrPlanning, false));
  auto answer = LUMORA_TRY(complete_chat(call));
  // The record's fields are all defaulted, so a key the model leaves out gives an empty string and
  // not a failure. Callers must be ready for an empty headline or instruction.
  return read_plain_json_record<GeneratedListingImageRevision>(answer.content, kImageAdjustmentLabel,
                                                               TaskFamily::kTextOrPlanning);
}

}  // namespace lumora::ai_tasks

namespace lumora {
template struct json::Codec<ai_tasks::GeneratedListingImageRevision>;
}  // namespace lumora
