// Page-control recognition: asks the seller's text model for a stable CSS
// selector of one control of a platform's back-office page, given the
// page's HTML and the operation, and answers the command
// "learn_platform_selector" with the model's suggestion. Nothing is stored.
//
// Blocking, one request at most (text client, 4 s / 20 s), no retry; safe to
// run on several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_model_center/settings.h"
#include "ai_tasks/platform_selector_suggestion.h"
#include "command/command_context.h"
#include "common/result.h"

namespace lumora::ai_tasks {

inline constexpr std::string_view kPlatformSelectorLabel = "页面按钮识别";
// The page HTML is cut to this many characters before it is sent.
inline constexpr std::size_t kPlatformSelectorHtmlChars = 24000;

// The user text of the call: platform, operation, the requirement lines, the
// page HTML cut to 24,000 characters and the answer template.
std::string platform_selector_user_text(std::string_view platform, std::string_view intent,
                                        std::string_view page_html);

// Checks the AI source ("规则模式不调用模型识别页面按钮" for rules; DeepSeek and
// OpenAI-compatible sources need a key: "尚未配置文字模型 API 密钥"), sends the
// request with the settings' text model and reads the answer by the plain
// rule. A blank selector fails with the model's reason, or with
// "模型没有在页面里找到明确的操作按钮" when that is blank too. The suggestion is
// returned as read (nothing trimmed, any number of alternatives, any
// confidence).
Result<ai_tasks::PlatformSelectorSuggestion> recognize_platform_selector(
    const ai_model_center::Settings& settings, const std::optional<std::string>& api_key,
    std::string_view platform, std::string_view intent, std::string_view page_html);

// The command: reads the settings on a connection of its own and the text
// key from the state, then recognize_platform_selector.
Result<ai_tasks::PlatformSelectorSuggestion> learn_platform_selector(command::CommandContext& context,
                                                                     std::string platform, std::string intent,
                                                                     std::string page_html);

}  // namespace lumora::ai_tasks
