// The fixed texts of the page-control recognition call: its system prompt,
// the requirement lines and the answer template of its user text. Kept in
// one place so that a change to the wording is one visible edit, held by the
// golden request of the tests.
#pragma once

#include <string_view>

namespace lumora::ai_tasks {

inline constexpr std::string_view kPlatformSelectorSystemPrompt =
    "你是网页自动化适配助手。"
    "用户给你一段平台后台页面的 HTML，你要为指定操作找出最稳定的 CSS 选择器。"
    "优先级：id > data-* 属性 > aria-label/name/title > 稳定的 class 组合 > 按可见文字定位。"
    "禁止使用可能随机生成的带哈希 class，禁止纯位置选择器（nth-child 数字）。"
    "找不到就返回空选择器并说明原因，不要猜。"
    "只输出严格 JSON。";

// Between the operation and the page HTML; each line ends in a line feed and
// one empty line follows.
inline constexpr std::string_view kPlatformSelectorRequirements =
    "要求：\n"
    "1) selector 要能唯一定位该元素，并且在页面轻微改版后仍大概率有效；\n"
    "2) 另给 2 个备选选择器；\n"
    "3) 若 HTML 中没有明确目标，selector 填空字符串并在 reason 里说明。\n"
    "\n";

inline constexpr std::string_view kPlatformSelectorAnswerTemplate =
    R"({"selector":"...","fallback_selectors":["...","..."],"reason":"为什么这个选择器稳定","confidence":0.0})";

}  // namespace lumora::ai_tasks
