/*
 * Derives a strategy, a visual style, a homepage, detail-page modules and image plans from an
 * analysis by fixed rules and preset texts. Values that several plans need are worked out first;
 * strategy and style follow, because the homepage quotes both. The two public builders for modules
 * and image plans fill the members that follow from their arguments, so the lists here state only
 * what differs. The last function builds the whole set from the analysis before it replaces the
 * plans held there. No state is kept between calls.
 */
#include "product_engine/local_rule_planner.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "common/text.h"

namespace lumora::product_engine {
namespace {

using Texts = std::vector<std::string>;

// What several plans share, worked out once per run.
struct SharedValues {
  // Has a fallback for a blank name, so sentences built around it still have a subject.
  std::string display_name;
  std::string core_function;
  // Holds at least one text; homepage_plan relies on this when it takes the first entry.
  Texts selling_points;
  bool unknown_present = false;
  // Quoted in the strategy's confidence note; unknown_present is true exactly when this is above
  // zero.
  std::size_t unknown_count = 0;
};

// A text of spaces counts as missing. The result is an owned copy, so it stays valid after the
// viewed text is gone; the fallback is returned as given, untrimmed.
std::string trimmed_or(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = trim(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

SharedValues shared_values(const ProductAnalysisResult& result) {
  SharedValues shared;
  shared.display_name = trimmed_or(result.product_name, "该商品");
  shared.core_function = trimmed_or(result.function, "核心功能待确认");
  // An empty list becomes a list of one general text, which keeps the first-entry access in
  // homepage_plan valid.
  shared.selling_points = result.selling_points.empty() ? Texts{"只展示已确认的商品事实"} : result.selling_points;
  shared.unknown_present = !result.unknown_facts.empty();
  shared.unknown_count = result.unknown_facts.size();
  return shared;
}

// The count is clamped to the list's size: asking for 3 of 2 texts gives both, where an unclamped
// end would run past the list.
Texts first_of(const Texts& texts, std::size_t count) {
  return Texts(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(std::min(count, texts.size())));
}

// Takes the shared values as an argument so that the strategy and the other plans of one run use
// the same name, function and selling points.
ProductStrategyPlan strategy_plan(const ProductAnalysisResult& result, const SharedValues& shared) {
  ProductStrategyPlan plan;
  plan.product_positioning = shared.display_name + "：" + shared.core_function + "，重点突出真实功能和使用场景";
  plan.target_customer = trimmed_or(result.target_customer, "有明确使用场景的目标客户");
  // A view into the analysis, used only while that analysis is alive; the sentence below copies
  // it.
  const std::string_view usage = trim(result.usage);
  plan.customer_problem = usage.empty() ? "客户需要判断 " + shared.display_name + " 是否能解决当前使用需求"
                                        : "客户希望更轻松地完成：" + std::string(usage);
  plan.selling_point_priority = shared.selling_points;
  // Unknown facts switch both texts together. With two of them, the note reads "仍有 2 项事实待确认" and
  // advises completing them first; with none, the strategy may lead on to parameters and proof.
  if (shared.unknown_present) {
    plan.commerce_strategy = "先展示已确认价值；未确认信息只作为待补资料，不进入承诺型文案";
    plan.confidence_note = "仍有 " + std::to_string(shared.unknown_count) + " 项事实待确认，建议先补齐再生成正式素材";
  } else {
    plan.commerce_strategy = "先用首屏价值建立兴趣，再用功能、场景、参数和信任证据推动转化";
    plan.confidence_note = "策略基于当前已确认事实生成";
  }
  return plan;
}

// The members are views, so a preset must be built from text that outlives it, such as the string
// literals below.
struct StylePreset {
  std::array<std::string_view, 5> keywords;  // unused slots are empty
  std::string_view style;
  std::string_view color_direction;
  std::string_view mood;
  std::array<std::string_view, 2> scenes;
  std::string_view layout_direction;
  std::string_view rationale;
};

// Order decides when several presets fit, because the first match wins. A category of "户外电子"
// contains keywords of both the first and second presets and gets "科技风". Put a narrower preset
// before a broader one.
constexpr std::array<StylePreset, 3> kKeywordPresets{{
    {{"科技", "电子", "数码", "智能", "无线"},
     "科技风",
     "深灰、冷白、少量电光蓝；保持高对比但不压暗商品",
     "清晰、可靠、效率感",
     {"桌面工作台", "简洁科技空间"},
     "主体居中或三分构图，保留侧边文字安全区",
     "类目和功能含有科技/数码线索，优先表达功能效率"},
    {{"户外", "运动", "露营", "骑行"},
     "户外风",
     "自然绿、岩石灰、暖阳色；避免过度饱和",
     "真实、耐用、行动感",
     {"户外步道", "露营桌面"},
     "产品占主位，环境做用途证明，文字放在留白区域",
     "类目和用途指向户外使用，优先建立真实场景联想"},
    {{"家居", "饮水", "厨房", "收纳", "生活"},
     "家居风",
     "米白、木色、低饱和绿色；突出干净和亲和",
     "自然、安心、易用",
     {"明亮厨房", "整洁桌面"},
     "留出稳定文字区，产品与场景道具保持克制",
     "生活类目更需要让客户快速理解使用时刻和空间关系"},
}};

// Kept out of the searched list since it has no keywords; it is reached only when no preset there
// matches.
constexpr StylePreset kDefaultPreset{{},
                                     "简约风",
                                     "白、灰、单一品牌强调色；避免无事实的装饰色",
                                     "克制、清楚、可信",
                                     {"干净工作台", "浅色生活场景"},
                                     "白底或浅场景，产品轮廓清楚，文字使用本地排版",
                                     "缺少足够风格事实时采用最稳妥的电商展示方向"};

// The returned reference points at a constant with static lifetime, so callers may hold it after
// the analysis is gone.
const StylePreset& preset_for(const ProductAnalysisResult& result) {
  // The space stops a keyword from forming across the join: a category ending in "智" and a
  // function starting with "能" do not read as "智能". The text is lowered, so a Latin keyword added
  // to the presets must be lowercase to match.
  const std::string match = to_lower(result.category + " " + result.function);
  for (const StylePreset& preset : kKeywordPresets) {
    for (std::string_view keyword : preset.keywords) {
      // The empty check is needed because an empty string is found at position 0 of every text.
      // The outdoor preset fills four of its five slots, so without the check it would match
      // whatever the first preset did not.
      if (!keyword.empty() && match.find(keyword) != std::string::npos) return preset;
    }
  }
  return kDefaultPreset;
}

// The braces fill HomepageSection by position, and nearly all members are strings. Reordering that
// struct without changing this function would compile and put texts in the wrong members.
HomepageSection section(std::string_view key, std::string_view title, std::string_view purpose, Texts suggestions,
                        std::string_view visual, Texts image_needs, std::string_view copy_direction,
                        std::string_view design, std::string_view conversion_goal) {
  return HomepageSection{std::string(key),    std::string(title),          std::string(purpose),
                         std::move(suggestions), std::string(visual),      std::move(image_needs),
                         std::string(copy_direction), std::string(design), std::string(conversion_goal)};
}

// Needs the finished strategy and style of the same run, and a strategy with at least one selling
// point.
HomepagePlan homepage_plan(const ProductAnalysisResult& result, const SharedValues& shared,
                           const ProductStrategyPlan& strategy, const VisualStylePlan& style) {
  HomepagePlan plan;
  plan.first_screen_visual_strategy = style.style + "；" + style.layout_direction;
  // front() on an empty list is undefined; shared_values prevents that by supplying a text when
  // the analysis has no selling points.
  plan.main_selling_point = strategy.selling_point_priority.front();
  plan.conversion_goal = "让客户在首屏理解价值，并愿意继续查看功能、场景和参数";
  plan.recommended_image_types = {"main", "feature", "scene"};
  plan.recommended_copy_direction = shared.unknown_present ? "只使用已确认事实，缺失字段显示为待补资料"
                                                           : "短标题说价值，副文案说事实，避免夸大承诺";
  // Sections appear in the order they are pushed, from first impression to proof.
  plan.sections.push_back(section("hero", "核心价值首屏", "先让客户知道商品解决什么问题",
                                  {shared.display_name, shared.core_function},
                                  "产品真实主体占主位，画面内叠加短标题，不依赖生图模型写中文",
                                  {"完整产品外观", "真实主视觉底图"}, "一句核心价值加一句事实说明",
                                  "主体占主位，预留稳定的本地文字安全区", "三秒内让客户理解商品核心价值"));
  // Shows at most three selling points, while the strategy keeps the full list.
  plan.sections.push_back(section("features", "功能展示", "用可核验事实说明功能", first_of(shared.selling_points, 3),
                                  "功能局部特写或结构示意，保持单一真实商品", {"核心功能特写"},
                                  "每张图只解释一个可核验功能", "使用近景和结构层级建立证据感",
                                  "证明核心卖点并减少功能疑问"));
  plan.sections.push_back(section("scene", "使用场景", "让客户理解何时使用",
                                  {result.usage.empty() ? std::string("使用方法待确认") : result.usage},
                                  "选择与商品用途直接相关的生活场景，避免无关道具", {"真实用途场景"},
                                  "用场景说明何时使用，不编造人群或效果", "环境服务于用途证明，商品仍是视觉主体",
                                  "帮助客户代入真实使用时刻"));
  plan.sections.push_back(section("specification", "参数规格", "把尺寸、材质和规格放到可读区域",
                                  {result.material.empty() ? std::string("材质待确认") : result.material},
                                  "本地绘制尺寸线和参数文字，禁止让图片模型生成参数", {"标准角度产品图", "已确认参数"},
                                  "参数短句和单位必须来自已确认事实", "尺寸线、单位和中文全部由本地程序绘制",
                                  "消除尺寸、材质和适配疑问"));
  // The one section whose suggestion follows the unknown-facts flag: while any fact is open, it
  // says that unconfirmed facts are no promise.
  plan.sections.push_back(section("trust", "信任说明", "展示已确认的包装、厂家或售后事实",
                                  {shared.unknown_present ? "未确认事实不作为承诺" : "仅使用已确认资料"},
                                  "使用真实包装、资质或服务说明；没有证据时保留空位", {"真实包装或可核验证明"},
                                  "只陈述已有凭证支持的事实", "证据原图清楚可读，不用装饰替代证明",
                                  "建立购买信任并降低售后不确定性"));
  return plan;
}

// Three modules share the selling points; usage, specification and warning draw on the analysis
// itself, and the FAQ text is fixed. The list passed as suggestions also becomes the module's
// selling points, so a change to it shows in both places.
std::vector<DetailPageModule> detail_modules(const ProductAnalysisResult& result, const SharedValues& shared) {
  const Texts& points = shared.selling_points;
  std::vector<DetailPageModule> modules;
  modules.push_back(build_detail_page_module("introduction", "产品介绍", "建立商品基本认知", {"hero"}, points,
                                             "让客户快速知道这是什么以及适合谁", "它解决什么问题？",
                                             "使用已确认商品名称、类目和来源资料"));
  modules.push_back(build_detail_page_module("function", "核心功能", "说明商品能做什么", {"feature"}, points,
                                             "证明核心功能值得购买", "它具体能做什么？",
                                             "用真实功能特写和确认事实解释"));
  modules.push_back(build_detail_page_module("usage", "使用方法", "降低购买后的使用门槛", {"usage"}, {result.usage},
                                             "降低购买后的使用门槛", "买回去怎么用？", "按确认的使用方法分步说明"));
  modules.push_back(build_detail_page_module("advantages", "产品优势", "只呈现有事实支撑的优势",
                                             {"feature", "comparison"}, points, "把差异化价值说清楚", "为什么选择它？",
                                             "只使用有事实支撑的卖点和对比"));
  modules.push_back(build_detail_page_module("specification", "参数展示", "准确呈现尺寸、材质和规格", {"dimension"},
                                             {result.material}, "消除规格和尺寸疑问", "尺寸、材质和规格是什么？",
                                             "本地绘制准确参数，不让模型生成数字"));
  modules.push_back(build_detail_page_module("warning", "注意事项", "把限制和风险说清楚", {"warning"},
                                             result.risk_points, "降低误用和售后风险", "有什么限制或注意事项？",
                                             "展示已确认的限制、禁忌和使用边界"));
  modules.push_back(build_detail_page_module("faq", "FAQ", "提前回答高频问题", {"faq"}, {"未知问题转人工核对"},
                                             "提前回答高频购买疑问", "还有哪些问题需要确认？",
                                             "没有事实依据时明确转人工核对"));
  return modules;
}

// The numbers are written by hand and must stay unique and in step with the order. Items 1 and 2
// require no facts; items 3 to 6 name a required fact and are therefore marked as waiting for
// confirmation, whatever the analysis already holds.
std::vector<ImagePlan> image_plans(const SharedValues& shared) {
  std::vector<ImagePlan> plans;
  plans.push_back(build_image_plan_item(1, "main", "建立商品第一印象", shared.display_name + "真实正面或三分之四角主图",
                                        {"核心卖点短标题"}, {}, "干净主视觉或与定位一致的轻场景",
                                        "正面或45度三分之四角", "完整外观、核心价值和真实商品比例",
                                        "根据本地排版预留标题安全区"));
  // Two selling points at most are laid over this image.
  plans.push_back(build_image_plan_item(2, "feature", "解释核心功能", "单一商品局部特写或结构展示",
                                        first_of(shared.selling_points, 2), {}, "局部功能特写或结构示意",
                                        "近景45度或局部特写", "单一功能、结构细节和对应确认事实",
                                        "侧边或上方留短标题区"));
  plans.push_back(build_image_plan_item(3, "scene", "展示使用场景", "与商品真实用途相关的场景图", {}, {"usage"},
                                        "与真实用途直接相关的生活场景", "使用者视角或平视",
                                        "商品在真实使用时刻的状态", "场景留白处放使用提示"));
  plans.push_back(build_image_plan_item(4, "dimension", "准确表达尺寸", "本地绘制尺寸线、单位和参数，不让模型绘制中文",
                                        {}, {"specification"}, "浅色信息图背景", "正视图或标准侧视图",
                                        "尺寸线、单位、材质和规格", "参数区固定在本地绘制安全区"));
  plans.push_back(build_image_plan_item(5, "comparison", "帮助客户比较", "只有存在真实对比事实时才生成对比图", {},
                                        {"confirmed_comparison"}, "只有存在真实对比事实时使用",
                                        "正面对齐或同尺度并列", "可核验差异，不做无依据优越性表述",
                                        "标题和差异点使用本地排版"));
  plans.push_back(build_image_plan_item(6, "steps", "展示使用步骤", "按真实使用方法分步展示", {}, {"usage"},
                                        "连续使用步骤场景", "俯拍或侧面跟拍", "按真实使用方法拆解动作",
                                        "每步使用短标签，不写模型生成文字"));
  return plans;
}

}  // namespace

// Works out the shared values itself, so it can be called alone and gives the same strategy as a
// full run on the same analysis.
ProductStrategyPlan build_default_strategy_texts(const ProductAnalysisResult& result) {
  return strategy_plan(result, shared_values(result));
}

// Copies the preset's views into strings, so the plan owns its texts. The values are placed by
// position, with the two scenes gathered into one list.
VisualStylePlan choose_visual_style_preset(const ProductAnalysisResult& result) {
  const StylePreset& preset = preset_for(result);
  return VisualStylePlan{std::string(preset.style),
                         std::string(preset.color_direction),
                         std::string(preset.mood),
                         {std::string(preset.scenes[0]), std::string(preset.scenes[1])},
                         std::string(preset.layout_direction),
                         std::string(preset.rationale)};
}

// Four arguments each fill two members: image types also become the image needs, suggestions the
// selling points, the marketing purpose the conversion goal, and the trust method the design
// recommendation.
DetailPageModule build_detail_page_module(std::string_view key, std::string_view title, std::string_view purpose,
                                          std::vector<std::string> image_types,
                                          std::vector<std::string> suggestions, std::string_view marketing_purpose,
                                          std::string_view user_question, std::string_view trust_method) {
  DetailPageModule module;
  module.key = key;
  module.title = title;
  module.purpose = purpose;
  module.required_image_types = image_types;
  module.text_suggestions = suggestions;
  // The move comes after the copy into text_suggestions; the other way round, that member would be
  // copied from a moved-from list.
  module.selling_points = std::move(suggestions);
  module.marketing_purpose = marketing_purpose;
  module.user_question = user_question;
  module.trust_method = trust_method;
  module.image_needs = std::move(image_types);
  module.copy_direction = "先回答用户疑问，再用已确认事实给出购买理由";
  module.conversion_goal = marketing_purpose;
  module.design_recommendation = trust_method;
  return module;
}

// Derives the background, the confirmation flag and the risk text from the arguments, so a caller
// cannot set them in conflict with the scene or the required facts.
ImagePlan build_image_plan_item(std::uint32_t image_number, std::string_view image_type, std::string_view purpose,
                                std::string_view description, std::vector<std::string> text_overlay,
                                std::vector<std::string> required_facts, std::string_view scene,
                                std::string_view camera_angle, std::string_view content, std::string_view text_area) {
  ImagePlan plan;
  plan.image_number = image_number;
  plan.image_type = image_type;
  plan.purpose = purpose;
  plan.description = description;
  plan.text_overlay = std::move(text_overlay);
  plan.required_facts = std::move(required_facts);
  plan.scene = scene;
  plan.camera_angle = camera_angle;
  plan.content = content;
  plan.text_area = text_area;
  // With a scene given, fill_default_avoid_claims later finds this background filled and leaves it
  // alone.
  plan.background = scene;
  plan.forbidden_elements = {"错误品牌或型号", "无法核验的参数与功效", "图片模型生成的中文、Logo或数字"};
  // Reads the member, not the parameter, which was moved from above and no longer reliably tells
  // whether facts were given.
  plan.required_confirmation = !plan.required_facts.empty();
  plan.visual_risk = plan.required_confirmation ? "所需事实未确认前不得进入生成" : "生成前仍需核对商品主体一致性";
  return plan;
}

// Strategy and style must be built before the homepage, which takes its main selling point from
// one and its first-screen text from the other. The analysis is only read.
LocalRulePlans build_local_rule_plans(const ProductAnalysisResult& result) {
  const SharedValues shared = shared_values(result);
  LocalRulePlans plans;
  plans.strategy = strategy_plan(result, shared);
  plans.visual_style = choose_visual_style_preset(result);
  plans.homepage = homepage_plan(result, shared, plans.strategy, plans.visual_style);
  plans.modules = detail_modules(result, shared);
  plans.image_plan = image_plans(shared);
  return plans;
}

// Takes the analysis by value and gives it back: a caller that moves it in must use the returned
// one. Existing plans are replaced whole, not merged, while facts, selling points and risk points
// stay as they were.
ProductAnalysisResult apply_local_rule_plans(ProductAnalysisResult result) {
  // Everything is built before the first assignment, so no plan is derived from a half-updated
  // analysis.
  LocalRulePlans plans = build_local_rule_plans(result);
  result.homepage = std::move(plans.homepage);
  result.detail_page.modules = std::move(plans.modules);
  result.image_plan = std::move(plans.image_plan);
  result.strategy = std::move(plans.strategy);
  result.visual_style = std::move(plans.visual_style);
  return result;
}

}  // namespace lumora::product_engine
