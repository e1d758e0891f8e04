/*
 * Asks the text model for a CSS selector that finds one control in a page's HTML.
 * learn_platform_selector fetches the stored settings and the key, then hands over to
 * recognize_platform_selector, which needs no database and makes the call. An answer without a
 * selector becomes a failure, so a successful result has a non-blank one.
 */
#include "ai_tasks/platform_selector_task.h"

#include <utility>
#include <vector>

#include "ai_tasks/platform_selector_prompt.h"
#include "ai_tasks/task_frame.h"
#include "command/app_state.h"
#include "common/text.h"
#include "db/connection.h"

namespace lumora::ai_tasks {

std::string platform_selector_user_text(std::string_view platform, std::string_view intent,
                                        std::string_view page_html) {
  std::string text = "平台：";
  text += platform;
  text += "\n要操作的目标：";
  text += intent;
  text += "\n\n";
  text += kPlatformSelectorRequirements;
  text += "页面 HTML 片段：\n";
  // Cut by characters and not by bytes, so a multi-byte character isn't split. A control that
  // stands after the limit is not seen by the model.
  text += truncate_chars(page_html, kPlatformSelectorHtmlChars);
  text += "\n\n只返回：";
  text += kPlatformSelectorAnswerTemplate;
  return text;
}

Result<ai_tasks::PlatformSelectorSuggestion> recognize_platform_selector(
    const ai_model_center::Settings& settings, const std::optional<std::string>& api_key,
    std::string_view platform, std::string_view intent, std::string_view page_html) {
  LUMORA_TRY(require_text_model_key(settings, api_key, "规则模式不调用模型识别页面按钮"));

  const ChatCall call = settings_model_call(
      settings, api_key, ModelClientKind::kText,
      {text_message("system", kPlatformSelectorSystemPrompt),
       text_message("user", platform_selector_user_text(platform, intent, page_html))},
      json::Value(0.1), 600, answer_texts(kPlatformSelectorLabel, TaskFamily::kTextOrPlanning, false));
  auto answer = LUMORA_TRY(complete_chat(call));

  auto read = LUMORA_TRY(read_plain_json_record<ai_tasks::PlatformSelectorSuggestion>(
      answer.content, kPlatformSelectorLabel, TaskFamily::kTextOrPlanning));
  // The prompt tells the model to leave the selector empty when the page has no clear target. That
  // answer is valid JSON, so it has to be caught here; the model's own reason becomes the failure
  // text, or a fixed one when the reason is blank.
  if (is_blank(read.selector)) {
    if (!is_blank(read.reason)) return fail(std::move(read.reason));
    return fail("模型没有在页面里找到明确的操作按钮");
  }
  // The confidence and the number of fallback selectors are passed on as read, without a check
  // against the prompt's wishes.
  return read;
}

Result<ai_tasks::PlatformSelectorSuggestion> learn_platform_selector(command::CommandContext& context,
                                                                     std::string platform, std::string intent,
                                                                     std::string page_html) {
  ai_model_center::Settings settings;
  {
    // The connection lives only in this block, so it is released before the model call, which may
    // wait on the network. The settings are declared outside to outlast it.
    auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
    settings = LUMORA_TRY(ai_model_center::load_settings(connection));
  }
  auto api_key = LUMORA_TRY(command::model_api_key(context.state()));
  return recognize_platform_selector(settings, api_key, platform, intent, page_html);
}

}  // namespace lumora::ai_tasks
