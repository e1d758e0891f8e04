// The fixed texts of the product copy and visual system plan: the system
// prompt, the instruction sentences of the user text (two of them carry the
// platform or the image counts between their halves) and the answer
// template. Kept in one place so that a change to the wording is one
// visible edit, held by the golden request of the tests.
#pragma once

#include <string_view>

namespace lumora::ai_tasks {

inline constexpr std::string_view kProductCopySystemPrompt =
    "你是资深电商视觉总监、商品策划、转化文案师和合规审校员。"
    "不要套用千篇一律的背景模板，先从商品事实推导购买决策，再策划一套真正用于商品详情页的视觉系统："
    "首图负责三秒识别和点击，主图负责卖点证据、场景和差异化，详情页负责从商品是什么、为什么值得选择、细节证据、使用方式、规格清单到购买注意事项逐屏推进。"
    "画面需要有商业摄影的层次、主体比例、光线、道具和留白，主图之间职责不同，详情图之间形成连续叙事。"
    "只使用用户提供或图片识别出的事实，不编造功效、资质、规格、厂家、成分、价格、库存或兼容性。"
    "不要要求图像模型生成中文，headline 只给本地排版层使用。"
    "每张图必须有明确转化目标、场景、构图和视觉焦点，不能只换背景。"
    "输出严格 JSON，不要输出 Markdown。";

// First line of the user text: kProductCopyOpening + platform + kProductCopyOpeningEnd.
inline constexpr std::string_view kProductCopyOpening = "请为";
inline constexpr std::string_view kProductCopyOpeningEnd = "生成商品上架草稿和完整视觉分镜。";

// The instruction paragraph, in pieces around the platform and the counts.
inline constexpr std::string_view kProductCopyInstructionStart =
    "先判断客户为什么会买这个商品、最需要看懂哪些信息，再规划整套视觉叙事。"
    "主图必须包含首图、卖点证据、真实场景、结构/材质细节、规格或包装清单等不同职责；"
    "详情页要从商品是什么、为什么选、细节证据、使用场景、规格清单、信任说明逐屏推进。"
    "用统一的色彩和构图语言建立品牌感，但每一屏都要有新的信息，不得只是换背景。"
    "scene、composition、visual_focus 必须具体到该商品。"
    "headline 只能使用已核验事实，不能虚构参数；缺少事实时留空。"
    "标题必须适合";
inline constexpr std::string_view kProductCopyAfterPlatform =
    "搜索和页面展示，先写真实品名、品牌/规格等高价值信息，不堆砌词语。"
    "只输出 JSON 对象：";
inline constexpr std::string_view kProductCopyAnswerTemplate =
    R"({"title":"标题","selling_points":["卖点1","卖点2","卖点3"],"detail_description":"详情文案",)"
    R"("image_briefs":[{"kind":"main或detail","index":1,"goal":"本屏转化目标","scene":"具体场景",)"
    R"("composition":"具体构图","visual_focus":"视觉焦点","headline":"可展示的短标题或空字符串",)"
    R"("color_direction":"配色与光线","avoid":"必须避免的问题"}]})";
// After the template: "。" + kProductCopyBriefCountStart + main + kProductCopyBriefCountMiddle
// + detail + kProductCopyBriefCountEnd + kProductCopyInstructionEnd.
inline constexpr std::string_view kProductCopyBriefCountStart = "image_briefs 必须正好包含 ";
inline constexpr std::string_view kProductCopyBriefCountMiddle = " 张 main 和 ";
inline constexpr std::string_view kProductCopyBriefCountEnd = " 张 detail，index 各自从 1 开始且不重复。";
inline constexpr std::string_view kProductCopyInstructionEnd =
    "不得使用极限词，不得增加资料中没有的功效、资质、成分、厂家、规格、价格、库存或兼容性事实。";

}  // namespace lumora::ai_tasks
