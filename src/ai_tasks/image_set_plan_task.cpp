/*
 * Plans a whole set of product images in one model call. The wanted screens and the available
 * angles are turned into text once, then worked into a user text that also carries a JSON answer
 * template assembled from the field tables of the prompt header. The answer is extracted as a JSON
 * object, shortened and returned as plain JSON, checked only for a non-empty item list.
 */
#include "ai_tasks/image_set_plan_task.h"

#include <utility>
#include <vector>

#include "ai_tasks/image_set_plan_prompt.h"
#include "ai_tasks/task_frame.h"
#include "common/json/writer.h"

namespace lumora::ai_tasks {

namespace {

// Without any photographed angle the model is still offered one to choose, "front".
std::string angles_text(std::span<const std::string> angles) {
  if (angles.empty()) return "front";
  return joined(angles, "、");
}

// Writes the comma before each field, so it must follow a member that is already written; this
// lets the groups be chained without a trailing comma.
void write_template_fields(std::string& out, std::span<const ImageSetTemplateField> fields) {
  for (const auto& field : fields) {
    out.push_back(',');
    json::write_string(out, field.key);
    out.push_back(':');
    json::write_string(out, field.placeholder);
  }
}

// The answer template, compact, in the order the items should have their
// keys; the angles text goes into the required_angle placeholder.
std::string answer_template(std::string_view angles) {
  std::string out = R"({"items":[{)";
  json::write_string(out, kImageSetPlanTemplateBeforeIndex[0].key);
  out.push_back(':');
  json::write_string(out, kImageSetPlanTemplateBeforeIndex[0].placeholder);
  // Written by hand because the index is a JSON number, while the table fields are all written as
  // strings.
  out += R"(,"index":1)";
  write_template_fields(out, kImageSetPlanTemplateAfterIndex);
  out += R"(,"required_angle":)";
  // The angles come from the caller, so they go through the JSON writer like the fixed texts. The
  // angles "front、side" give the value "front、side 里的某一个".
  json::write_string(out, std::string(angles) + std::string(kImageSetPlanAngleSuffix));
  write_template_fields(out, kImageSetPlanTemplateAfterAngle);
  out += "}]}";
  return out;
}

AnswerTexts image_set_plan_texts() {
  AnswerTexts texts = answer_texts(kImageSetPlanLabel, TaskFamily::kTextOrPlanning, true);
  // This task names the model in these two texts.
  texts.call_failed = "商品套图策划模型调用失败: ";
  texts.http_status = "商品套图策划模型返回 HTTP ";
  return texts;
}

}  // namespace

std::string screens_text(std::span<const ScreensWanted> screens) {
  std::vector<std::string> items;
  items.reserve(screens.size());
  // A kind with count 0 is still listed, so the model is told outright that none is wanted.
  for (const auto& screen : screens) items.push_back(screen.kind + " " + std::to_string(screen.count) + " 张");
  return joined(items, "、");
}

std::string image_set_plan_user_text(const ImageSetPlanRequest& request) {
  // Both texts are used twice, in their own line and again in the requirement or the template, so
  // the model sees the same list in each place.
  std::string screens = screens_text(request.screens);
  std::string angles = angles_text(request.available_angles);
  std::string text;
  text.append("商品：").append(request.product);
  text.append("\n目标平台：").append(request.platform);
  text.append("\n已核验事实：").append(request.facts);
  text.append("\n可用的实拍机位：").append(angles);
  text.append("\n需要生成的分镜：").append(screens);
  text.append("\n");
  text.append("\n只输出 JSON 对象：").append(answer_template(angles)).append("。");
  text.append("\n").append(kImageSetPlanRequirementStart).append(screens).append(kImageSetPlanRequirementEnd);
  return text;
}

Result<json::Value> plan_product_image_set(const ai_model_center::Settings& settings,
                                           const std::optional<std::string>& api_key,
                                           const ImageSetPlanRequest& request) {
  // Only the rules source is refused; a missing key goes on to the call, unlike in the
  // single-image plan.
  if (settings.ai_provider == AiProvider::kRules) return fail("尚未配置文字策划模型");

  const ChatCall call = settings_model_call(
      settings, api_key, ModelClientKind::kPlanning,
      {text_message("system", kImageSetPlanSystemPrompt),
       text_message("user", image_set_plan_user_text(request))},
      json::Value(0.4), 4000, image_set_plan_texts());
  auto answer = LUMORA_TRY(complete_chat(call));

  auto plan = LUMORA_TRY(extract_json_object(answer.content, kImageSetPlanLabel));
  // Runs before the check of the items, so the check sees the object exactly as the caller will
  // get it.
  shorten_answer_value(plan);
  const json::Value* items = plan.find("items");
  // The number of items is not compared with the screens asked for, so the caller must cope with
  // missing or extra ones.
  if (!items || !items->is_array() || items->as_array().empty()) return fail("商品套图策划没有返回任何分镜");
  return plan;
}

}  // namespace lumora::ai_tasks
