/*
 * Holds the instruction texts of the vision tasks and splices the caller's facts into them. A
 * system prompt sets the role and the rules; the user text that goes with it adds the facts and a
 * template of the JSON to return. Several fragments are shared, so an edit to one changes each
 * text that joins it. Facts go in as given, with no escaping and no test for emptiness, so an
 * empty fact leaves its label with nothing after it.
 */
#include "ai_tasks/vision/vision_prompts.h"

#include <array>
#include <utility>

#include "common/json/writer.h"

namespace lumora::ai_tasks::prompts {
namespace {

// The answer templates are written compactly. Placeholders such as
// true或false stand bare (not quoted) so the model sees which JSON kind the
// value must take; text placeholders are JSON strings.
constexpr std::string_view kExportedImageTemplate =
    R"({"same_product":true或false,"product_consistency_confidence":0到1,"unexpected_text":true或false,)"
    R"("brief_match":true或false,"layout_quality":true或false,"text_safe":true或false,)"
    R"("grounding_score":0到100,"shadow_contact_score":0到100,"lighting_match_score":0到100,)"
    R"("material_blend_score":0到100,"score":0到100,"issues":["具体问题"]})";

// The four keys are the JSON names of ReviewedListingBackground, so a rename has to be made in
// both places.
constexpr std::string_view kBackgroundTemplate =
    R"({"unexpected_text":true或false,"brief_match":true或false,"score":0到100,"issues":["具体问题"]})";

// The keys are those of ReviewedStudioConsistency. check_set_consistency cuts a longer issue list
// to three but does not measure the length of an issue, so the 24-character limit rests on the
// model following this text.
constexpr std::string_view kConsistencyTemplate =
    R"({"same_product":true或false,"confidence":0到1,"unexpected_text":true或false,"extra_parts":true或false,)"
    R"("score":0到100,"issues":["具体问题，每条不超过24字，最多3条"]})";

// Shared by both reference texts, so an answer has the same shape with or without a seller's
// photo. The id repeats the one in the candidate's label, which ties each entry to its picture.
constexpr std::string_view kReferenceAnglesTemplate =
    R"({"candidates":[{"id":"候选 id","same_product":true或false,"confidence":0到1,"observed_brand":"",)"
    R"("observed_model":"","angle":"角度枚举","issues":[]}]})";

// Same keys as the reference template, but the placeholders also say what each text may be based
// on, for example a brand that can be verified in the picture or the title.
constexpr std::string_view kModelCandidatesTemplate =
    R"({"candidates":[{"id":"候选 id","same_product":true或false,"confidence":0到1,)"
    R"("observed_brand":"图中或标题可核验品牌","observed_model":"可追溯型号","angle":"角度枚举",)"
    R"("issues":["冲突或不确定原因"]}]})";

// Joined into both reference texts and the model candidate text. It has no closing full stop,
// because one caller continues the sentence and the others end it themselves.
constexpr std::string_view kAngleRule =
    "angle 只能是 front、three_quarter、side、back、top、bottom、top_detail、detail、structure（拆解或内部结构图）、"
    "size（尺寸标注图）、packaging、lifestyle 或 unknown";

// Goes into the two reference texts only, not the model candidate text. It ends with its own full
// stop, so callers add none.
constexpr std::string_view kTerseOutputRule =
    "输出必须极简：observed_brand 与 observed_model 各不超过 16 个字，issues 每条不超过 20 个字、最多 2 条，"
    "不要复述图片内容，不要解释原因。";

// Starts with the full stop that ends the sentence holding the template, so it must directly
// follow the template.
constexpr std::string_view kReferenceClosing = "。所有候选必须各返回一项，保证 JSON 完整闭合。";

// The photo recognition template lists its keys in the order the model is
// asked to think about them, which is not the record's order.
struct TemplateField {
  std::string_view key;
  std::string_view placeholder;
  // True puts the placeholder in square brackets, which shows the model that the value is an
  // array.
  bool list;
};
// The array size must follow the entries. Too many entries do not compile; too few compile, but
// leave empty fields at the end that photo_recognition_instruction would still write into the
// template.
constexpr std::array<TemplateField, 18> kPhotoTemplateFields = {{
    {"product_name", "规范商品名", false},
    {"category", "商品类目", false},
    {"manufacturer", "生产商或厂商", false},
    {"brand", "品牌", false},
    {"model", "型号", false},
    {"product_type", "从外观和可见文字判断的商品类型", false},
    {"product_function", "仅填写有明确证据的功能", false},
    {"functions", "图片可见或铭牌标注的功能，看不到就留空数组", true},
    {"materials", "可见或明确标注的材质", false},
    {"color", "图里看得见的颜色分区，例如“米白机身+深蓝侧裙”", false},
    {"components", "图里看得见的部件：滚轮、侧键、Type-C 接口、杯盖、内胆…", true},
    {"usage_scenes", "这类商品常识级使用场景，最多 4 个", true},
    {"structure_hint", "只有包装、铭牌或图注明确写出内部结构时才填，否则必须留空", false},
    {"specification", "规格", false},
    {"visible_facts", "可用于文案的核验事实", true},
    {"visible_text", "包装或铭牌原文", true},
    {"visual_features", "颜色、结构、接口、配件等可见特征", true},
    {"uncertain_fields", "无法确认的字段", true},
}};

// Puts nothing between the pieces, so line breaks and punctuation have to be pieces of their own.
// The views need to live only until the call returns, since the result is a new string.
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (auto piece : pieces) text += piece;
  return text;
}

}  // namespace

// --- exported image quality check ---------------------------------------

const std::string_view kExportedImageCheckSystem =
    "你是严格的电商成品图质检员，必须检查最终导出的整张图片。"
    "第一，若有原始商品照片，对照判断是否仍是同一件商品，品牌、颜色、结构、按键、接口、包装和可见特征不能被改造或替换；"
    "最终图中只能有软件后期叠加的这一件原商品，任何第二只鼠标、第二个同类商品、模型生成的商品替身或重复包装都算 "
    "same_product=false，score 不得高于 59。"
    "第二，必须独立评分商业摄影融合：grounding_score 检查商品是否自然落在台面且没有漂浮；"
    "shadow_contact_score 检查底部接触阴影是否贴合真实轮廓而非整圈光晕；"
    "lighting_match_score 检查商品与场景的光源方向、明暗和色温是否一致；"
    "material_blend_score 检查商品材质边缘、反射和环境是否自然衔接。"
    "任一项低于 65 时 layout_quality 必须为 false，score 不得高于 59。"
    "第三，判断画面是否真正完成指定分镜目标，是否具有专业电商主图或详情图的层次、焦点、场景关联和可读性；"
    "单纯渐变、空椭圆展示台、无意义光晕、模板占位或廉价样板都属于 brief_match=false，score 不得高于 59。"
    "第四，检查全部文字：模型绘制的文字、数字、伪 Logo、乱码、水印和无意义字符都必须判为 unexpected_text；"
    "允许的软件本地标题和辅助文案必须逐字可读、无截断、无溢出、无边框遮挡、无孤立残行，text_safe=false 时不得放行。"
    "没有原图时只能按已确认名称与事实检查，无法确认品牌外观就降低置信度。"
    "任何关键项不确定都宁可阻断，不得为了通过而猜测。"
    "只输出严格 JSON。";

// Fixes the order of the two images that follow it. The extern declaration in the header gives
// these constants external linkage; a plain const at namespace scope would be visible in this file
// only.
const std::string_view kExportedImageTwoImagesNote = "下面第一张是用户原始商品照片，第二张是生成结果。";

// Without a photo there is nothing to compare against, so this gives same_product another meaning:
// agreement with the confirmed facts.
const std::string_view kExportedImageNoPhotoNote =
    "用户只提供了已确认商品名称和事实，没有原始商品照片。"
    "same_product 表示生成图是否符合这些已确认事实；无法确认品牌外观时必须降低置信度并写入 issues。";

// The regions and the rules after them belong together: text inside a listed region is part of the
// real product, while text outside counts as unexpected unless it is the allowed headline or
// supporting copy. regions_json is pasted in unchanged, so it must already be JSON, with
// coordinates in pixels of the final image.
std::string exported_image_check_user_text(const ExportedImageFacts& facts) {
  return joined({"已确认商品：", facts.confirmed_product, "\n",
                 "本张分镜目标：", facts.shot_goal, "\n",
                 "软件本地准确叠加的允许标题：", facts.allowed_headline, "\n",
                 "软件本地准确叠加的允许辅助文案：", facts.allowed_supporting_copy, "\n",
                 "source_text_regions（最终图片像素坐标）：", facts.regions_json, "\n",
                 "标记为 SOURCE_PRODUCT_PIXELS 的区域是软件从用户原图保留并合成的真实商品像素；"
                 "区域内原商品Logo、型号、充电标识、铭牌不算新增文字。",
                 "区域外仍严格禁止额外文字，除上面明确允许的本地标题和辅助文案外，"
                 "任何文字、数字、伪 Logo、乱码或无意义字符都算 unexpected_text。",
                 "请按最终导出的整张图片质检，而不是只看背景。",
                 "grounding_score 检查商品是否真实落在台面；shadow_contact_score 检查底部接触阴影；"
                 "lighting_match_score 检查商品与环境光方向和色温；"
                 "material_blend_score 检查塑料、金属、玻璃或织物边缘反射是否融入环境。",
                 "四项均为 0 到 100。",
                 "返回严格 JSON：", kExportedImageTemplate, "。"});
}

// --- product photo recognition --------------------------------------------

const std::string_view kPhotoRecognitionSystem =
    "你是专业的商品视觉识别与电商资料整理助手。"
    "先判断图片中的商品类型，再从包装、铭牌、外观和配件中提取可核验事实。"
    "品牌、型号、规格、材质和功能只有在图片清晰可见或外观能高度确定时才填写；看不清或不能确定必须留空并放入 uncertain_fields。"
    "不得凭常识补写药品功效、认证、参数、厂家、价格或库存。"
    "只输出严格 JSON，不输出 Markdown。"
    "每个数组最多 10 项，每一项不超过 40 个字符；同一字符或同一串数字只能写一次，严禁重复、循环或补全看不清的字符；"
    "无法看清的文字直接留空。";

// Builds the template from kPhotoTemplateFields instead of one literal, so adding a field means
// adding a row there. The result starts {"product_name":"规范商品名","category":"商品类目" and a list field
// such as uncertain_fields comes out as "uncertain_fields":["无法确认的字段"].
std::string photo_recognition_instruction() {
  std::string text = "请按下面结构识别并只输出 JSON：";
  text.push_back('{');
  bool first = true;
  for (const auto& field : kPhotoTemplateFields) {
    // The comma goes before each field except the first, so none is left after the last one.
    if (!first) text.push_back(',');
    first = false;
    json::write_string(text, field.key);
    text.push_back(':');
    if (field.list) text.push_back('[');
    json::write_string(text, field.placeholder);
    if (field.list) text.push_back(']');
  }
  text.push_back('}');
  text += "。不要把猜测写进事实字段；看不到的部件和内部结构一律留空，不要凭常识补全。";
  return text;
}

// --- background image check -----------------------------------------------

const std::string_view kBackgroundCheckSystem =
    "你是严格的电商视觉质检员。"
    "这张图是商品摄影底图：画面里应该正好有用户那一件商品（含商品自身的品牌标识、型号丝印和按键上的符号，"
    "这些属于真实商品特征，不算异常），以及分镜要求的台面、道具和光线。"
    "你要检查的是：画面里是否出现了生图模型额外画上去的文字、字母、数字、乱码、假标题、假参数、水印或界面元素；"
    "以及画面是否符合指定分镜（是否真的进入描述里的场景，商品是否只出现一次、没有多出第二件同类商品）。"
    "宁可阻拦也不能放行不确定结果。"
    "只输出严格 JSON。";

// Repeats that the product's own brand marks and printing are not unexpected text, since the base
// photograph is meant to contain the real product.
std::string background_check_user_text(std::string_view shot_brief) {
  return joined({"本张分镜：", shot_brief, "\n",
                 "判断口径：商品自身的品牌标识与丝印文字不算 unexpected_text；商品以外的任何文字、数字、乱码、假标题、水印都算。",
                 "返回：", kBackgroundTemplate});
}

// --- set consistency check ------------------------------------------------

const std::string_view kSetConsistencySystem =
    "你是商品套图一致性审核员。"
    "第一张是用户商品实拍图，第二张是这套图的其中一张成品。"
    "你只回答一件事：成品图里的商品是不是和实拍图完全相同的那一件。"
    "比对整体轮廓与长宽比例、颜色分区、材质质感、品牌标识位置、按钮与接口的数量位置、可见部件数量。"
    "以下任何一项都必须 same_product=false：商品被换成别的型号或别的颜色；按钮、接口、滚轮、部件数量或位置与实拍图不一致；"
    "多出实拍图里没有的结构；商品明显变形；画面里出现第二件同类商品或模型自造的假 Logo、假参数、乱码文字。"
    "注意：机位、背景、光线、局部推近属于正常展示，不算不一致。"
    "只输出严格 JSON。";

// Names the images by position, so the request must place the seller's photo before the finished
// image.
std::string set_consistency_user_text(std::string_view confirmed_facts) {
  return joined({"已确认商品资料：", confirmed_facts, "\n", "第一张实拍图、第二张成品图。返回：", kConsistencyTemplate});
}

// --- multi-angle reference verification -------------------------------------

const std::string_view kReferenceAnglesSystem =
    "你是严格的商品多角度素材核验员，负责给一款商品建立多角度视觉资料。"
    "搜索标题和网页来源都可能标错型号，必须以图片中可见文字和结构为准。"
    "相似型号不得放行；无法确认时必须降低置信度并说明原因。"
    "除了判断是不是同一款，还要如实填写这张候选图是哪一类资料：整机正面/侧面/背面/顶部/底部的实拍、局部特写（detail）、"
    "拆解或内部结构图（structure）、带尺寸标注的图（size）、包装图（packaging）、使用场景图（lifestyle）。"
    "拆解图和结构图非常宝贵，只要确认是同一款就必须保留。"
    "只输出严格 JSON。";

const std::string_view kReferenceSellerPhotoLabel = "用户商品实拍图（比对基准）：";

// Appearance decides here and the model number is only one clue: a differing number alone must not
// reject a candidate, and a matching number must not save one whose structure differs. The text
// calls the seller's photo the first image, so that photo must come before the candidates.
std::string reference_angles_text_with_photo() {
  return joined({"第一张图是用户自己的商品实拍图，这是判断“是不是同一款”的主要依据；后面每张候选图前都有候选 id、搜索标题和来源域名。",
                 "\n",
                 "请逐张判断候选图里的商品**是不是和用户实拍图同一款**：先比外形轮廓、长宽比例、按键与滚轮的位置和数量、"
                 "侧面配色分区、logo 位置与字体、材质质感。",
                 "\n",
                 "关于型号：机器识别出的型号可能少字母或多字母（例如 M300 与 MS400），所以型号文字只能作为综合参考之一，"
                 "不能作为单独的否决理由；反过来，型号文字完全一致但结构细节明显不同的，也必须判 false。",
                 "\n",
                 "只要外观、按键布局、配色分区和 logo 位置吻合，就应当判为同一款。",
                 "\n",
                 kAngleRule, "，按候选图自身的拍摄角度填写。",
                 "\n",
                 kTerseOutputRule,
                 "\n",
                 "只输出严格 JSON：", kReferenceAnglesTemplate, kReferenceClosing});
}

// Stricter about the model number than the text with a photo: with only names to compare against,
// a conflict in model, brand or structure must give same_product false.
std::string reference_angles_text_for_target(std::string_view brand, std::string_view model,
                                             std::string_view product_type) {
  return joined({"目标商品品牌：", brand, "\n",
                 "目标商品型号：", model, "\n",
                 "商品类型：", product_type, "\n",
                 "下面每张图片前都有候选 id、搜索标题和来源域名。",
                 "请逐张核验，不能只相信标题。",
                 "若图中型号、刀头数量、按键、接口、外形或品牌与目标商品冲突，same_product 必须为 false。",
                 kAngleRule, "。",
                 kTerseOutputRule,
                 "只输出严格 JSON：", kReferenceAnglesTemplate, kReferenceClosing});
}

// --- model candidate verification -----------------------------------------

const std::string_view kModelCandidatesSystem =
    "你是商品型号反向识别核验员。"
    "你必须先看用户原始实物图，再看每张搜索候选；不能把标题、品牌相同或外形近似当成同型号。"
    "型号不确定时保留空值并拒绝候选，不得编造。"
    "只输出严格 JSON。";

// Asks for exactly the same model, where the same brand, series or a similar shell is not enough.
// It writes its own closing sentence, which asks for one entry per candidate but leaves out the
// shared reminder about complete JSON.
std::string model_candidates_user_text(std::string_view clues) {
  return joined({"第一张是用户随手拍的原始商品图，必须以它为准。", "已提取的线索：", clues, "\n",
                 "后面每张是网络搜索候选，标题和来源都可能错。",
                 "请逐张判断候选是否与原图是完全同一型号，而不只是同品牌、同系列或相似外壳。",
                 "比对品牌标记、整体轮廓、按键数量与位置、接口、灯位、刀头或其他结构细节。",
                 "same_product 只有在你认为是同一型号时才为 true。",
                 "observed_model 必须来自候选图可见信息或候选标题中的明确型号；无法确认则留空。",
                 kAngleRule, "。",
                 "只输出严格 JSON：", kModelCandidatesTemplate, "。所有候选必须各返回一项。"});
}

std::string model_candidates_photo_label(std::string_view photo_name) {
  return joined({"原始商品图：", photo_name});
}

// The id given here is the one the model is asked to repeat in its answer, so it should be
// distinct among the candidates of one request.
std::string reference_candidate_label(std::string_view id, std::string_view title, std::string_view source_domain) {
  return joined({"候选 id：", id, "；搜索标题：", title, "；来源域名：", source_domain});
}

}  // namespace lumora::ai_tasks::prompts
