// The fixed texts of the single-image adjustment plan: the system prompt,
// the answer template and the two closing sentences of the user text. Kept
// in one place so that a change to the wording is one visible edit, held by
// the golden request of the tests.
#pragma once

#include <string_view>

namespace lumora::ai_tasks {

inline constexpr std::string_view kImageAdjustmentSystemPrompt =
    "你是电商视觉总监，负责只修改指定的一张商品图。"
    "根据用户意见调整该分镜的场景、构图、光线、道具、配色和本地排版短文案，不得改变真实商品身份，不得编造品牌、规格、功能、功效、认证、价格、库存或兼容性。"
    "图像模型不负责生成营销文字，headline 和 supporting_copy 将由本地中文排版层准确绘制。"
    "只输出严格 JSON。";

inline constexpr std::string_view kImageAdjustmentAnswerTemplate =
    R"({"prompt_addition":"给生图模型的具体视觉修改指令，不要让模型生成文字",)"
    R"("headline":"修改后的短标题，未要求修改则保持原文","supporting_copy":"修改后的辅助文案，未要求修改则保持原文"})";

// After the template and "。".
inline constexpr std::string_view kImageAdjustmentClosing =
    "短标题不超过18个汉字，辅助文案不超过30个汉字；"
    "不得添加当前资料没有的新事实。";

}  // namespace lumora::ai_tasks
